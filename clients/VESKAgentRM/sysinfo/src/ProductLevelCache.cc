// ProductLevelCache: a product level remembered with the state of what it
// was read from.
// Thread-safety: see ProductLevelCache.h.
#include "ProductLevelCache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "qv_os.h"
#include "sysinfo_internal.h"

namespace {

// The shell's search path when PATH is not set.
constexpr const char* kDefaultPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The first executable name in the PATH folders, as the shell finds it;
// empty when there is none.
std::string onPath(const std::string& name) {
  const char* env = std::getenv("PATH");
  const std::string path = env != nullptr ? env : kDefaultPath;
  size_t a = 0;
  while (a <= path.size()) {
    size_t b = path.find(':', a);
    if (b == std::string::npos) b = path.size();
    std::string dir = b > a ? path.substr(a, b - a) : ".";
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    a = b + 1;
  }
  return {};
}

}  // namespace

ProductLevelCache::ProductLevelCache(const SystemInfo& info, Query query, std::vector<std::string> watched)
    : info_(info), query_(query), watched_(watched.empty() ? defaultWatched(info) : std::move(watched)) {}

std::vector<std::string> ProductLevelCache::defaultWatched(const SystemInfo& info) {
  if (info.machineType() == SystemInfo::ZARN) {
    const std::string odm = sysinfo_internal::qvPath("/usr/lib/objrepos");
    return {odm, odm + "/product", odm + "/lpp"};
  }
  std::vector<std::string> out;
  for (const char* dir : {"/var/lib/rpm", "/usr/lib/sysimage/rpm"}) {
    const std::string d = dir;
    out.insert(out.end(), {d, d + "/rpmdb.sqlite", d + "/Packages"});
  }
  return out;
}

std::vector<ProductLevelCache::FileStamp> ProductLevelCache::stamp() const {
  std::vector<FileStamp> out;
  out.reserve(watched_.size() + 1);
  const std::string program =
      info_.machineType() == SystemInfo::ZARN ? sysinfo_internal::qvPath("/usr/bin/lslpp") : onPath("rpm");
  auto add = [&out](const std::string& path) {
    FileStamp f;
    f.path = path;
    struct stat st {};
    if (!path.empty() && qv_os::env()->stat(path, &st) == 0) {
      f.exists = true;
      f.dev = st.st_dev;
      f.ino = st.st_ino;
      f.size = st.st_size;
      f.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
      f.ctimeNs = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
    }
    out.push_back(std::move(f));
  };
  add(program);
  for (const std::string& w : watched_) add(w);
  return out;
}

int ProductLevelCache::level(std::string& value) {
  // taken before the query: a change while it runs makes the next call ask
  std::vector<FileStamp> now = stamp();
  {
    qv::MutexLock lock(mutex_);
    if (known_ && knownStamp_ == now) {
      if (knownSet_) value = knownValue_;
      return knownRc_;
    }
  }
  const std::string sentinel(1, '\0');  // no level text holds a NUL
  std::string got = sentinel;
  const int rc = (info_.*query_)(got);
  const bool set = got != sentinel;
  qv::MutexLock lock(mutex_);
  known_ = true;
  knownStamp_ = std::move(now);
  knownRc_ = rc;
  knownSet_ = set;
  knownValue_ = set ? got : std::string();
  if (set) value = got;
  return rc;
}
