// File operations built on the current Env: rooted paths, whole-file reads,
// atomic replacement and folder creation.
// Thread-safety: safe on any thread; two writers of one path each leave a
// whole file (the last rename wins).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "qv_os.h"

namespace qv_os {

namespace {

// A work-file name beside path, unique within and across processes.
std::string workName(const std::string& path) {
  static std::atomic<unsigned long> serial{0};
  return path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(serial.fetch_add(1));
}

// Fills fd with bytes from `source` until it reports the end, then makes the
// work file durable and moves it over path. Closes fd; unlinks work on failure.
template <class Source>
int finishReplace(Env* e, int fd, const std::string& work, const std::string& path, Source&& source,
                  bool syncFolder = true) {
  int err = source(fd);
  if (err == 0) err = e->fsync(fd);
  int closed = e->close(fd);
  if (err == 0) err = closed;
  if (err == 0) err = e->rename(work, path);
  if (err != 0) {
    e->unlink(work);
    return err;
  }
  // The rename is durable once the folder is; a failure here leaves the new
  // file in place and is reported.
  return syncFolder ? e->syncDir(dirName(path)) : 0;
}

int openWork(Env* e, const std::string& work, mode_t mode, int* fd) {
  if (int err = e->open(work, O_WRONLY | O_CREAT | O_EXCL, mode & 07777, fd)) return err;
  // The umask must not narrow or widen what the caller asked for.
  if (int err = e->fchmod(*fd, mode & 07777)) {
    e->close(*fd);
    e->unlink(work);
    return err;
  }
  return 0;
}

}  // namespace

bool rootSet() { return !env()->root().empty(); }

std::string rootPath(std::string_view path) {
  if (path.empty() || path[0] != '/') return std::string(path);
  return env()->root() + std::string(path);
}

std::string dirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int writeAll(int fd, const void* data, size_t n) {
  Env* e = env();
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    size_t put = 0;
    if (int err = e->write(fd, p, n, &put)) return err;
    p += put;
    n -= put;
  }
  return 0;
}

int readFile(const std::string& path, size_t maxBytes, std::string* out, int extraFlags) {
  Env* e = env();
  out->clear();
  int fd = -1;
  if (int err = e->open(path, O_RDONLY | extraFlags, 0, &fd)) return err;
  int err = 0;
  for (;;) {
    size_t have = out->size();
    size_t room = 4096;
    out->resize(have + room);
    size_t got = 0;
    err = e->read(fd, out->data() + have, room, &got);
    out->resize(have + (err == 0 ? got : 0));
    if (err != 0 || got == 0) break;
    if (out->size() > maxBytes) {
      err = EFBIG;
      break;
    }
  }
  e->close(fd);
  if (err != 0) out->clear();
  return err;
}

int writeFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  Env* e = env();
  std::string work = workName(path);
  int fd = -1;
  if (int err = openWork(e, work, mode, &fd)) return err;
  return finishReplace(e, fd, work, path, [&](int out) { return writeAll(out, data.data(), data.size()); });
}

int replaceRebuildableFile(const std::string& path, std::string_view data, mode_t mode) {
  Env* e = env();
  std::string work = workName(path);
  int fd = -1;
  if (int err = openWork(e, work, mode, &fd)) return err;
  return finishReplace(
      e, fd, work, path, [&](int out) { return writeAll(out, data.data(), data.size()); }, false);
}

int copyFileAtomic(const std::string& src, const std::string& dst, mode_t keep) {
  Env* e = env();
  int in = -1;
  if (int err = e->open(src, O_RDONLY, 0, &in)) return err;
  struct stat st;
  if (int err = e->fstat(in, &st)) {
    e->close(in);
    return err;
  }
  std::string work = workName(dst);
  int fd = -1;
  int err = openWork(e, work, st.st_mode & keep, &fd);
  if (err == 0) {
    err = finishReplace(e, fd, work, dst, [&](int out) {
      std::vector<char> buf(65536);
      for (;;) {
        size_t got = 0;
        if (int r = e->read(in, buf.data(), buf.size(), &got)) return r;
        if (got == 0) return 0;
        if (int w = writeAll(out, buf.data(), got)) return w;
      }
    });
  }
  e->close(in);
  return err;
}

int makeDirs(const std::string& dir, mode_t mode) {
  Env* e = env();
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    std::string part = dir.substr(0, pos);
    if (part.back() == '/') continue;
    int err = e->mkdir(part, mode);
    if (err == EEXIST) {
      struct stat st;
      if (int serr = e->stat(part, &st)) return serr;
      if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    } else if (err != 0) {
      return err;
    }
  }
  return 0;
}

}  // namespace qv_os
