// Builds an identifier/value pair list of up to 30 elements from the input
// (types, identifiers, strings, string lists and integers, with null
// pointers among them) and stores it with SyncAttributes on one resource.
// Input: byte 0 = element count; then per element a type byte and its
// value (int: 1 byte id or 8 bytes; string: length byte and bytes, 0xff
// length = null; string list: count byte then strings as above).
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "VESKAgentRMErrors.h"
#include "fuzz_sqlite_nosync.h"
#include "qv_values.h"
#include "rmf/RMRegistry.h"
#include "rmf/RMRmcp.h"
#include "trace.h"

namespace {

class TreeRmcp : public tessel_rmf2v::RMRmcp {
 public:
  TreeRmcp() : RMRmcp("ZARN.VESKAgentRM", Offline{0xa1, "IW"}), tree_(tessel_rmf::kLocalTreePath) {}
  tessel_rmf::RMTree* getTree() override { return &tree_; }

 private:
  tessel_rmf::RMTree tree_;
};

struct World {
  std::unique_ptr<TreeRmcp> rmcp;
  ManagementServerRccp* rccp = nullptr;
  ManagementServerRcp* rcp = nullptr;
};

World& world() {
  static World* w = [] {
    fuzz_sqlite::installWithoutSync();
    auto* n = new World;
    char tmpl[] = "/tmp/cls_fuzz_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    static std::string dir = tmpl;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    setenv("QV_ROOT", tmpl, 1);
    n->rmcp = std::make_unique<TreeRmcp>();
    char cls[] = MS_CLASS_NAME;
    n->rccp = new ManagementServerRccp(cls, tessel_rmf2v::RM_OBJECT_BASIC, n->rmcp.get());
    qv_resource_handle h;
    qv_make_handle(&h, qv_class_id_of(MS_CLASS_NAME), 0xa1, 1, 1);
    qv_value_t hv;
    hv.ptr_rsrc_handle = &h;
    tessel_rmf::RMColumnValue col = {"ResourceHandle", QV_RSRC_HANDLE_PTR, hv};
    n->rccp->getResourceTablePtr()->addRow(&col, 1);
    n->rcp = new ManagementServerRcp(&h, n->rccp, 1);
    return n;
  }();
  return *w;
}

struct Reader {
  const uint8_t* p;
  size_t n;
  bool byte(uint8_t* b) {
    if (n == 0) return false;
    *b = *p++;
    --n;
    return true;
  }
  // A heap string, or null for the 0xff length; false when input ran out.
  bool str(char** out) {
    uint8_t len;
    if (!byte(&len)) return false;
    if (len == 0xff) {
      *out = nullptr;
      return true;
    }
    if (len > n) len = static_cast<uint8_t>(n);
    *out = static_cast<char*>(malloc(len + 1u));
    memcpy(*out, p, len);
    (*out)[len] = '\0';
    for (uint8_t i = 0; i < len; ++i)
      if ((*out)[i] == '\0') (*out)[i] = 'x';
    p += len;
    n -= len;
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  Reader r{data, size};
  uint8_t count = 0;
  if (!r.byte(&count)) return 0;
  count = static_cast<uint8_t>(count % 31);
  sdArray30 sd;
  memset(&sd, 0, sizeof sd);
  sd.element_count = count;
  for (uint8_t i = 0; i < count; ++i) {
    uint8_t t = 0;
    if (!r.byte(&t)) break;
    qv_sd_element_t& e = sd.elements[i];
    switch (t % 5) {
      case 0: {  // identifier
        uint8_t id = 0;
        r.byte(&id);
        e.data_type = QV_INT32;
        e.value.val_int32 = static_cast<int8_t>(id);
        break;
      }
      case 1: {  // 64-bit number
        e.data_type = QV_UINT64;
        for (int k = 0; k < 8; ++k) {
          uint8_t b = 0;
          r.byte(&b);
          e.value.val_uint64 = (e.value.val_uint64 << 8) | b;
        }
        break;
      }
      case 2:
        e.data_type = QV_CHAR_PTR;
        r.str(&e.value.ptr_char);
        break;
      case 3: {  // string list, or null
        uint8_t m = 0;
        r.byte(&m);
        e.data_type = QV_CHAR_PTR_ARRAY;
        if (m == 0xff) break;
        m = static_cast<uint8_t>(m % 12);
        qv_array* a = qv_array_new(m);
        for (uint8_t k = 0; k < m; ++k) r.str(&a->elements[k].ptr_char);
        e.value.ptr_array = a;
        break;
      }
      default:
        e.data_type = t % 23;  // any type code, value left zero
        break;
    }
  }
  bool update = false;
  w.rcp->SyncAttributes(&sd, count, true, update);
  for (uint8_t i = 0; i < count; ++i) {
    qv_sd_element_t& e = sd.elements[i];
    if (e.data_type == QV_CHAR_PTR || e.data_type == QV_CHAR_PTR_ARRAY)
      qv_value_free(static_cast<qv_data_type_t>(e.data_type), &e.value);
  }
  return 0;
}
