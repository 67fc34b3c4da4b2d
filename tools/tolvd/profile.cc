// tolvd's JSON profile.
// Thread-safety: start-up only.
#include "profile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "json_values.h"
#include "lv.h"

namespace tolvd {

using tolv::json::Json;
using tolv::wire::AttrDef;

// Turns a JSON text into State: node ID, cluster name, and classes with their attributes, actions,
// ACLs and resources. loadProfile reads the file and passes its text to loadProfileText, which
// parses it and handles the top-level keys in a fixed order, node_id before classes because
// resource handles carry the node ID. parseClass builds one class with the other parse helpers,
// and the first fault returns false through all callers. Nothing is rolled back then: the defaults
// and the classes added before the fault stay in State.
constexpr int kMaxNesting = 64;

uint64_t defaultNodeId() {
  // The buffer is zeroed and gethostname gets one byte less than its size, so the loop below finds
  // a terminating NUL even when the name is cut short.
  char host[256] = {0};
  gethostname(host, sizeof(host) - 1);
  uint64_t h = 1469598103934665603ull;
  for (const char* p = host; *p; ++p) {
    // Without the cast, a byte above 0x7f could be sign-extended and flip the upper bits of h, and
    // the ID would depend on whether char is signed.
    h ^= static_cast<unsigned char>(*p);
    h *= 1099511628211ull;
  }
  return h | 0x8000000000000000ull;
}

namespace {

// Deepest nesting of arrays and objects in JSON text. Brackets inside
// strings do not count (a backslash escapes the next character, as for the
// parser), so up to the parser's first error both read the same structure.
int nestingDepth(const std::string& text) {
  // For {"a":[1,{"b":2}]} depth goes 1, 2, 3 and back to 0, so deepest ends at 3. Surplus closing
  // brackets take depth below 0, but the parser stops at the first of them anyway.
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (in_string) {
      if (ch == '\\') {
        // Skipping the escaped character keeps \" from ending the string, while in \\" the second
        // backslash is skipped and the quote does end it.
        ++i;
      } else if (ch == '"') {
        in_string = false;
      }
    } else if (ch == '"') {
      in_string = true;
    } else if (ch == '{' || ch == '[') {
      deepest = std::max(deepest, ++depth);
    } else if (ch == '}' || ch == ']') {
      --depth;
    }
  }
  return deepest;
}

bool parseAcl(const Json& j, Acl* acl, std::string* why) {
  // {"data": "<hex>", "flags": N}; a bare string is the hex data.
  std::string hex;
  if (j.is_string()) {
    hex = j.get<std::string>();
  } else if (j.is_object()) {
    if (j.contains("data")) {
      if (!j["data"].is_string()) {
        *why = "ACL data must be a hex string";
        return false;
      }
      hex = j["data"].get<std::string>();
    }
    if (j.contains("flags")) {
      // Negative numbers and fractions are not number_unsigned, and the comparison is made in 64
      // bits before narrowing, so 4294967296 is refused instead of becoming 0.
      if (!j["flags"].is_number_unsigned() || j["flags"].get<uint64_t>() > UINT32_MAX) {
        *why = "ACL flags must be an unsigned 32-bit number";
        return false;
      }
      acl->flags = j["flags"].get<uint32_t>();
    }
  } else {
    *why = "an ACL is a hex string or {\"data\": hex, \"flags\": n}";
    return false;
  }
  if (!tolv::json::fromHex(hex, &acl->data)) {
    *why = "ACL data is not hex";
    return false;
  }
  // Data bytes or nonzero flags are each enough; an ACL with neither counts as absent although the
  // call succeeds.
  acl->present = !acl->data.empty() || acl->flags != 0;
  return true;
}

bool parseAttrs(const Json& j, uint32_t kind, ClassInfo* c, std::string* why) {
  if (!j.is_object()) {
    *why = "attribute definitions must be an object of NAME: \"QV_TYPE\"";
    return false;
  }
  // IDs restart at 0 in each call, so they are numbered per kind and not per class: three
  // persistent attributes and one dynamic get 0, 1, 2 and 0.
  int32_t id = 0;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (!it.value().is_string()) {
      *why = "type of attribute " + it.key() + " must be a \"QV_...\" name";
      return false;
    }
    qv_data_type_t t = qv_type_from_name(it.value().get<std::string>().c_str());
    if (t == QV_UNKNOWN) {
      *why = "attribute " + it.key() + ": unknown type " + it.value().dump();
      return false;
    }
    // parseClass passes the same ClassInfo for all four kinds, so a name used in an earlier group
    // is refused too. Values are stored by name alone and rely on this.
    if (c->findAttrAnyKind(it.key()) != nullptr) {
      *why = "attribute " + it.key() + " is defined twice";
      return false;
    }
    c->attrs.push_back(AttrDef{it.key(), id++, static_cast<uint32_t>(t), kind, 0});
  }
  return true;
}

bool parseValues(const Json& j, const ClassInfo& c, bool class_level, std::map<std::string, qv::Value>* out,
                 std::string* why) {
  if (!j.is_object()) {
    *why = (class_level ? "class values of " : "each resource of ") + c.name + " must be an object";
    return false;
  }
  for (auto it = j.begin(); it != j.end(); ++it) {
    // A resource's ACL sits among its attribute values and is read by parseClass, so it is no
    // unknown attribute here. An attribute named "acl" therefore cannot get a value from the
    // profile.
    if (it.key() == "acl") continue;
    const AttrDef* d = class_level ? c.findAttr(it.key(), LV_ATTR_CLASS_PERSISTENT)
                                   : c.findAttr(it.key(), LV_ATTR_PERSISTENT);
    // The persistent kind is tried first, then the dynamic one of the same level; a class
    // attribute is thus unknown inside a resource, and a resource attribute inside class_values.
    if (d == nullptr) d = c.findAttr(it.key(), class_level ? LV_ATTR_CLASS_DYNAMIC : LV_ATTR_DYNAMIC);
    if (d == nullptr) {
      *why = "class " + c.name + " has no attribute " + it.key();
      return false;
    }
    qv::Value v;
    if (!tolv::json::toValue(it.value(), static_cast<qv_data_type_t>(d->type), &v, why)) {
      *why = c.name + "." + it.key() + ": " + *why;
      return false;
    }
    (*out)[it.key()] = std::move(v);
  }
  return true;
}

bool parseAction(const std::string& name, const Json& j, ClassInfo* c, std::string* why) {
  ProfileAction a;
  a.def.name = name;
  a.def.kind = LV_ACTION_KIND_CLASS;
  if (!j.is_object()) {
    *why = "action " + name + " must be an object";
    return false;
  }
  // Only a JSON true selects the resource kind; a missing key or another value leaves the class
  // kind.
  if (j.contains("resource") && j["resource"].is_boolean() && j["resource"].get<bool>())
    a.def.kind = LV_ACTION_KIND_RESOURCE;
  // Checked before the loops below, because it.key() is valid only when iterating an object.
  for (const char* part : {"in", "out", "reply"}) {
    if (j.contains(part) && !j[part].is_object()) {
      *why = "action " + name + ": " + part + " must be an object of NAME: value";
      return false;
    }
  }
  if (j.contains("out")) {
    for (auto it = j["out"].begin(); it != j["out"].end(); ++it) {
      qv_data_type_t t =
          it.value().is_string() ? qv_type_from_name(it.value().get<std::string>().c_str()) : QV_UNKNOWN;
      if (t == QV_UNKNOWN) {
        *why = "action " + name + ": output " + it.key() + " needs a \"QV_...\" type";
        return false;
      }
      a.out.emplace_back(it.key(), t);
    }
  }
  if (j.contains("in")) {
    for (auto it = j["in"].begin(); it != j["in"].end(); ++it) {
      qv_data_type_t t =
          it.value().is_string() ? qv_type_from_name(it.value().get<std::string>().c_str()) : QV_UNKNOWN;
      if (t == QV_UNKNOWN) {
        *why = "action " + name + ": input " + it.key() + " needs a \"QV_...\" type";
        return false;
      }
      a.def.in.push_back({it.key(), static_cast<uint32_t>(t)});
    }
  }
  for (const auto& [n, t] : a.out) a.def.out.push_back({n, static_cast<uint32_t>(t)});
  if (j.contains("reply")) {
    for (auto it = j["reply"].begin(); it != j["reply"].end(); ++it) {
      // Reply values are converted to the type declared under "out", so the outputs must be parsed
      // first. QV_UNKNOWN can stand for "not found" because no output of that type gets into
      // a.out.
      qv_data_type_t t = QV_UNKNOWN;
      for (const auto& [n, ty] : a.out)
        if (n == it.key()) t = ty;
      if (t == QV_UNKNOWN) {
        *why = "action " + name + ": reply " + it.key() + " is not one of its outputs";
        return false;
      }
      qv::Value v;
      if (!tolv::json::toValue(it.value(), t, &v, why)) return false;
      a.reply[it.key()] = std::move(v);
    }
  }
  // The definition is copied before a is moved from on the next line; in the other order an
  // emptied definition would be listed.
  c->actions.push_back(a.def);
  c->profile_actions[name] = std::move(a);
  return true;
}

bool parseClass(const std::string& name, const Json& j, State* st, std::string* why) REQUIRES(st->mutex) {
  auto c = std::make_unique<ClassInfo>();
  c->name = name;
  c->from_profile = true;
  if (!j.is_object()) {
    *why = "class " + name + " must be an object";
    return false;
  }
  static const std::pair<const char*, uint32_t> kinds[] = {{"persistent", LV_ATTR_PERSISTENT},
                                                           {"dynamic", LV_ATTR_DYNAMIC},
                                                           {"class_persistent", LV_ATTR_CLASS_PERSISTENT},
                                                           {"class_dynamic", LV_ATTR_CLASS_DYNAMIC}};
  for (const auto& [key, kind] : kinds) {
    if (j.contains(key) && !parseAttrs(j[key], kind, c.get(), why)) return false;
  }
  if (j.contains("actions")) {
    if (!j["actions"].is_object()) {
      *why = "actions of " + name + " must be an object of NAME: {...}";
      return false;
    }
    for (auto it = j["actions"].begin(); it != j["actions"].end(); ++it)
      if (!parseAction(it.key(), it.value(), c.get(), why)) return false;
  }
  if (j.contains("scopes")) {
    // Session scopes that see the class (1 local, 2 the peer domain's).
    if (!j["scopes"].is_array()) {
      *why = "scopes of " + name + " must be an array of 1 and 2";
      return false;
    }
    for (const auto& sc : j["scopes"]) {
      if (!sc.is_number_unsigned() || sc.get<uint64_t>() < 1 || sc.get<uint64_t>() > 2) {
        *why = "scopes of " + name + " must be an array of 1 and 2";
        return false;
      }
      // A bit mask indexed by scope number: [1, 2] sets bits 1 and 2 (value 6), and repeating a
      // scope changes nothing. The range check above also bounds the shift.
      c->scopes |= 1u << sc.get<uint32_t>();
    }
  }
  if (j.contains("acls")) {
    const Json& a = j["acls"];
    if (!a.is_object()) {
      *why = "acls of " + name + " must be an object";
      return false;
    }
    if (a.contains("class") && !parseAcl(a["class"], &c->class_acl, why)) return false;
    if (a.contains("resource_initial") && !parseAcl(a["resource_initial"], &c->initial_acl, why))
      return false;
    if (a.contains("resource_shared") && !parseAcl(a["resource_shared"], &c->shared_acl, why)) return false;
  }
  if (j.contains("class_values") && !parseValues(j["class_values"], *c, true, &c->class_values, why))
    return false;
  std::string add_why;
  // Taken before the move, which leaves c null. The resources below are filled in through raw, so
  // State must keep the object alive at the same address.
  ClassInfo* raw = c.get();
  // The class is added before its resources because their handles need class_id, which nothing in
  // this function sets.
  if (!st->add(std::move(c), why)) return false;
  if (j.contains("resources")) {
    if (!j["resources"].is_array()) {
      *why = "resources of " + name + " must be an array";
      return false;
    }
    for (const auto& r : j["resources"]) {
      Resource res;
      // The serial is advanced for each resource, so handles of one class differ even when their
      // values are equal.
      qv_make_handle(&res.handle, raw->class_id, st->node_id, raw->next_serial++, 0);
      if (!parseValues(r, *raw, false, &res.values, why)) return false;
      if (r.contains("acl")) {
        if (!parseAcl(r["acl"], &res.acl, why)) return false;
      } else {
        // Without its own "acl" a resource gets a copy of resource_initial, which is why "acls" is
        // read before "resources".
        res.acl = raw->initial_acl;
      }
      res.has_acl = true;
      raw->resources.push_back(std::move(res));
    }
  }
  return true;
}

}  // namespace

bool loadProfile(const std::string& path, State* st, std::string* why) {
  // Set before the empty-path return, so that running without a profile still leaves a usable ID
  // and cluster name.
  st->node_id = defaultNodeId();
  st->cluster = "IW";
  if (path.empty()) return true;
  std::ifstream in(path);
  if (!in) {
    *why = "cannot read profile " + path;
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  if (!loadProfileText(ss.str(), st, why)) {
    *why = "profile " + path + ": " + *why;
    return false;
  }
  return true;
}

bool loadProfileText(const std::string& text, State* st, std::string* why) {
  st->node_id = defaultNodeId();
  st->cluster = "IW";
  // Nested values are converted and printed recursively; a profile is a few
  // kilobytes, so deeper nesting than any real one is refused before parsing.
  if (nestingDepth(text) > kMaxNesting) {
    *why = "nested too deeply";
    return false;
  }
  // The false turns parser exceptions off: bad syntax gives a discarded value, reported below like
  // any other fault.
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    *why = "not a JSON object";
    return false;
  }
  if (j.contains("node_id")) {
    const Json& n = j["node_id"];
    if (n.is_number_unsigned()) {
      st->node_id = n.get<uint64_t>();
    } else if (n.is_string()) {
      std::string s = n.get<std::string>();
      char* end = nullptr;
      // strtoull sets errno on overflow but never clears it, so an older error would otherwise
      // refuse a good number.
      errno = 0;
      // Base 0 follows the prefix: "0x1f" is 31, "010" is octal 8. The end check refuses trailing
      // text, as in "12x".
      unsigned long long v = strtoull(s.c_str(), &end, 0);
      if (s.empty() || *end != '\0' || errno != 0) {
        *why = "node_id " + s + " is not a number";
        return false;
      }
      st->node_id = v;
    } else {
      *why = "node_id must be a number or a \"0x...\" text";
      return false;
    }
  }
  if (j.contains("cluster")) {
    if (!j["cluster"].is_string() || j["cluster"].get<std::string>().empty()) {
      *why = "cluster must be a non-empty string";
      return false;
    }
    st->cluster = j["cluster"].get<std::string>();
  }
  if (j.contains("classes")) {
    const Json& cs = j["classes"];
    if (!cs.is_object()) {
      *why = "classes must be an object";
      return false;
    }
    for (auto it = cs.begin(); it != cs.end(); ++it)
      if (!parseClass(it.key(), it.value(), st, why)) return false;
  }
  if (j.contains("rm_classes")) {
    // Classes that resource managers serve: known from the start, so that a
    // request before the manager registers gets "not available".
    if (!j["rm_classes"].is_array()) {
      *why = "rm_classes must be an array of class names";
      return false;
    }
    for (const auto& n : j["rm_classes"]) {
      if (!n.is_string()) {
        *why = "rm_classes must be an array of class names";
        return false;
      }
      // from_profile is not set here, unlike in parseClass: Server::managerOf returns no manager
      // for classes that have it set.
      auto c = std::make_unique<ClassInfo>();
      c->name = n.get<std::string>();
      if (!st->add(std::move(c), why)) return false;
    }
  }
  return true;
}

}  // namespace tolvd
