// The in-memory Env: a map from normalised path to node (file or folder),
// shared by hard links and kept alive by open descriptors after unlink or
// replacement, as on a real file system.
// Thread-safety: mu_ guards the names, the descriptors and the clock; no
// call is made while it is held.
#include <fcntl.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "qv_os_mem.h"

namespace qv_os {

// One file or folder, whatever number of names it has. nlink is only the count that stat reports;
// the shared_ptrs in names_ and in open descriptors decide how long the node lives.
struct MemEnv::Node {
  bool dir = false;
  mode_t mode = 0;
  std::string data;
  nlink_t nlink = 0;
  ino_t ino = 0;
  int lockFd = -1;  // the descriptor holding the write lock, -1 for none
};

// The state of one open call. Two opens of the same file share its bytes through node but each has
// its own offset.
struct MemEnv::Open {
  std::shared_ptr<Node> node;
  int flags = 0;
  size_t offset = 0;
};

namespace {
bool startsWith(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}
int access(int flags) { return flags & O_ACCMODE; }
}  // namespace

// The entry "/" must exist from the start and stay: parentOk climbs until it finds a name that
// exists, and this is where the climb is sure to end. rename refuses it and unlink takes no
// folders.
MemEnv::MemEnv(std::string root) : root_(std::move(root)) {
  auto top = std::make_shared<Node>();
  top->dir = true;
  top->mode = 0755;
  top->nlink = 2;
  top->ino = nextIno_++;
  names_["/"] = top;
}

MemEnv::~MemEnv() = default;

int MemEnv::openCount() const {
  std::lock_guard<std::mutex> l(mu_);
  return static_cast<int>(open_.size());
}

// Without symbolic links, ".." can simply drop the part before it, and at the top it does nothing:
// "a/./b/../c" becomes "/a/c", and both "" and "/.." become "/". The keys of names_ have this
// form, so every path must pass through here before a lookup.
std::string MemEnv::normal(const std::string& path) {
  // Most paths are already normal: absolute, no empty, "." or ".." part.
  bool plain = path.size() > 1 && path[0] == '/' && path.back() != '/' &&
               path.find("//") == std::string::npos && path.find("/.") == std::string::npos;
  // The test for "/." also sends names such as "/.x" the long way round, which returns them
  // unchanged.
  if (plain) return path;
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

int MemEnv::parentOk(const std::string& p) const {
  if (p == "/") return 0;
  // The nearest part of the path that exists tells a missing folder from a
  // file in the way.
  std::string up = p;
  // Stays true only for the first step up. For "/a/b/c" with "/a/b" missing, the second step finds
  // "/a": a folder there gives ENOENT, a file ENOTDIR.
  bool direct = true;
  for (;;) {
    size_t slash = up.rfind('/');
    up = slash == 0 ? "/" : up.substr(0, slash);
    auto it = names_.find(up);
    if (it != names_.end()) {
      if (!it->second->dir) return ENOTDIR;
      return direct ? 0 : ENOENT;
    }
    direct = false;
  }
}

MemEnv::Open* MemEnv::openOf(int fd) {
  auto it = open_.find(fd);
  return it != open_.end() ? it->second.get() : nullptr;
}

// Fields not set below, the times among them, read as 0.
void MemEnv::fill(const Node& n, struct stat* st) {
  memset(st, 0, sizeof *st);
  st->st_mode = (n.dir ? S_IFDIR : S_IFREG) | (n.mode & 07777);
  st->st_size = n.dir ? 0 : static_cast<off_t>(n.data.size());
  st->st_nlink = n.nlink;
  st->st_ino = n.ino;
  st->st_blksize = 4096;
}

std::string MemEnv::root() { return root_; }

int MemEnv::open(const std::string& path, int flags, mode_t mode, int* fd) {
  std::lock_guard<std::mutex> l(mu_);
  std::string p = normal(path);
  auto it = names_.find(p);
  std::shared_ptr<Node> node;
  if (it != names_.end()) {
    node = it->second;
    if ((flags & O_CREAT) && (flags & O_EXCL)) return EEXIST;
    if (node->dir && access(flags) != O_RDONLY) return EISDIR;
    if (!node->dir && (flags & O_DIRECTORY)) return ENOTDIR;
    // The bytes belong to the node, so other descriptors of the file see it emptied at once while
    // their offsets stay where they were.
    if ((flags & O_TRUNC) && access(flags) != O_RDONLY) node->data.clear();
  } else {
    if (int err = parentOk(p)) return err;
    if (!(flags & O_CREAT) || (flags & O_DIRECTORY)) return ENOENT;
    node = std::make_shared<Node>();
    node->mode = mode & 07777;
    node->nlink = 1;
    node->ino = nextIno_++;
    names_[p] = node;
  }
  auto o = std::make_unique<Open>();
  o->node = std::move(node);
  o->flags = flags;
  *fd = nextFd_++;
  // Numbers only count up and are not reused, so a descriptor kept after its close gets EBADF
  // instead of reaching another file.
  open_[*fd] = std::move(o);
  return 0;
}

int MemEnv::read(int fd, void* buf, size_t n, size_t* got) {
  std::lock_guard<std::mutex> l(mu_);
  Open* o = openOf(fd);
  if (o == nullptr || access(o->flags) == O_WRONLY) return EBADF;
  if (o->node->dir) return EISDIR;
  const std::string& d = o->node->data;
  // An offset at or past the end gives 0 bytes, the sign of end of file; it can lie past the end
  // when another descriptor has truncated the file.
  size_t k = o->offset < d.size() ? std::min(n, d.size() - o->offset) : 0;
  if (k > 0) memcpy(buf, d.data() + o->offset, k);
  o->offset += k;
  *got = k;
  return 0;
}

int MemEnv::write(int fd, const void* buf, size_t n, size_t* put) {
  std::lock_guard<std::mutex> l(mu_);
  Open* o = openOf(fd);
  if (o == nullptr || access(o->flags) == O_RDONLY) return EBADF;
  std::string& d = o->node->data;
  // Done at each write, not once at open, so that appends through several descriptors follow one
  // another.
  if (o->flags & O_APPEND) o->offset = d.size();
  // A descriptor at offset 10 whose file was emptied through another one writes 3 bytes at 10: the
  // size becomes 13.
  if (d.size() < o->offset + n) d.resize(o->offset + n);  // a gap reads as zeros
  if (n > 0) memcpy(d.data() + o->offset, buf, n);
  o->offset += n;
  *put = n;
  return 0;
}

int MemEnv::fsync(int fd) {
  std::lock_guard<std::mutex> l(mu_);
  return openOf(fd) != nullptr ? 0 : EBADF;
}

int MemEnv::close(int fd) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = open_.find(fd);
  if (it == open_.end()) return EBADF;
  // The lock must go with its descriptor: the number is never given out again, so a lock left
  // behind would keep the file locked for good.
  if (it->second->node->lockFd == fd) it->second->node->lockFd = -1;
  open_.erase(it);
  return 0;
}

// Called by rename with mu_ held, once from is known to exist and the parent of to is known to be
// a folder.
int MemEnv::renameFolder(const std::string& from, const std::string& to) {
  // The added slash keeps "/ab" from counting as inside "/a".
  if (startsWith(to, from + "/")) return EINVAL;  // a folder into itself
  auto dst = names_.find(to);
  if (dst != names_.end()) {
    if (!dst->second->dir) return ENOTDIR;
    // The map is sorted, so the first name at or after to + "/" tells whether the folder holds
    // anything. Starting from to itself would not do: "/a-b" sorts between "/a" and "/a/".
    auto inside = names_.lower_bound(to + "/");
    if (inside != names_.end() && startsWith(inside->first, to + "/")) return ENOTEMPTY;
  }
  std::vector<std::pair<std::string, std::shared_ptr<Node>>> moved;
  const std::string prefix = from + "/";
  for (auto it = names_.lower_bound(prefix); it != names_.end() && startsWith(it->first, prefix);) {
    // Moving "/a" to "/b" turns "/a/x/y" into "/b/x/y". The nodes themselves are kept, so open
    // descriptors and locks inside the folder carry on.
    moved.emplace_back(to + it->first.substr(from.size()), it->second);
    it = names_.erase(it);
  }
  names_[to] = names_[from];
  names_.erase(from);
  for (auto& [name, node] : moved) names_[name] = std::move(node);
  return 0;
}

int MemEnv::rename(const std::string& fromPath, const std::string& toPath) {
  std::lock_guard<std::mutex> l(mu_);
  std::string from = normal(fromPath), to = normal(toPath);
  auto src = names_.find(from);
  if (src == names_.end()) {
    int err = parentOk(from);
    return err != 0 ? err : ENOENT;
  }
  if (int err = parentOk(to)) return err;
  if (from == "/" || to == "/") return EBUSY;
  auto dst = names_.find(to);
  // This also covers a rename of a path to itself, where going on would erase the file's only
  // name.
  if (dst != names_.end() && dst->second == src->second) return 0;  // two names of one file
  if (src->second->dir) return renameFolder(from, to);
  if (dst != names_.end()) {
    if (dst->second->dir) return EISDIR;
    // The replaced file loses a name but lives on while a descriptor holds it. The moved file
    // gains one name and loses one, so its own count stays.
    --dst->second->nlink;
    dst->second = src->second;
  } else {
    names_[to] = src->second;
  }
  names_.erase(from);
  return 0;
}

int MemEnv::unlink(const std::string& path) {
  std::lock_guard<std::mutex> l(mu_);
  std::string p = normal(path);
  auto it = names_.find(p);
  if (it == names_.end()) {
    int err = parentOk(p);
    return err != 0 ? err : ENOENT;
  }
  if (it->second->dir) return EISDIR;
  // With the last name gone, fstat on a descriptor still open reports 0 links and its reads and
  // writes go on working.
  --it->second->nlink;
  names_.erase(it);
  return 0;
}

int MemEnv::link(const std::string& fromPath, const std::string& toPath) {
  std::lock_guard<std::mutex> l(mu_);
  std::string from = normal(fromPath), to = normal(toPath);
  auto src = names_.find(from);
  if (src == names_.end()) {
    int err = parentOk(from);
    return err != 0 ? err : ENOENT;
  }
  if (names_.count(to) != 0) return EEXIST;
  if (int err = parentOk(to)) return err;
  if (src->second->dir) return EPERM;
  ++src->second->nlink;
  names_[to] = src->second;
  return 0;
}

int MemEnv::stat(const std::string& path, struct stat* st) {
  std::lock_guard<std::mutex> l(mu_);
  std::string p = normal(path);
  auto it = names_.find(p);
  if (it == names_.end()) {
    int err = parentOk(p);
    return err != 0 ? err : ENOENT;
  }
  fill(*it->second, st);
  return 0;
}

int MemEnv::fstat(int fd, struct stat* st) {
  std::lock_guard<std::mutex> l(mu_);
  Open* o = openOf(fd);
  if (o == nullptr) return EBADF;
  fill(*o->node, st);
  return 0;
}

// Must not take mu_ itself: stat does, and a std::mutex cannot be locked twice by one thread.
int MemEnv::lstat(const std::string& path, struct stat* st) { return stat(path, st); }

int MemEnv::chmod(const std::string& path, mode_t mode) {
  std::lock_guard<std::mutex> l(mu_);
  std::string p = normal(path);
  auto it = names_.find(p);
  if (it == names_.end()) {
    int err = parentOk(p);
    return err != 0 ? err : ENOENT;
  }
  it->second->mode = mode & 07777;
  return 0;
}

int MemEnv::fchmod(int fd, mode_t mode) {
  std::lock_guard<std::mutex> l(mu_);
  Open* o = openOf(fd);
  if (o == nullptr) return EBADF;
  o->node->mode = mode & 07777;
  return 0;
}

int MemEnv::mkdir(const std::string& path, mode_t mode) {
  std::lock_guard<std::mutex> l(mu_);
  std::string p = normal(path);
  // Any existing name gives EEXIST, a file too; makeDirs relies on this and then asks stat which
  // of the two it is.
  if (names_.count(p) != 0) return EEXIST;
  if (int err = parentOk(p)) return err;
  auto node = std::make_shared<Node>();
  node->dir = true;
  node->mode = mode & 07777;
  node->nlink = 2;
  node->ino = nextIno_++;
  names_[p] = std::move(node);
  return 0;
}

int MemEnv::syncDir(const std::string& dir) {
  std::lock_guard<std::mutex> l(mu_);
  std::string p = normal(dir);
  auto it = names_.find(p);
  if (it == names_.end()) {
    int err = parentOk(p);
    return err != 0 ? err : ENOENT;
  }
  return it->second->dir ? 0 : ENOTDIR;
}

int MemEnv::tryLock(int fd) {
  std::lock_guard<std::mutex> l(mu_);
  Open* o = openOf(fd);
  if (o == nullptr || access(o->flags) == O_RDONLY) return EBADF;  // a write lock needs write access
  // The holder may ask again and gets 0; there is no count, so one unlock releases it.
  if (o->node->lockFd != -1 && o->node->lockFd != fd) return EAGAIN;
  o->node->lockFd = fd;
  return 0;
}

int MemEnv::unlock(int fd) {
  std::lock_guard<std::mutex> l(mu_);
  Open* o = openOf(fd);
  if (o == nullptr) return EBADF;
  // A descriptor that does not hold the lock gets 0 as well, and the holder keeps it.
  if (o->node->lockFd == fd) o->node->lockFd = -1;
  return 0;
}

int64_t MemEnv::nowMicros() {
  std::lock_guard<std::mutex> l(mu_);
  return now_;
}

int64_t MemEnv::wallMicros() { return nowMicros(); }

void MemEnv::sleepMicros(int64_t us) {
  std::lock_guard<std::mutex> l(mu_);
  // Zero and negative waits leave the clock alone, so it never runs backwards.
  if (us > 0) now_ += us;
}

}  // namespace qv_os
