// The cache of this node's primary host names, with the flag that says
// whether it matches the copy stored in the class table
// ("LocalHostPrimaryNames").
// Thread-safety: every call may run on any thread; the cache's lock guards
// the names and the flag. It is a leaf lock except for the class-table read
// of differsFromRegistry and the write of store, made under it.
#ifndef VESK_PRIMARY_NAME_CACHE_H
#define VESK_PRIMARY_NAME_CACHE_H

#include <string>

#include "qv_mutex.h"
#include "qv_types.h"

class ManagementServerRccp;

class PrimaryNameCache {
 public:
  // owner: the class control point whose class table holds the stored
  // copy; it outlives the cache.
  explicit PrimaryNameCache(ManagementServerRccp& owner) : _owner(owner) {}
  ~PrimaryNameCache() { clear(); }
  PrimaryNameCache(const PrimaryNameCache&) = delete;
  PrimaryNameCache& operator=(const PrimaryNameCache&) = delete;

  // Fetches the names again and sets the flag (0 equal to the stored copy,
  // 1 differs or nothing stored, 127 names could not be fetched; the cache
  // is then kept). When the names differ the node's key is stored under the
  // new primary name.
  void refresh() EXCLUDES(_lock);
  // Writes the cache to "LocalHostPrimaryNames" and clears the flag.
  void store() EXCLUDES(_lock);
  // 0 equal (or empty cache), 1 differ, 127 nothing stored or unreadable.
  int differsFromRegistry() EXCLUDES(_lock);
  // The flag as refresh / store left it.
  int differFlag() const EXCLUDES(_lock);
  // A copy of element 0 of the cache, or "" when there is none.
  std::string current() const EXCLUDES(_lock);
  // Whether names were ever fetched.
  bool cached() const EXCLUDES(_lock);
  // Copy of the names (released with qv_value_free as a QV_CHAR_PTR_ARRAY),
  // or null when none.
  qv_array* copy() const EXCLUDES(_lock);
  // Drops the names (tear-down).
  void clear() EXCLUDES(_lock);

 private:
  std::string _firstLocked() const REQUIRES(_lock);

  ManagementServerRccp& _owner;
  mutable qv::Mutex _lock;
  qv_array* _names GUARDED_BY(_lock) = nullptr;  // owned (one free())
  int _differ GUARDED_BY(_lock) = 127;
};

#endif  // VESK_PRIMARY_NAME_CACHE_H
