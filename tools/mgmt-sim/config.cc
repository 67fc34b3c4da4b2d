// Parsing of the mgmt-sim configuration: each key is read once, checked for
// type and range, and every key the document holds must be a known one, so
// that a misspelt fault is refused instead of silently ignored.
// Thread-safety: pure functions.
#include "config.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "json_values.h"

namespace mgmtsim {

using Json = nlohmann::json;

namespace {

// Turns JSON text into a SimConfig and stops at the first key that fails, with *why naming it.
// loadConfigFile reads the file and the environment and hands both to parseConfig, which seeds
// root and port, lets readTop take the top-level keys and readFaults the nested ones, and checks
// the root last. Objects with a fixed set of keys go through Obj, whose finish() must run after
// the last take(). All work is done on a local SimConfig, so the caller's *out changes only on
// success.
constexpr uint32_t kMaxDelayMs = 600000;  // ten minutes
constexpr uint32_t kMaxDelayCount = 1000000;
constexpr size_t kMaxNames = 1024;  // more than a node keeps in one grant record
constexpr uint64_t kMaxRequestThreads = 256;

// An object whose keys are taken one by one; finish() refuses what is left.
class Obj {
 public:
  Obj(const Json& j, std::string where) : j_(j), where_(std::move(where)) {}
  // Marks the key as known even when the document lacks it, and returns a pointer into the
  // document, or nullptr for a missing key. A key whose value is null is still found, so it
  // reaches the caller's type check and is refused there.
  const Json* take(const char* key) {
    seen_.insert(key);
    auto it = j_.find(key);
    return it == j_.end() ? nullptr : &*it;
  }
  std::string where(const char* key) const { return where_.empty() ? key : where_ + "." + key; }
  // Must be called after the last take(), since a key not yet taken counts as unknown. Keys that
  // are taken only for some actions are refused for the others by this same check.
  bool finish(std::string* why) const {
    for (auto it = j_.begin(); it != j_.end(); ++it) {
      if (!seen_.count(it.key())) {
        *why = "unknown key \"" + where(it.key().c_str()) + "\"";
        return false;
      }
    }
    return true;
  }

 private:
  // A reference, not a copy: the parsed document has to outlive this object and the pointers
  // take() hands out.
  const Json& j_;
  std::string where_;
  std::set<std::string> seen_;
};

bool readUint(const Json& v, const std::string& name, uint64_t max, uint64_t* out, std::string* why) {
  // The sign is looked at only for values not stored as unsigned, because an unsigned value above
  // the int64_t range could look negative when read as int64_t. A float such as 5.0 is no integer
  // here and is refused.
  if (!v.is_number_integer() || (!v.is_number_unsigned() && v.get<int64_t>() < 0)) {
    *why = name + " must be a non-negative integer";
    return false;
  }
  uint64_t x = v.get<uint64_t>();
  // Callers that narrow the result pass a max that fits their field, which is what keeps their
  // casts lossless.
  if (x > max) {
    *why = name + " must be at most " + std::to_string(max);
    return false;
  }
  *out = x;
  return true;
}

// A 64-bit ID: a number or "0x..." hex text.
bool readId(const Json& v, const std::string& name, uint64_t* out, std::string* why) {
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    // The length range 3 to 18 is the prefix plus 1 to 16 digits, so the conversion below cannot
    // overflow 64 bits. The digit search starts at index 2, past the prefix; "0xb1" passes with
    // four characters and gives 177.
    if (s.size() < 3 || s.size() > 18 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X') ||
        s.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos) {
      *why = name + " text must be \"0x\" and 1 to 16 hex digits";
      return false;
    }
    *out = std::strtoull(s.c_str() + 2, nullptr, 16);
    return true;
  }
  return readUint(v, name, std::numeric_limits<uint64_t>::max(), out, why);
}

bool readBool(const Json& v, const std::string& name, bool* out, std::string* why) {
  if (!v.is_boolean()) {
    *why = name + " must be true or false";
    return false;
  }
  *out = v.get<bool>();
  return true;
}

bool readString(const Json& v, const std::string& name, std::string* out, std::string* why) {
  if (!v.is_string()) {
    *why = name + " must be a string";
    return false;
  }
  *out = v.get<std::string>();
  return true;
}

// Names are sent as configured: a simulated server must be able to answer
// with blank, control or otherwise unsafe names to test the node's checks.
bool readNames(const Json& v, const std::string& name, std::vector<std::string>* out, std::string* why) {
  if (!v.is_array() || v.size() > kMaxNames) {
    *why = name + " must be an array of at most " + std::to_string(kMaxNames) + " strings";
    return false;
  }
  // Replaces what the list held. A wrong element further on leaves the list half filled, but
  // parseConfig then drops the whole configuration.
  out->clear();
  for (const auto& e : v) {
    if (!e.is_string()) {
      *why = name + " must hold only strings";
      return false;
    }
    out->push_back(e.get<std::string>());
  }
  return true;
}

bool isLoopback(const std::string& addr) {
  in_addr a4{};
  if (inet_pton(AF_INET, addr.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  return addr == "::1";
}

// True inside a network namespace made with `ip netns add` (one bound under
// /run/netns) that is not the namespace of process 1: a namespace a test
// made apart from the host's network, where a console may listen on a
// non-loopback address without reaching a real network. False when the
// namespaces cannot be seen.
bool inOwnNetworkNamespace() {
  struct stat self {};
  if (stat("/proc/self/ns/net", &self) != 0) return false;
  struct stat init {};
  if (stat("/proc/1/ns/net", &init) == 0 && init.st_dev == self.st_dev && init.st_ino == self.st_ino)
    return false;
  std::error_code ec;
  // The error_code form makes a missing /run/netns an empty loop, and so a false result, instead
  // of an exception.
  for (const auto& e : std::filesystem::directory_iterator("/run/netns", ec)) {
    struct stat named {};
    if (stat(e.path().c_str(), &named) == 0 && named.st_dev == self.st_dev && named.st_ino == self.st_ino)
      return true;
  }
  return false;
}

bool readSessionFault(const Json& v, SessionFault* f, std::string* why) {
  if (!v.is_object()) {
    *why = "faults.session must be an object";
    return false;
  }
  Obj o(v, "faults.session");
  // A session object without a mode means close, although SessionFault itself starts as None. An
  // empty object therefore closes every session, as skip and count are then both 0.
  std::string mode = "close";
  if (const Json* m = o.take("mode")) {
    if (!readString(*m, "faults.session.mode", &mode, why)) return false;
  }
  static const std::map<std::string, SessionMode> modes = {{"none", SessionMode::None},
                                                           {"close", SessionMode::Close},
                                                           {"hang", SessionMode::Hang},
                                                           {"delay", SessionMode::Delay},
                                                           {"cut", SessionMode::Cut}};
  auto it = modes.find(mode);
  if (it == modes.end()) {
    *why = "faults.session.mode must be none, close, hang, delay or cut";
    return false;
  }
  f->mode = it->second;
  uint64_t x = 0;
  if (const Json* s = o.take("skip")) {
    if (!readUint(*s, "faults.session.skip", 1000000, &x, why)) return false;
    f->skip = static_cast<uint32_t>(x);
  }
  if (const Json* c = o.take("count")) {
    if (!readUint(*c, "faults.session.count", 1000000, &x, why)) return false;
    f->count = static_cast<uint32_t>(x);
  }
  if (const Json* d = o.take("delay_ms")) {
    if (!readUint(*d, "faults.session.delay_ms", kMaxDelayMs, &x, why)) return false;
    f->delay_ms = static_cast<uint32_t>(x);
  }
  if (const Json* n = o.take("frames")) {
    if (!readUint(*n, "faults.session.frames", 1000000, &x, why)) return false;
    f->frames = static_cast<uint32_t>(x);
  }
  // This has to follow the reading of frames. A 0 written out is refused just like a missing key,
  // and the same holds for delay_ms below.
  if (f->mode == SessionMode::Cut && f->frames == 0) {
    *why = "faults.session.frames must be given for mode cut";
    return false;
  }
  if (f->mode == SessionMode::Delay && f->delay_ms == 0) {
    *why = "faults.session.delay_ms must be given for mode delay";
    return false;
  }
  return o.finish(why);
}

// names_allowed is true for RequestNodeManagement and setACL, whose answers carry name lists. For
// other actions names_wrong_type and digest_number are refused and left out of the message.
bool readAnswerShape(const std::string& text, const std::string& name, bool names_allowed, AnswerShape* out,
                     std::string* why) {
  static const std::map<std::string, AnswerShape> shapes = {{"normal", AnswerShape::Normal},
                                                            {"no_data", AnswerShape::NoData},
                                                            {"two_data", AnswerShape::TwoData},
                                                            {"short", AnswerShape::Short},
                                                            {"wrong_type", AnswerShape::WrongType},
                                                            {"names_wrong_type", AnswerShape::NamesWrongType},
                                                            {"two_elements", AnswerShape::TwoElements},
                                                            {"digest_number", AnswerShape::DigestNumber}};
  auto it = shapes.find(text);
  const bool namesOnly = it != shapes.end() && (it->second == AnswerShape::NamesWrongType ||
                                                it->second == AnswerShape::DigestNumber);
  if (it == shapes.end() || (!names_allowed && namesOnly)) {
    *why = name + " must be normal, no_data, two_data, short, two_elements, wrong_type" +
           (names_allowed ? ", names_wrong_type or digest_number" : "");
    return false;
  }
  *out = it->second;
  return true;
}

bool readActionFault(const std::string& action, const Json& v, ActionFault* f, std::string* why) {
  const std::string base = "faults." + action;
  if (!v.is_object()) {
    *why = base + " must be an object";
    return false;
  }
  // These flags decide which keys are taken below, and finish() refuses the rest. For clearACL all
  // three are false, so a bad_digest given there is reported as unknown key
  // "faults.clearACL.bad_digest".
  const bool isRequest = action == "RequestNodeManagement";
  const bool hasNames = isRequest || action == "setACL";
  const bool signs = hasNames || action == "setupMMPeerDomain";
  Obj o(v, base);
  uint64_t x = 0;
  if (const Json* d = o.take("delay_ms")) {
    if (!readUint(*d, base + ".delay_ms", kMaxDelayMs, &x, why)) return false;
    f->delay_ms = static_cast<uint32_t>(x);
  }
  if (const Json* n = o.take("delay_count")) {
    if (!readUint(*n, base + ".delay_count", kMaxDelayCount, &x, why)) return false;
    f->delay_count = static_cast<uint32_t>(x);
  }
  if (const Json* e = o.take("error")) {
    // Limited to the int32_t maximum so that the cast keeps the value; negative numbers are
    // refused. 0 is accepted and means the same as no error configured.
    if (!readUint(*e, base + ".error", std::numeric_limits<int32_t>::max(), &x, why)) return false;
    f->error = static_cast<int32_t>(x);
  }
  if (const Json* m = o.take("message")) {
    if (!readString(*m, base + ".message", &f->message, why)) return false;
  }
  if (const Json* a = o.take("answer")) {
    std::string text;
    if (!readString(*a, base + ".answer", &text, why) ||
        !readAnswerShape(text, base + ".answer", hasNames, &f->answer, why))
      return false;
  }
  if (signs) {
    if (const Json* b = o.take("bad_digest")) {
      if (!readBool(*b, base + ".bad_digest", &f->bad_digest, why)) return false;
    }
  }
  if (hasNames) {
    if (const Json* m = o.take("missing_names")) {
      std::string text;
      if (!readString(*m, base + ".missing_names", &text, why)) return false;
      if (text == "primary") {
        f->missing_primary = true;
      } else if (text == "connectivity") {
        f->missing_connectivity = true;
      } else if (text == "both") {
        f->missing_primary = f->missing_connectivity = true;
      } else if (text != "none") {
        *why = base + ".missing_names must be none, primary, connectivity or both";
        return false;
      }
    }
  }
  if (isRequest) {
    if (const Json* n = o.take("extra_node_id")) {
      if (!readId(*n, base + ".extra_node_id", &f->extra_node_id, why)) return false;
      // Kept apart from the ID because 0 is accepted as an extra ID, so the value alone could not
      // tell whether the pair was asked for.
      f->extra_node_id_pair = true;
    }
  } else if (action == "getSupportedProtocols") {
    if (const Json* ver = o.take("version")) {
      if (!readUint(*ver, base + ".version", std::numeric_limits<uint64_t>::max(), &f->version, why))
        return false;
    }
  }
  return o.finish(why);
}

bool readHostPublic(const Json& v, HostPublicFault* f, std::string* why) {
  if (!v.is_object()) {
    *why = "faults.HostPublic must be an object";
    return false;
  }
  Obj o(v, "faults.HostPublic");
  if (const Json* a = o.take("absent")) {
    if (!readBool(*a, "faults.HostPublic.absent", &f->absent, why)) return false;
  }
  if (const Json* ids = o.take("node_ids")) {
    if (!ids->is_array() || ids->size() > kMaxNames) {
      *why = "faults.HostPublic.node_ids must be an array of at most " + std::to_string(kMaxNames) + " IDs";
      return false;
    }
    // Set for an empty array too, so that an override with no IDs stays distinct from a missing
    // key.
    f->override_ids = true;
    for (const auto& e : *ids) {
      uint64_t id = 0;
      if (!readId(e, "faults.HostPublic.node_ids", &id, why)) return false;
      f->node_ids.push_back(id);
    }
  }
  return o.finish(why);
}

// Walks the keys itself instead of using Obj, because the action names are looked up in a list: a
// key that is not session, HostPublic or ManagedNode has to match servedActions().
bool readFaults(const Json& v, SimConfig* c, std::string* why) {
  if (!v.is_object()) {
    *why = "faults must be an object";
    return false;
  }
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& key = it.key();
    if (key == "session") {
      if (!readSessionFault(*it, &c->session, why)) return false;
    } else if (key == "HostPublic") {
      if (!readHostPublic(*it, &c->host_public, why)) return false;
    } else if (key == "ManagedNode") {
      if (!it->is_object()) {
        *why = "faults.ManagedNode must be an object";
        return false;
      }
      Obj m(*it, "faults.ManagedNode");
      if (const Json* a = m.take("absent")) {
        if (!readBool(*a, "faults.ManagedNode.absent", &c->managed_node_absent, why)) return false;
      }
      if (!m.finish(why)) return false;
    } else {
      bool served = false;
      // Checked against the full list of actions, not definesAction(), so a fault for setACL is
      // accepted even where the manager type or mask leaves that action out.
      for (const auto& a : servedActions()) served = served || a == key;
      if (!served) {
        *why = "unknown key \"faults." + key + "\"";
        return false;
      }
      ActionFault f;
      if (!readActionFault(key, *it, &f, why)) return false;
      c->faults[key] = f;
    }
  }
  return true;
}

// A key left out keeps what *c already holds, be it a default or a value from the environment,
// except for the two name lists, which fall back to the address. That is why the address must be
// read before them. The caller runs finish().
bool readTop(Obj& o, SimConfig* c, std::string* why) {
  uint64_t x = 0;
  if (const Json* a = o.take("address")) {
    if (!readString(*a, "address", &c->address, why)) return false;
  }
  // Stands outside the block above so that the default address is checked too. The namespaces are
  // looked at only when the address is not a loopback one.
  if (!isLoopback(c->address) && !inOwnNetworkNamespace()) {
    *why =
        "address " + c->address +
        " is not a loopback address (127.x.x.x or ::1), and this is not a namespace made with ip netns add";
    return false;
  }
  if (const Json* p = o.take("port")) {
    if (!readUint(*p, "port", 65535, &x, why)) return false;
    if (x == 0) {
      *why = "port must be 1 to 65535";
      return false;
    }
    c->port = static_cast<uint16_t>(x);
  }
  if (const Json* r = o.take("root")) {
    if (!readString(*r, "root", &c->root, why)) return false;
  }
  if (const Json* t = o.take("manager_type")) {
    std::string type;
    if (!readString(*t, "manager_type", &type, why)) return false;
    if (type == "VESK") {
      c->manager_type = ManagerType::VESK;
    } else if (type == "PELK") {
      c->manager_type = ManagerType::PELK;
    } else {
      *why = "manager_type must be VESK or PELK";
      return false;
    }
  }
  if (const Json* m = o.take("protocol_mask")) {
    if (!readUint(*m, "protocol_mask", std::numeric_limits<uint64_t>::max(), &c->protocol_mask, why))
      return false;
  }
  if (const Json* g = o.take("get_supported_protocols")) {
    if (!readBool(*g, "get_supported_protocols", &c->get_supported_protocols, why)) return false;
  }
  if (const Json* n = o.take("node_id")) {
    if (!readId(*n, "node_id", &c->node_id, why)) return false;
  }
  // The built-in ID is not 0, so this fails only on a configured 0, whether written as a number or
  // as "0x0".
  if (c->node_id == 0) {
    *why = "node_id must not be 0";
    return false;
  }
  // Flags are used, not a test for emptiness, because a configured empty list must stay empty and
  // only a missing key gets the address.
  bool primary = false, connectivity = false;
  if (const Json* p = o.take("primary_names")) {
    if (!readNames(*p, "primary_names", &c->primary_names, why)) return false;
    primary = true;
  }
  if (const Json* p = o.take("connectivity_names")) {
    if (!readNames(*p, "connectivity_names", &c->connectivity_names, why)) return false;
    connectivity = true;
  }
  if (!primary) c->primary_names = {c->address};
  if (!connectivity) c->connectivity_names = {c->address};
  if (const Json* k = o.take("shared_key")) {
    std::string hex;
    if (!readString(*k, "shared_key", &hex, why)) return false;
    // Leaving the key out means no shared key; an empty text is refused, so it cannot be used to
    // say the same.
    if (hex.empty() || !tolv::json::fromHex(hex, &c->shared_key)) {
      *why = "shared_key must be a non-empty even number of hex digits";
      return false;
    }
  }
  if (const Json* r = o.take("peer_domain_result")) {
    if (!r->is_number_integer() || r->get<int64_t>() < std::numeric_limits<int32_t>::min() ||
        r->get<int64_t>() > std::numeric_limits<int32_t>::max()) {
      *why = "peer_domain_result must be a 32-bit integer";
      return false;
    }
    c->peer_domain_result = static_cast<int32_t>(r->get<int64_t>());
  }
  if (const Json* t = o.take("request_threads")) {
    if (!readUint(*t, "request_threads", kMaxRequestThreads, &x, why)) return false;
    if (x == 0) {
      *why = "request_threads must be at least 1";
      return false;
    }
    c->request_threads = static_cast<uint32_t>(x);
  }
  if (const Json* f = o.take("faults")) {
    if (!readFaults(*f, c, why)) return false;
  }
  return true;
}

}  // namespace

const std::vector<std::string>& servedActions() {
  static const std::vector<std::string> actions = {"getSupportedProtocols", "RequestNodeManagement", "setACL",
                                                   "clearACL", "setupMMPeerDomain"};
  return actions;
}

// Returns a reference either into the faults map or to a shared default with error 0 and a Normal
// answer, so callers need no null check. A reference into the map lasts only as long as the
// configuration and its entry do.
const ActionFault& SimConfig::faultFor(const std::string& action) const {
  static const ActionFault none;
  auto it = faults.find(action);
  return it == faults.end() ? none : it->second;
}

// Derives the set of actions from the manager type and the mask. A PELK with mask 4 defines
// RequestNodeManagement, as 4 & 12 is non-zero, but not setACL, as 4 & 3 is 0; setupMMPeerDomain
// needs only the PELK type.
bool SimConfig::definesAction(const std::string& action) const {
  if (action == "getSupportedProtocols") return get_supported_protocols;
  // An older server knows RequestNodeManagement only when it speaks one of
  // its levels; the node infers the mask from this definition.
  if (action == "RequestNodeManagement") return (protocol_mask & (kReqNodeMgmt | kReqNodeMgmt2)) != 0;
  // the older access-control protocol and the peer domain are a console's
  const bool console = manager_type == ManagerType::PELK;
  if (action == "setACL" || action == "clearACL")
    return console && (protocol_mask & (kSetAcl | kSetAcl2)) != 0;
  if (action == "setupMMPeerDomain") return console;
  return false;
}

std::string SimConfig::listenText() const {
  // An IPv6 address is bracketed so that its own colons stay apart from the port: ::1 with port
  // 657 gives [::1]:657.
  return (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" +
         std::to_string(port);
}

const char* managerTypeName(ManagerType t) { return t == ManagerType::PELK ? "PELK" : "VESK"; }

bool parseConfig(const std::string& text, const std::string& env_root, uint16_t env_port, SimConfig* out,
                 std::string* why) {
  // With exceptions turned off, broken text gives a discarded value, which the next test turns
  // into a plain false.
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    *why = "the configuration is not a JSON object";
    return false;
  }
  SimConfig c;
  // The environment goes in before readTop, so a root or port in the document replaces it.
  c.root = env_root;
  if (env_port != 0) c.port = env_port;
  Obj o(j, "");
  if (!readTop(o, &c, why) || !o.finish(why)) return false;
  if (c.root.empty() || c.root[0] != '/') {
    *why = "root (or QV_ROOT) must be an absolute folder of the simulated server";
    return false;
  }
  while (c.root.size() > 1 && c.root.back() == '/') c.root.pop_back();
  // Tested after the trailing slashes are gone, so "///" is caught as well, while "/srv/sim//" is
  // kept as "/srv/sim".
  if (c.root == "/") {
    *why = "root must not be / (mgmt-sim keeps a server's state of its own)";
    return false;
  }
  *out = std::move(c);
  return true;
}

bool loadConfigFile(const std::string& path, SimConfig* out, std::string* why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = "cannot read " + path;
    return false;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  const char* root = std::getenv("QV_ROOT");
  const char* port = std::getenv("QV_PORT");
  uint16_t p = 0;
  if (port != nullptr) {
    char* end = nullptr;
    unsigned long v = std::strtoul(port, &end, 10);
    // The whole text has to be a number from 1 to 65535. Otherwise, as with "657x" or "70000", p
    // stays 0 and counts as unset, which leaves the document's port or the default.
    if (end != port && *end == '\0' && v > 0 && v <= 65535) p = static_cast<uint16_t>(v);
  }
  // An unset QV_ROOT is passed as empty text, since a std::string must not be built from a null
  // pointer. The path goes before the reason so that the message names the file.
  if (!parseConfig(ss.str(), root ? root : "", p, out, why)) {
    *why = path + ": " + *why;
    return false;
  }
  return true;
}

}  // namespace mgmtsim
