// Checked decoding of wire messages: every key, count and type is checked
// and anything else refused.
// Thread-safety: pure functions.
#define MSGPACK_NO_BOOST 1
#include <msgpack.hpp>

#include "codec_internal.h"

namespace tolv::wire::codec {

namespace {

ErrorInfo decodeError(const msgpack::object& o) {
  // The four positions are the wire format itself: errnum, ffdc id, message, args. Changing their
  // order or number breaks decoding of what peers send.
  const auto& a = asArrayN(o, 4, "error");
  ErrorInfo e;
  e.errnum = asI32(a.ptr[0], "errnum");
  e.ffdc = asStr(a.ptr[1], "ffdc id");
  e.msg = asStr(a.ptr[2], "error message");
  const auto& args = asArray(a.ptr[3], "error args");
  charge(size_t{args.size} * sizeof(std::string));
  for (uint32_t i = 0; i < args.size; ++i) e.args.push_back(asStr(args.ptr[i], "error arg"));
  return e;
}

std::vector<Attr> decodeAttrs(const msgpack::object& o) {
  const auto& a = asArray(o, "attrs");
  std::vector<Attr> out;
  // The charge comes before the reserve, so the entries are accounted for before memory is set
  // aside for them. The other list decoders that reserve keep the same order.
  charge(size_t{a.size} * sizeof(Attr));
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
  charge(size_t{a.size} * sizeof(AttrDef));
  std::vector<AttrDef> out;
  out.reserve(a.size);
  for (uint32_t i = 0; i < a.size; ++i) {
    // An entry has exactly five elements, without names or optional ones, so a new field would
    // need a second accepted length, as decodeActionDefs has.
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

std::vector<ActionArgDef> decodeArgDefs(const msgpack::object& o) {
  const auto& a = asArray(o, "action arg defs");
  charge(size_t{a.size} * sizeof(ActionArgDef));
  std::vector<ActionArgDef> out;
  out.reserve(a.size);
  for (uint32_t i = 0; i < a.size; ++i) {
    const auto& t = asArrayN(a.ptr[i], 2, "action arg def");
    ActionArgDef d;
    d.name = asStr(t.ptr[0], "action arg name");
    d.type = asType(t.ptr[1]);
    out.push_back(std::move(d));
  }
  return out;
}

// [name, kind] from older peers, [name, kind, in, out] from newer ones.
std::vector<ActionDef> decodeActionDefs(const msgpack::object& o) {
  const auto& a = asArray(o, "action defs");
  charge(size_t{a.size} * sizeof(ActionDef));
  std::vector<ActionDef> out;
  out.reserve(a.size);
  for (uint32_t i = 0; i < a.size; ++i) {
    const auto& t = asArray(a.ptr[i], "action def");
    // Three elements are refused, so in and out come together or not at all. With two, both lists
    // stay empty, and the result looks the same as an action declared with four elements and no
    // arguments.
    if (t.size != 2 && t.size != 4) fail("action def: 2 or 4 elements expected");
    ActionDef d;
    d.name = asStr(t.ptr[0], "action name");
    d.kind = asU32(t.ptr[1], "action kind");
    if (t.size == 4) {
      d.in = decodeArgDefs(t.ptr[2]);
      d.out = decodeArgDefs(t.ptr[3]);
    }
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<qv_resource_handle_t> decodeHandles(const msgpack::object& o) {
  const auto& a = asArray(o, "handles");
  charge(size_t{a.size} * sizeof(qv_resource_handle_t));
  std::vector<qv_resource_handle_t> out;
  out.reserve(a.size);
  for (uint32_t i = 0; i < a.size; ++i) out.push_back(asHandle(a.ptr[i]));
  return out;
}

std::vector<std::string> decodeStrings(const msgpack::object& o, const char* what) {
  const auto& a = asArray(o, what);
  // An empty string takes one byte on the wire but becomes a whole std::string, so the charge goes
  // by the size in memory and not by the size of the frame.
  charge(size_t{a.size} * sizeof(std::string));
  std::vector<std::string> out;
  out.reserve(a.size);
  for (uint32_t i = 0; i < a.size; ++i) out.push_back(asStr(a.ptr[i], what));
  return out;
}

qv::Value decodeSdOrNone(const msgpack::object& o) {
  qv::Value v = decodeTyped(o, 0);
  // decodeTyped can return values of other types, so the type is narrowed here. QV_NONE passes as
  // the way to say that there is no data.
  if (v.type() != QV_SD_PTR && v.type() != QV_NONE) fail("data is not structured data");
  return v;
}

const msgpack::object_map& asMap(const msgpack::object& o, const char* what) {
  // Relies on fail() not returning: reading via.map of an object of another type would take the
  // wrong member of the union. The reference returned points into o and lives no longer than o
  // does.
  if (o.type != msgpack::type::MAP) fail(std::string(what) + ": not a map");
  return o.via.map;
}

// Keys may come in any order, and a key that is absent leaves its field at the default. A repeated
// key replaces the earlier value, except iData, whose elements are added to those already there.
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
        // The flag tells a handle that was sent from one left at its default, which the value
        // alone may not show.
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
        charge(size_t{a.size} * sizeof(qv::Value));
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
        // Keeps an ACL that was sent empty apart from one that was not sent.
        it.has_acl = true;
        break;
      case iAttrDefs:
        it.attr_defs = decodeAttrDefs(v);
        break;
      case iActionDefs:
        it.action_defs = decodeActionDefs(v);
        break;
      default:
        // An unknown key refuses the whole message instead of being skipped, so a peer running
        // this code must learn a new key before anyone sends it one.
        fail("unknown item key");
    }
  }
  return it;
}

}  // namespace

// Fills *msg in place and resets nothing: fields whose key is absent keep what they held on entry,
// and a failure partway leaves the fields decoded so far.
void decodeMessage(const msgpack::object& o, Message* msg) {
  const auto& m = asMap(o, "message");
  bool has_kind = false;
  for (uint32_t i = 0; i < m.size; ++i) {
    const auto& v = m.ptr[i].val;
    switch (asU32(m.ptr[i].key, "message key")) {
      case kKind: {
        uint32_t k = asU32(v, "kind");
        // The range is checked before the cast, so no value outside it becomes a Kind. It relies
        // on Hello being the lowest and Proof the highest; a kind added after Proof is refused
        // until this bound moves.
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
        // An empty select string and no select at all would otherwise look alike.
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
        // ids, monitoring and classes are appended to the message, while names, handles and attrs
        // are replaced as whole lists.
        charge(size_t{a.size} * sizeof(int32_t));
        for (uint32_t j = 0; j < a.size; ++j) msg->ids.push_back(asI32(a.ptr[j], "id"));
        break;
      }
      case kMonitoring: {
        const auto& a = asArray(v, "monitoring");
        charge(size_t{a.size} * sizeof(std::pair<int32_t, uint32_t>));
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
        // Covers only the ClassDef objects themselves. The attribute and action lists inside each
        // class are charged by their own decoders as they are reached.
        charge(size_t{a.size} * sizeof(ClassDef));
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
        // An item may be an empty map, a single byte on the wire, and still becomes a full Item. A
        // list of 1000 such items is about 1000 bytes in the frame but 1000 times sizeof(Item) in
        // memory, so the count is charged before the reserve.
        charge(size_t{a.size} * sizeof(Item));
        msg->items.reserve(a.size);
        for (uint32_t j = 0; j < a.size; ++j) msg->items.push_back(decodeItem(a.ptr[j]));
        break;
      }
      case kError:
        msg->error = decodeError(v);
        break;
      case kDeadline:
        msg->deadline_ms = asU32(v, "deadline");
        break;
      default:
        fail("unknown message key");
    }
  }
  // Can only be checked after the loop, since the kind may be the last key. It is the one key
  // required here; whether the other fields suit the kind or the op is not looked at, so an absent
  // one goes unnoticed in this function.
  if (!has_kind) fail("message without kind");
}

}  // namespace tolv::wire::codec
