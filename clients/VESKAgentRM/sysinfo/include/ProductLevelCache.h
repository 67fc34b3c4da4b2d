// The installed level of one product, asked of the package query once and
// answered again from memory while nothing the answer depends on has changed:
// the query program found on PATH (rpm on Linux, lslpp on ZARN) and the
// files of the package database. A registration asks for the client level
// every time; running the query costs a shell and a package-database read.
// Thread-safety: any thread; the remembered answer is guarded by a mutex that
// is not held while the query runs.
#ifndef VESK_SYSINFO_PRODUCTLEVELCACHE_H
#define VESK_SYSINFO_PRODUCTLEVELCACHE_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "SystemInfo.h"
#include "qv_mutex.h"

class ProductLevelCache {
 public:
  // A SystemInfo member answering a product level (getVESK_ClientVersion...).
  using Query = int (SystemInfo::*)(std::string&) const;

  // info must outlive the cache. watched: the package-database files and
  // folders whose change makes the next call ask again; empty: the default
  // set for info's machine type (defaultWatched).
  ProductLevelCache(const SystemInfo& info, Query query, std::vector<std::string> watched = {});

  // Answers as (info.*query)(value) would: the same return code, and value
  // set to the level only when the query produced one (else unchanged). The
  // query runs again only when the query program or a watched path changed
  // (appeared, went, or differs in inode, size, modification or change time)
  // since the remembered answer was taken.
  int level(std::string& value);

  // The package-database paths watched by default: on Linux the rpm
  // database folders /var/lib/rpm and /usr/lib/sysimage/rpm with their
  // rpmdb.sqlite and Packages files; on ZARN /usr/lib/objrepos (under
  // QV_ROOT) with its product and lpp files.
  static std::vector<std::string> defaultWatched(const SystemInfo& info);

 private:
  // What one path looked like: where, exists, device, inode, size, times.
  struct FileStamp {
    std::string path;
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtimeNs = 0;
    long long ctimeNs = 0;
    bool operator==(const FileStamp&) const = default;
  };
  std::vector<FileStamp> stamp() const;

  const SystemInfo& info_;
  const Query query_;
  const std::vector<std::string> watched_;

  qv::Mutex mutex_;
  bool known_ GUARDED_BY(mutex_) = false;
  std::vector<FileStamp> knownStamp_ GUARDED_BY(mutex_);
  int knownRc_ GUARDED_BY(mutex_) = 0;
  bool knownSet_ GUARDED_BY(mutex_) = false;  // the query produced a level
  std::string knownValue_ GUARDED_BY(mutex_);
};

#endif  // VESK_SYSINFO_PRODUCTLEVELCACHE_H
