// msgpack encoding and checked decoding of wire messages and Tolv values.
// Thread-safety: pure functions.
#define MSGPACK_NO_BOOST 1
#include <cstring>
#include <limits>
#include <msgpack.hpp>
#include <stdexcept>

#include "floats.h"
#include "wire.h"

namespace tolv::wire {

namespace {

using Packer = msgpack::packer<msgpack::sbuffer>;

// Field keys of Message and Item maps. Stable: peers of other builds rely
// on them.
enum MsgKey : uint32_t {
  kKind = 1,
  kId,
  kOp,
  kFlags,
  kCls,
  kSelect,
  kAction,
  kName,
  kNames,
  kHandles,
  kAttrs,
  kIds,
  kMonitoring,
  kData,
  kAclType,
  kAclFlags,
  kAcl,
  kNodeId,
  kCluster,
  kClasses,
  kItems,
  kError,
};
enum ItemKey : uint32_t {
  iError = 1,
  iHandle,
  iAttrId,
  iCls,
  iNodeName,
  iHandles,
  iAttrs,
  iData,
  iAclType,
  iAclFlags,
  iAcl,
  iAttrDefs,
  iActionDefs,
};

// ---- encoding ------------------------------------------------------------

void packStr(Packer& pk, const std::string& s) {
  pk.pack_str(static_cast<uint32_t>(s.size()));
  pk.pack_str_body(s.data(), static_cast<uint32_t>(s.size()));
}

void packHandle(Packer& pk, const qv_resource_handle_t& h) {
  pk.pack_array(5);
  pk.pack_uint32(h.header);
  pk.pack_uint32(h.id1);
  pk.pack_uint32(h.id2);
  pk.pack_uint32(h.id3);
  pk.pack_uint32(h.id4);
}

void packPayload(Packer& pk, qv_data_type_t type, const qv_value_t& v);

void packTyped(Packer& pk, qv_data_type_t type, const qv_value_t& v) {
  pk.pack_array(2);
  pk.pack_uint32(type);
  packPayload(pk, type, v);
}

void packPayload(Packer& pk, qv_data_type_t type, const qv_value_t& v) {
  switch (type) {
    case QV_UNKNOWN:
    case QV_NONE:
      pk.pack_nil();
      return;
    case QV_INT32:
      pk.pack_int32(v.val_int32);
      return;
    case QV_UINT32:
      pk.pack_uint32(v.val_uint32);
      return;
    case QV_INT64:
      pk.pack_int64(v.val_int64);
      return;
    case QV_UINT64:
      pk.pack_uint64(v.val_uint64);
      return;
    case QV_FLOAT32:
      packFloat32(pk, v.val_float32);
      return;
    case QV_FLOAT64:
      packFloat64(pk, v.val_float64);
      return;
    default:
      break;
  }
  if (v.ptr_char == nullptr) {
    pk.pack_nil();
    return;
  }
  switch (type) {
    case QV_CHAR_PTR: {
      size_t n = strlen(v.ptr_char);
      pk.pack_str(static_cast<uint32_t>(n));
      pk.pack_str_body(v.ptr_char, static_cast<uint32_t>(n));
      return;
    }
    case QV_BINARY_PTR:
    case QV_SBS_PTR:
      pk.pack_bin(v.ptr_binary->length);
      pk.pack_bin_body(reinterpret_cast<const char*>(v.ptr_binary->data), v.ptr_binary->length);
      return;
    case QV_RSRC_HANDLE_PTR:
      packHandle(pk, *v.ptr_rsrc_handle);
      return;
    case QV_SD_PTR: {
      const qv_structured_data_t* sd = v.ptr_sd;
      pk.pack_array(sd->element_count);
      for (uint32_t i = 0; i < sd->element_count; ++i)
        packTyped(pk, static_cast<qv_data_type_t>(sd->elements[i].data_type), sd->elements[i].value);
      return;
    }
    default: {
      const qv_array_t* a = v.ptr_array;
      qv_data_type_t et = qv_array_element_type(type);
      pk.pack_array(a->element_count);
      for (uint32_t i = 0; i < a->element_count; ++i) packPayload(pk, et, a->elements[i]);
      return;
    }
  }
}

void packError(Packer& pk, const ErrorInfo& e) {
  pk.pack_array(4);
  pk.pack_int32(e.errnum);
  packStr(pk, e.ffdc);
  packStr(pk, e.msg);
  pk.pack_array(static_cast<uint32_t>(e.args.size()));
  for (const auto& a : e.args) packStr(pk, a);
}

void packAttrs(Packer& pk, const std::vector<Attr>& attrs) {
  pk.pack_array(static_cast<uint32_t>(attrs.size()));
  for (const auto& a : attrs) {
    pk.pack_array(3);
    packStr(pk, a.name);
    pk.pack_int32(a.id);
    packTyped(pk, a.value.type(), a.value.raw());
  }
}

void packAttrDefs(Packer& pk, const std::vector<AttrDef>& defs) {
  pk.pack_array(static_cast<uint32_t>(defs.size()));
  for (const auto& d : defs) {
    pk.pack_array(5);
    packStr(pk, d.name);
    pk.pack_int32(d.id);
    pk.pack_uint32(d.type);
    pk.pack_uint32(d.kind);
    pk.pack_uint32(d.properties);
  }
}

void packActionDefs(Packer& pk, const std::vector<ActionDef>& defs) {
  pk.pack_array(static_cast<uint32_t>(defs.size()));
  for (const auto& d : defs) {
    pk.pack_array(2);
    packStr(pk, d.name);
    pk.pack_uint32(d.kind);
  }
}

void packHandles(Packer& pk, const std::vector<qv_resource_handle_t>& hs) {
  pk.pack_array(static_cast<uint32_t>(hs.size()));
  for (const auto& h : hs) packHandle(pk, h);
}

void packStrings(Packer& pk, const std::vector<std::string>& v) {
  pk.pack_array(static_cast<uint32_t>(v.size()));
  for (const auto& s : v) packStr(pk, s);
}

void packValues(Packer& pk, const std::vector<qv::Value>& v) {
  pk.pack_array(static_cast<uint32_t>(v.size()));
  for (const auto& x : v) packTyped(pk, x.type(), x.raw());
}

// Writes the map of the fields that are set. Counting first keeps the map
// header exact without a second buffer.
class MapWriter {
 public:
  explicit MapWriter(Packer& pk) : pk_(pk) {}
  template <typename F>
  void field(bool present, uint32_t key, F&& write) {
    if (!present) return;
    if (counting_) {
      ++count_;
      return;
    }
    pk_.pack_uint32(key);
    write();
  }
  bool counting_ = true;
  uint32_t count_ = 0;

 private:
  Packer& pk_;
};

bool errorSet(const ErrorInfo& e) {
  return e.errnum != 0 || !e.msg.empty() || !e.ffdc.empty() || !e.args.empty();
}

void packItem(Packer& pk, const Item& it) {
  auto fields = [&](MapWriter& w) {
    w.field(errorSet(it.error), iError, [&] { packError(pk, it.error); });
    w.field(it.has_handle, iHandle, [&] { packHandle(pk, it.handle); });
    w.field(it.attr_id != -1, iAttrId, [&] { pk.pack_int32(it.attr_id); });
    w.field(!it.cls.empty(), iCls, [&] { packStr(pk, it.cls); });
    w.field(!it.node_name.empty(), iNodeName, [&] { packStr(pk, it.node_name); });
    w.field(!it.handles.empty(), iHandles, [&] { packHandles(pk, it.handles); });
    w.field(!it.attrs.empty(), iAttrs, [&] { packAttrs(pk, it.attrs); });
    w.field(!it.data.empty(), iData, [&] { packValues(pk, it.data); });
    w.field(it.acl_type != 0, iAclType, [&] { pk.pack_uint32(it.acl_type); });
    w.field(it.acl_flags != 0, iAclFlags, [&] { pk.pack_uint32(it.acl_flags); });
    w.field(it.has_acl, iAcl, [&] {
      pk.pack_bin(static_cast<uint32_t>(it.acl.size()));
      pk.pack_bin_body(it.acl.data(), static_cast<uint32_t>(it.acl.size()));
    });
    w.field(!it.attr_defs.empty(), iAttrDefs, [&] { packAttrDefs(pk, it.attr_defs); });
    w.field(!it.action_defs.empty(), iActionDefs, [&] { packActionDefs(pk, it.action_defs); });
  };
  MapWriter w(pk);
  fields(w);
  pk.pack_map(w.count_);
  w.counting_ = false;
  fields(w);
}

void packMessage(Packer& pk, const Message& m) {
  auto fields = [&](MapWriter& w) {
    w.field(true, kKind, [&] { pk.pack_uint32(static_cast<uint32_t>(m.kind)); });
    w.field(m.id != 0, kId, [&] { pk.pack_uint64(m.id); });
    w.field(m.op != 0, kOp, [&] { pk.pack_uint32(m.op); });
    w.field(m.flags != 0, kFlags, [&] { pk.pack_uint32(m.flags); });
    w.field(!m.cls.empty(), kCls, [&] { packStr(pk, m.cls); });
    w.field(m.has_select, kSelect, [&] { packStr(pk, m.select); });
    w.field(!m.action.empty(), kAction, [&] { packStr(pk, m.action); });
    w.field(!m.name.empty(), kName, [&] { packStr(pk, m.name); });
    w.field(!m.names.empty(), kNames, [&] { packStrings(pk, m.names); });
    w.field(!m.handles.empty(), kHandles, [&] { packHandles(pk, m.handles); });
    w.field(!m.attrs.empty(), kAttrs, [&] { packAttrs(pk, m.attrs); });
    w.field(!m.ids.empty(), kIds, [&] {
      pk.pack_array(static_cast<uint32_t>(m.ids.size()));
      for (int32_t id : m.ids) pk.pack_int32(id);
    });
    w.field(!m.monitoring.empty(), kMonitoring, [&] {
      pk.pack_array(static_cast<uint32_t>(m.monitoring.size()));
      for (const auto& [id, interval] : m.monitoring) {
        pk.pack_array(2);
        pk.pack_int32(id);
        pk.pack_uint32(interval);
      }
    });
    w.field(m.data.type() != QV_NONE, kData, [&] { packTyped(pk, m.data.type(), m.data.raw()); });
    w.field(m.acl_type != 0, kAclType, [&] { pk.pack_uint32(m.acl_type); });
    w.field(m.acl_flags != 0, kAclFlags, [&] { pk.pack_uint32(m.acl_flags); });
    w.field(!m.acl.empty(), kAcl, [&] {
      pk.pack_bin(static_cast<uint32_t>(m.acl.size()));
      pk.pack_bin_body(m.acl.data(), static_cast<uint32_t>(m.acl.size()));
    });
    w.field(m.node_id != 0, kNodeId, [&] { pk.pack_uint64(m.node_id); });
    w.field(!m.cluster.empty(), kCluster, [&] { packStr(pk, m.cluster); });
    w.field(!m.classes.empty(), kClasses, [&] {
      pk.pack_array(static_cast<uint32_t>(m.classes.size()));
      for (const auto& c : m.classes) {
        pk.pack_array(3);
        packStr(pk, c.name);
        packAttrDefs(pk, c.attrs);
        packActionDefs(pk, c.actions);
      }
    });
    w.field(!m.items.empty(), kItems, [&] {
      pk.pack_array(static_cast<uint32_t>(m.items.size()));
      for (const auto& it : m.items) packItem(pk, it);
    });
    w.field(errorSet(m.error), kError, [&] { packError(pk, m.error); });
  };
  MapWriter w(pk);
  fields(w);
  pk.pack_map(w.count_);
  w.counting_ = false;
  fields(w);
}

// ---- decoding ------------------------------------------------------------

struct Bad : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& why) { throw Bad(why); }

const msgpack::object_array& asArray(const msgpack::object& o, const char* what) {
  if (o.type != msgpack::type::ARRAY) fail(std::string(what) + ": not an array");
  return o.via.array;
}

const msgpack::object_array& asArrayN(const msgpack::object& o, uint32_t n, const char* what) {
  const auto& a = asArray(o, what);
  if (a.size != n) fail(std::string(what) + ": wrong element count");
  return a;
}

uint64_t asUint(const msgpack::object& o, uint64_t max, const char* what) {
  if (o.type != msgpack::type::POSITIVE_INTEGER) fail(std::string(what) + ": not an unsigned integer");
  if (o.via.u64 > max) fail(std::string(what) + ": out of range");
  return o.via.u64;
}

int64_t asInt(const msgpack::object& o, int64_t min, int64_t max, const char* what) {
  int64_t v;
  if (o.type == msgpack::type::POSITIVE_INTEGER) {
    if (o.via.u64 > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      fail(std::string(what) + ": out of range");
    v = static_cast<int64_t>(o.via.u64);
  } else if (o.type == msgpack::type::NEGATIVE_INTEGER) {
    v = o.via.i64;
  } else {
    fail(std::string(what) + ": not an integer");
  }
  if (v < min || v > max) fail(std::string(what) + ": out of range");
  return v;
}

uint32_t asU32(const msgpack::object& o, const char* what) {
  return static_cast<uint32_t>(asUint(o, 0xffffffffu, what));
}
int32_t asI32(const msgpack::object& o, const char* what) {
  return static_cast<int32_t>(asInt(o, INT32_MIN, INT32_MAX, what));
}

std::string asStr(const msgpack::object& o, const char* what) {
  if (o.type != msgpack::type::STR) fail(std::string(what) + ": not a string");
  if (o.via.str.size == 0) return std::string();  // ptr may be null then
  if (memchr(o.via.str.ptr, 0, o.via.str.size) != nullptr) fail(std::string(what) + ": NUL byte in string");
  return std::string(o.via.str.ptr, o.via.str.size);
}

std::string asBin(const msgpack::object& o, const char* what) {
  if (o.type != msgpack::type::BIN) fail(std::string(what) + ": not binary");
  if (o.via.bin.size == 0) return std::string();
  return std::string(o.via.bin.ptr, o.via.bin.size);
}

qv_resource_handle_t asHandle(const msgpack::object& o) {
  const auto& a = asArrayN(o, 5, "handle");
  qv_resource_handle_t h;
  h.header = asU32(a.ptr[0], "handle word");
  h.id1 = asU32(a.ptr[1], "handle word");
  h.id2 = asU32(a.ptr[2], "handle word");
  h.id3 = asU32(a.ptr[3], "handle word");
  h.id4 = asU32(a.ptr[4], "handle word");
  return h;
}

// Decodes a payload of `type` into *out (zeroed first). On throw nothing
// allocated here is left behind: each branch builds into an owning guard.
void decodePayloadValue(const msgpack::object& o, qv_data_type_t type, int depth, qv_value_t* out);

qv_data_type_t asType(const msgpack::object& o) {
  uint64_t t = asUint(o, 0xffffffffu, "type code");
  if (!qv_type_valid(static_cast<uint32_t>(t))) fail("unknown type code");
  return static_cast<qv_data_type_t>(t);
}

qv::Value decodeTyped(const msgpack::object& o, int depth) {
  const auto& a = asArrayN(o, 2, "typed value");
  qv_data_type_t type = asType(a.ptr[0]);
  qv_value_t v;
  decodePayloadValue(a.ptr[1], type, depth, &v);
  return qv::Value(type, v);
}

void decodePayloadValue(const msgpack::object& o, qv_data_type_t type, int depth, qv_value_t* out) {
  out->val_uint64 = 0;
  if (depth > QV_MAX_NESTING) fail("nesting too deep");
  switch (type) {
    case QV_UNKNOWN:
    case QV_NONE:
      if (o.type != msgpack::type::NIL) fail("QV_NONE value not nil");
      return;
    case QV_INT32:
      out->val_int32 = asI32(o, "QV_INT32");
      return;
    case QV_UINT32:
      out->val_uint32 = asU32(o, "QV_UINT32");
      return;
    case QV_INT64:
      out->val_int64 = asInt(o, INT64_MIN, INT64_MAX, "QV_INT64");
      return;
    case QV_UINT64:
      out->val_uint64 = asUint(o, UINT64_MAX, "QV_UINT64");
      return;
    case QV_FLOAT32:
      if (!readFloat32(o, &out->val_float32)) fail("QV_FLOAT32: not a number a float holds exactly");
      return;
    case QV_FLOAT64:
      if (!readFloat64(o, &out->val_float64)) fail("QV_FLOAT64: not a number a double holds exactly");
      return;
    default:
      break;
  }
  if (o.type == msgpack::type::NIL) return;  // null pointer
  switch (type) {
    case QV_CHAR_PTR: {
      std::string s = asStr(o, "QV_CHAR_PTR");
      out->ptr_char = qv_string_dup(s.c_str());
      if (out->ptr_char == nullptr) fail("out of memory");
      return;
    }
    case QV_BINARY_PTR:
    case QV_SBS_PTR: {
      if (o.type != msgpack::type::BIN) fail("binary value not bin");
      out->ptr_binary = qv_binary_new(o.via.bin.ptr, o.via.bin.size);
      if (out->ptr_binary == nullptr) fail("out of memory");
      return;
    }
    case QV_RSRC_HANDLE_PTR: {
      qv_resource_handle_t h = asHandle(o);
      out->ptr_rsrc_handle = qv_handle_dup(&h);
      if (out->ptr_rsrc_handle == nullptr) fail("out of memory");
      return;
    }
    case QV_SD_PTR: {
      const auto& a = asArray(o, "QV_SD_PTR");
      qv::SdPtr sd(qv_sd_new(a.size));
      if (!sd) fail("out of memory");
      for (uint32_t i = 0; i < a.size; ++i) {
        qv::Value e = decodeTyped(a.ptr[i], depth + 1);
        sd->elements[i].data_type = e.type();
        sd->elements[i].value = e.release();
      }
      out->ptr_sd = sd.release();
      return;
    }
    default: {
      const auto& a = asArray(o, "array value");
      qv_data_type_t et = qv_array_element_type(type);
      qv_value_t whole;
      whole.ptr_array = qv_array_new(a.size);
      if (whole.ptr_array == nullptr) fail("out of memory");
      qv::Value guard(type, whole);  // frees the elements decoded so far
      for (uint32_t i = 0; i < a.size; ++i)
        decodePayloadValue(a.ptr[i], et, depth + 1, &guard.raw().ptr_array->elements[i]);
      *out = guard.release();
      return;
    }
  }
}

ErrorInfo decodeError(const msgpack::object& o) {
  const auto& a = asArrayN(o, 4, "error");
  ErrorInfo e;
  e.errnum = asI32(a.ptr[0], "errnum");
  e.ffdc = asStr(a.ptr[1], "ffdc id");
  e.msg = asStr(a.ptr[2], "error message");
  const auto& args = asArray(a.ptr[3], "error args");
  for (uint32_t i = 0; i < args.size; ++i) e.args.push_back(asStr(args.ptr[i], "error arg"));
  return e;
}

std::vector<Attr> decodeAttrs(const msgpack::object& o) {
  const auto& a = asArray(o, "attrs");
  std::vector<Attr> out;
  out.reserve(a.size);
  for (uint32_t i = 0; i < a.size; ++i) {
    const auto& t = asArrayN(a.ptr[i], 3, "attr");
    Attr at;
    at.name = asStr(t.ptr[0], "attr name");
    at.id = asI32(t.ptr[1], "attr id");
    at.value = decodeTyped(t.ptr[2], 0);
    out.push_back(std::move(at));
  }
  return out;
}

std::vector<AttrDef> decodeAttrDefs(const msgpack::object& o) {
  const auto& a = asArray(o, "attr defs");
  std::vector<AttrDef> out;
  for (uint32_t i = 0; i < a.size; ++i) {
    const auto& t = asArrayN(a.ptr[i], 5, "attr def");
    AttrDef d;
    d.name = asStr(t.ptr[0], "attr def name");
    d.id = asI32(t.ptr[1], "attr def id");
    d.type = asType(t.ptr[2]);
    d.kind = asU32(t.ptr[3], "attr def kind");
    d.properties = asU32(t.ptr[4], "attr def properties");
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<ActionDef> decodeActionDefs(const msgpack::object& o) {
  const auto& a = asArray(o, "action defs");
  std::vector<ActionDef> out;
  for (uint32_t i = 0; i < a.size; ++i) {
    const auto& t = asArrayN(a.ptr[i], 2, "action def");
    out.push_back({asStr(t.ptr[0], "action name"), asU32(t.ptr[1], "action kind")});
  }
  return out;
}

std::vector<qv_resource_handle_t> decodeHandles(const msgpack::object& o) {
  const auto& a = asArray(o, "handles");
  std::vector<qv_resource_handle_t> out;
  out.reserve(a.size);
  for (uint32_t i = 0; i < a.size; ++i) out.push_back(asHandle(a.ptr[i]));
  return out;
}

std::vector<std::string> decodeStrings(const msgpack::object& o, const char* what) {
  const auto& a = asArray(o, what);
  std::vector<std::string> out;
  out.reserve(a.size);
  for (uint32_t i = 0; i < a.size; ++i) out.push_back(asStr(a.ptr[i], what));
  return out;
}

qv::Value decodeSdOrNone(const msgpack::object& o) {
  qv::Value v = decodeTyped(o, 0);
  if (v.type() != QV_SD_PTR && v.type() != QV_NONE) fail("data is not structured data");
  return v;
}

const msgpack::object_map& asMap(const msgpack::object& o, const char* what) {
  if (o.type != msgpack::type::MAP) fail(std::string(what) + ": not a map");
  return o.via.map;
}

Item decodeItem(const msgpack::object& o) {
  Item it;
  const auto& m = asMap(o, "item");
  for (uint32_t i = 0; i < m.size; ++i) {
    const auto& v = m.ptr[i].val;
    switch (asU32(m.ptr[i].key, "item key")) {
      case iError:
        it.error = decodeError(v);
        break;
      case iHandle:
        it.handle = asHandle(v);
        it.has_handle = true;
        break;
      case iAttrId:
        it.attr_id = asI32(v, "attr id");
        break;
      case iCls:
        it.cls = asStr(v, "class");
        break;
      case iNodeName:
        it.node_name = asStr(v, "node name");
        break;
      case iHandles:
        it.handles = decodeHandles(v);
        break;
      case iAttrs:
        it.attrs = decodeAttrs(v);
        break;
      case iData: {
        const auto& a = asArray(v, "data");
        for (uint32_t j = 0; j < a.size; ++j) it.data.push_back(decodeSdOrNone(a.ptr[j]));
        break;
      }
      case iAclType:
        it.acl_type = asU32(v, "acl type");
        break;
      case iAclFlags:
        it.acl_flags = asU32(v, "acl flags");
        break;
      case iAcl:
        it.acl = asBin(v, "acl");
        it.has_acl = true;
        break;
      case iAttrDefs:
        it.attr_defs = decodeAttrDefs(v);
        break;
      case iActionDefs:
        it.action_defs = decodeActionDefs(v);
        break;
      default:
        fail("unknown item key");
    }
  }
  return it;
}

void decodeMessage(const msgpack::object& o, Message* msg) {
  const auto& m = asMap(o, "message");
  bool has_kind = false;
  for (uint32_t i = 0; i < m.size; ++i) {
    const auto& v = m.ptr[i].val;
    switch (asU32(m.ptr[i].key, "message key")) {
      case kKind: {
        uint32_t k = asU32(v, "kind");
        if (k < static_cast<uint32_t>(Kind::Hello) || k > static_cast<uint32_t>(Kind::Proof))
          fail("unknown message kind");
        msg->kind = static_cast<Kind>(k);
        has_kind = true;
        break;
      }
      case kId:
        msg->id = asUint(v, UINT64_MAX, "id");
        break;
      case kOp:
        msg->op = asU32(v, "op");
        break;
      case kFlags:
        msg->flags = asU32(v, "flags");
        break;
      case kCls:
        msg->cls = asStr(v, "class");
        break;
      case kSelect:
        msg->select = asStr(v, "select");
        msg->has_select = true;
        break;
      case kAction:
        msg->action = asStr(v, "action");
        break;
      case kName:
        msg->name = asStr(v, "name");
        break;
      case kNames:
        msg->names = decodeStrings(v, "names");
        break;
      case kHandles:
        msg->handles = decodeHandles(v);
        break;
      case kAttrs:
        msg->attrs = decodeAttrs(v);
        break;
      case kIds: {
        const auto& a = asArray(v, "ids");
        for (uint32_t j = 0; j < a.size; ++j) msg->ids.push_back(asI32(a.ptr[j], "id"));
        break;
      }
      case kMonitoring: {
        const auto& a = asArray(v, "monitoring");
        for (uint32_t j = 0; j < a.size; ++j) {
          const auto& p = asArrayN(a.ptr[j], 2, "monitoring entry");
          msg->monitoring.emplace_back(asI32(p.ptr[0], "attr id"), asU32(p.ptr[1], "interval"));
        }
        break;
      }
      case kData:
        msg->data = decodeSdOrNone(v);
        break;
      case kAclType:
        msg->acl_type = asU32(v, "acl type");
        break;
      case kAclFlags:
        msg->acl_flags = asU32(v, "acl flags");
        break;
      case kAcl:
        msg->acl = asBin(v, "acl");
        break;
      case kNodeId:
        msg->node_id = asUint(v, UINT64_MAX, "node id");
        break;
      case kCluster:
        msg->cluster = asStr(v, "cluster");
        break;
      case kClasses: {
        const auto& a = asArray(v, "classes");
        for (uint32_t j = 0; j < a.size; ++j) {
          const auto& c = asArrayN(a.ptr[j], 3, "class def");
          ClassDef d;
          d.name = asStr(c.ptr[0], "class name");
          d.attrs = decodeAttrDefs(c.ptr[1]);
          d.actions = decodeActionDefs(c.ptr[2]);
          msg->classes.push_back(std::move(d));
        }
        break;
      }
      case kItems: {
        const auto& a = asArray(v, "items");
        msg->items.reserve(a.size);
        for (uint32_t j = 0; j < a.size; ++j) msg->items.push_back(decodeItem(a.ptr[j]));
        break;
      }
      case kError:
        msg->error = decodeError(v);
        break;
      default:
        fail("unknown message key");
    }
  }
  if (!has_kind) fail("message without kind");
}

}  // namespace

std::string encodePayload(const Message& msg) {
  msgpack::sbuffer buf;
  Packer pk(buf);
  packMessage(pk, msg);
  return std::string(buf.data(), buf.size());
}

std::string encodeFrame(const Message& msg) {
  msgpack::sbuffer buf;
  buf.write("\0\0\0\0", 4);
  Packer pk(buf);
  packMessage(pk, msg);
  size_t n = buf.size() - 4;
  if (n > kMaxFrame) return std::string();
  char* p = buf.data();
  p[0] = static_cast<char>((n >> 24) & 0xff);
  p[1] = static_cast<char>((n >> 16) & 0xff);
  p[2] = static_cast<char>((n >> 8) & 0xff);
  p[3] = static_cast<char>(n & 0xff);
  return std::string(buf.data(), buf.size());
}

bool decodePayload(const char* data, size_t len, Message* msg, std::string* why) {
  *msg = Message();
  if (len > kMaxFrame) {
    *why = "payload over the frame limit";
    return false;
  }
  // Every element takes at least one byte, so no honest count exceeds len;
  // the limits keep a forged count from reserving memory it cannot fill.
  size_t count_limit = len;
  msgpack::unpack_limit limit(count_limit, count_limit, len, len, 0, 2 * QV_MAX_NESTING + 12);
  try {
    size_t off = 0;
    msgpack::object_handle oh = msgpack::unpack(data, len, off, nullptr, nullptr, limit);
    if (off != len) {
      *why = "bytes after the payload";
      return false;
    }
    decodeMessage(oh.get(), msg);
    return true;
  } catch (const Bad& e) {
    *why = e.what();
  } catch (const std::exception& e) {
    *why = std::string("msgpack: ") + e.what();
  }
  return false;
}

FrameReader::Status FrameReader::next(std::string* payload, std::string* why) {
  if (buf_.size() - pos_ < 4) return Status::NeedMore;
  const auto* p = reinterpret_cast<const unsigned char*>(buf_.data() + pos_);
  uint32_t n = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  if (n > kMaxFrame) {
    *why = "frame of " + std::to_string(n) + " bytes is over the 16 MiB limit";
    return Status::Bad;
  }
  if (buf_.size() - pos_ - 4 < n) return Status::NeedMore;
  payload->assign(buf_.data() + pos_ + 4, n);
  pos_ += 4 + n;
  // Compact once the consumed prefix dominates, so the buffer stays bounded.
  if (pos_ > 65536 && pos_ * 2 > buf_.size()) {
    buf_.erase(0, pos_);
    pos_ = 0;
  } else if (pos_ == buf_.size()) {
    // An empty reader keeps no big buffer: idle connections stay small.
    if (buf_.capacity() > 65536)
      std::string().swap(buf_);
    else
      buf_.clear();
    pos_ = 0;
  }
  return Status::Frame;
}

const char* kindName(Kind k) {
  switch (k) {
    case Kind::Hello:
      return "Hello";
    case Kind::HelloOk:
      return "HelloOk";
    case Kind::Register:
      return "Register";
    case Kind::Request:
      return "Request";
    case Kind::Response:
      return "Response";
    case Kind::Event:
      return "Event";
    case Kind::Refused:
      return "Refused";
    case Kind::Challenge:
      return "Challenge";
    case Kind::Proof:
      return "Proof";
  }
  return "?";
}

const char* opName(uint32_t op) {
  static const char* const names[] = {"?",
                                      "Enumerate",
                                      "QueryP",
                                      "QueryD",
                                      "QueryPHandle",
                                      "QueryDHandle",
                                      "QueryClassP",
                                      "QueryClassD",
                                      "Define",
                                      "Undefine",
                                      "Validate",
                                      "SetAttrs",
                                      "SetClassAttrs",
                                      "ClassAction",
                                      "ResAction",
                                      "QdefActions",
                                      "QdefAttrs",
                                      "GetAcl",
                                      "SetAcl",
                                      "GetAclSelect",
                                      "SetAclHandle",
                                      "Refresh",
                                      "Subscribe",
                                      "Unsubscribe",
                                      "Ping"};
  return op < sizeof(names) / sizeof(names[0]) ? names[op] : "?";
}

}  // namespace tolv::wire
