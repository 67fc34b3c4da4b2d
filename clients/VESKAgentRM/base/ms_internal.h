// Helpers private to the control points of "ZARN.ManagementServer": attribute
// bitmaps, the variety test, and a batch of registry columns that owns what a
// registry read stored in it.
// Thread-safety: plain data; a batch is used by one thread.
#ifndef VESK_MS_INTERNAL_H
#define VESK_MS_INTERNAL_H

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "lv.h"
#include "qv_types.h"
#include "qv_values.h"
#include "rmf/RMRegistry.h"

namespace ms_internal {

// Bit id of a bitmap: bit (id % 8) of byte (id / 8). REQUIRES: id >= 0 and
// inside the bitmap.
inline bool bitIsSet(const unsigned char* map, int id) { return (map[id / 8] >> (id % 8)) & 1u; }
inline void setBit(unsigned char* map, int id) {
  map[id / 8] = static_cast<unsigned char>(map[id / 8] | (1u << (id % 8)));
}
inline void clearBit(unsigned char* map, int id) {
  map[id / 8] = static_cast<unsigned char>(map[id / 8] & ~(1u << (id % 8)));
}

// True when an attribute whose varieties bitmap is `varieties` applies to a
// resource of `variety`: bit (variety % 8) of byte (variety / 8); varieties
// beyond the 8-byte map never apply.
inline bool inVariety(const unsigned char varieties[8], unsigned int variety) {
  if (variety >= 64) return false;
  return bitIsSet(varieties, static_cast<int>(variety));
}

// Columns of one registry read or write. Values read into the batch belong
// to it: a pointer value is one malloc block (the registry's contract) and
// is released with one free() when the batch ends, unless taken.
class ColumnBatch {
 public:
  ColumnBatch() = default;
  ColumnBatch(const ColumnBatch&) = delete;
  ColumnBatch& operator=(const ColumnBatch&) = delete;
  ~ColumnBatch() { releaseRead(); }

  // Adds a column to read (value zero) or to write (value borrowed).
  void add(const char* name, int32_t type, qv_value_t value) {
    tessel_rmf::RMColumnValue c;
    c.pName = name;
    c.dataType = type;
    c.value = value;
    cols_.push_back(c);
  }
  void addRead(const char* name, int32_t type) {
    qv_value_t z;
    z.val_uint64 = 0;
    add(name, type, z);
  }
  bool empty() const { return cols_.empty(); }
  unsigned size() const { return static_cast<unsigned>(cols_.size()); }
  tessel_rmf::RMColumnValue* data() { return cols_.data(); }
  tessel_rmf::RMColumnValue& operator[](unsigned i) { return cols_[i]; }
  // Marks the values as read from the registry (owned by the batch).
  void ownValues() { owned_ = true; }
  // Frees the owned pointer values and zeroes them.
  void releaseRead() {
    if (!owned_) return;
    for (auto& c : cols_) {
      if (qv_type_is_pointer(static_cast<uint32_t>(c.dataType)) && c.value.ptr_char != nullptr)
        std::free(c.value.ptr_char);
      c.value.val_uint64 = 0;
    }
    owned_ = false;
  }
  void clear() {
    releaseRead();
    cols_.clear();
  }

 private:
  std::vector<tessel_rmf::RMColumnValue> cols_;
  bool owned_ = false;
};

// What one node definition granted, so that a failure can take it back.
struct NodeGrants {
  std::vector<std::string> acl;  // ACL file stanzas and Tolv ACLs
  std::set<std::string> listeners;
  bool listenersAdded = false;
  std::vector<std::string> keys;  // trusted-host entries that were new
  qv_value_t nodeId{};            // the server's node ID the entries carry
  bool any() const { return !acl.empty() || listenersAdded || !keys.empty(); }
};

// Frees the strings (QV_CHAR_PTR, QV_CHAR_PTR_ARRAY values) of the elements
// of a system information record and nulls them.
void freeSystemInformation(sdArray30& sd);

// Asks the management server at hostname for its protocol bits. 0 with
// protocols set, non-zero when they cannot be learnt. On 0, *session is the
// open session the answer came on, or null (the caller ends it or hands it
// to the node definition); on failure it is null. A seam: tests and the
// protocol discovery replace it; not to be changed while requests run.
using ProtocolQuery = int (*)(const char* hostname, uint64_t& protocols, lv_sess_hndl_t* session);
extern ProtocolQuery getSupportedProtocols;

// A name sent by a management server may be granted access or key a
// trusted-host entry: non-empty, no blank or control character, no leading
// '-', no '@', valid UTF-8, not a reserved ACL word nor an identity of this
// node (any case).
bool serverNameIsSafe(const char* name);

// The name a define gives its server (Hostname, MgmtSvrHostNamesList): not
// null, valid UTF-8, and not a word with a meaning in the ACL file or the
// Tolv ACLs ("ANYONE", "LOCALHOST", "DEFAULT", "OTHER", any case), whose
// grants would reach every session or this node's users.
bool serverNameIsAllowed(const char* name);

}  // namespace ms_internal

#endif  // VESK_MS_INTERNAL_H
