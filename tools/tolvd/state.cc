// Class look-ups and small helpers of tolvd's state.
// Thread-safety: callers hold State::mutex.
#include "state.h"

namespace tolvd {

using tolv::wire::ActionDef;
using tolv::wire::AttrDef;

// Names are matched within one kind, so the same name under another kind is not returned. The
// pointer goes into attrs and dangles once that vector is changed.
const AttrDef* ClassInfo::findAttr(const std::string& n, uint32_t kind) const {
  for (const auto& a : attrs)
    if (a.kind == kind && a.name == n) return &a;
  return nullptr;
}

// When several kinds share the name, the entry that comes first in attrs wins.
const AttrDef* ClassInfo::findAttrAnyKind(const std::string& n) const {
  for (const auto& a : attrs)
    if (a.name == n) return &a;
  return nullptr;
}

const AttrDef* ClassInfo::findAttrId(int32_t id, uint32_t kind) const {
  for (const auto& a : attrs)
    if (a.kind == kind && a.id == id) return &a;
  return nullptr;
}

const ActionDef* ClassInfo::findAction(const std::string& n) const {
  for (const auto& a : actions)
    if (a.name == n) return &a;
  return nullptr;
}

Resource* ClassInfo::findResource(const qv_resource_handle_t& h) {
  for (auto& r : resources)
    if (qv_handle_equal(&r.handle, &h)) return &r;
  return nullptr;
}

bool State::add(std::unique_ptr<ClassInfo> c, std::string* why) {
  // Both clash checks come before either map is written, so a false return leaves the state as it
  // was; c is then destroyed with its class.
  if (classes.count(c->name) != 0) {
    *why = "class " + c->name + " is defined twice";
    return false;
  }
  c->class_id = qv_class_id_of(c->name.c_str());
  auto other = by_id.find(c->class_id);
  if (other != by_id.end()) {
    *why = "class " + c->name + " has the same class identifier as " + other->second->name;
    return false;
  }
  // Taken before the move below leaves c null. The raw pointer stays good because classes owns the
  // heap object, so an entry must leave both maps together.
  by_id[c->class_id] = c.get();
  classes[c->name] = std::move(c);
  return true;
}

std::string handleText(const qv_resource_handle_t& h) {
  char buf[QV_HANDLE_TEXT_SIZE];
  qv_handle_to_text(&h, buf);
  return buf;
}

tolv::wire::ErrorInfo makeError(int32_t errnum, const std::string& msg) {
  tolv::wire::ErrorInfo e;
  e.errnum = errnum;
  e.msg = msg;
  return e;
}

}  // namespace tolvd
