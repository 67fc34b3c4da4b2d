// msgpack encoding of wire messages: a message and each of its items as a
// map of the fields that are set.
// Thread-safety: pure functions.
#define MSGPACK_NO_BOOST 1
#include <msgpack.hpp>

#include "codec_internal.h"

namespace tolv::wire::codec {

namespace {

// The reader takes these four parts by position: number, FFDC id, message, arguments. The short
// decoder refuses any count but 4, so a new part has to be added on both sides at once.
void packError(Packer& pk, const ErrorInfo& e) {
  pk.pack_array(4);
  pk.pack_int32(e.errnum);
  packStr(pk, e.ffdc);
  packStr(pk, e.msg);
  pk.pack_array(static_cast<uint32_t>(e.args.size()));
  for (const auto& a : e.args) packStr(pk, a);
}

// Each attribute is a triple of name, id and typed value. The value goes through packTyped, which
// puts the type code ahead of the payload, so a reader can decode it without knowing the
// attribute.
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

void packArgDefs(Packer& pk, const std::vector<ActionArgDef>& args) {
  pk.pack_array(static_cast<uint32_t>(args.size()));
  for (const auto& a : args) {
    pk.pack_array(2);
    packStr(pk, a.name);
    pk.pack_uint32(a.type);
  }
}

void packActionDefs(Packer& pk, const std::vector<ActionDef>& defs) {
  pk.pack_array(static_cast<uint32_t>(defs.size()));
  for (const auto& d : defs) {
    // Argument lists go together or not at all, so the reader can tell the two forms apart by the
    // count. An action with one input and no output takes 4 parts, the last an empty array; one
    // with neither takes 2 and ends after its kind.
    const bool withArgs = !d.in.empty() || !d.out.empty();
    pk.pack_array(withArgs ? 4 : 2);
    packStr(pk, d.name);
    pk.pack_uint32(d.kind);
    if (!withArgs) continue;
    packArgDefs(pk, d.in);
    packArgDefs(pk, d.out);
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
    // An unset field must be skipped in both passes, or the count and the map body would disagree.
    if (!present) return;
    if (counting_) {
      ++count_;
      return;
    }
    pk_.pack_uint32(key);
    // The callback has to emit exactly one msgpack object, since the map header counts pairs of
    // one key and one value. An array with its elements is one such object.
    write();
  }
  // Starts true so that the first run over the fields only counts. The caller writes the map
  // header from count_, clears this flag and runs the same fields again to write them.
  bool counting_ = true;
  uint32_t count_ = 0;

 private:
  Packer& pk_;
};

// Any one part makes the error worth sending, so an error with number 0 but a message text is
// still written.
bool errorSet(const ErrorInfo& e) {
  return e.errnum != 0 || !e.msg.empty() || !e.ffdc.empty() || !e.args.empty();
}

void packItem(Packer& pk, const Item& it) {
  auto fields = [&](MapWriter& w) {
    w.field(errorSet(it.error), iError, [&] { packError(pk, it.error); });
    w.field(it.has_handle, iHandle, [&] { packHandle(pk, it.handle); });
    // Here -1 means no attribute, so id 0 is a real value and is written.
    w.field(it.attr_id != -1, iAttrId, [&] { pk.pack_int32(it.attr_id); });
    w.field(!it.cls.empty(), iCls, [&] { packStr(pk, it.cls); });
    w.field(!it.node_name.empty(), iNodeName, [&] { packStr(pk, it.node_name); });
    w.field(!it.handles.empty(), iHandles, [&] { packHandles(pk, it.handles); });
    w.field(!it.attrs.empty(), iAttrs, [&] { packAttrs(pk, it.attrs); });
    w.field(!it.data.empty(), iData, [&] { packValues(pk, it.data); });
    w.field(it.acl_type != 0, iAclType, [&] { pk.pack_uint32(it.acl_type); });
    w.field(it.acl_flags != 0, iAclFlags, [&] { pk.pack_uint32(it.acl_flags); });
    // The flag decides, not the content: an ACL that is present but empty goes out as a binary of
    // length 0, which differs from no ACL field.
    w.field(it.has_acl, iAcl, [&] {
      pk.pack_bin(static_cast<uint32_t>(it.acl.size()));
      pk.pack_bin_body(it.acl.data(), static_cast<uint32_t>(it.acl.size()));
    });
    w.field(!it.attr_defs.empty(), iAttrDefs, [&] { packAttrDefs(pk, it.attr_defs); });
    w.field(!it.action_defs.empty(), iActionDefs, [&] { packActionDefs(pk, it.action_defs); });
  };
  MapWriter w(pk);
  fields(w);
  // The header must come between the two passes. With only an error and a handle set, the first
  // pass leaves count_ at 2, the header announces 2 pairs, and the second pass writes just those.
  // The item must not change in between.
  pk.pack_map(w.count_);
  w.counting_ = false;
  fields(w);
}

}  // namespace

void packMessage(Packer& pk, const Message& m) {
  auto fields = [&](MapWriter& w) {
    // Written unconditionally, because the short decoder rejects a message in which it has seen no
    // kind.
    w.field(true, kKind, [&] { pk.pack_uint32(static_cast<uint32_t>(m.kind)); });
    w.field(m.id != 0, kId, [&] { pk.pack_uint64(m.id); });
    w.field(m.op != 0, kOp, [&] { pk.pack_uint32(m.op); });
    w.field(m.flags != 0, kFlags, [&] { pk.pack_uint32(m.flags); });
    w.field(!m.cls.empty(), kCls, [&] { packStr(pk, m.cls); });
    // An empty select text is still sent when has_select is true, so the reader can tell it from a
    // message without one.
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
    // Only QV_NONE counts as unset. A value of type QV_UNKNOWN is written, with nil as its
    // payload.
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
      // Each item is a map of its own, counted by a separate MapWriter inside packItem. An item
      // with nothing set becomes an empty map, so the number and positions of the items are kept.
      pk.pack_array(static_cast<uint32_t>(m.items.size()));
      for (const auto& it : m.items) packItem(pk, it);
    });
    w.field(errorSet(m.error), kError, [&] { packError(pk, m.error); });
    w.field(m.deadline_ms != 0, kDeadline, [&] { pk.pack_uint32(m.deadline_ms); });
  };
  MapWriter w(pk);
  fields(w);
  pk.pack_map(w.count_);
  w.counting_ = false;
  fields(w);
}

}  // namespace tolv::wire::codec
