// Configuration of mgmt-sim: where it listens, what kind of management
// server it plays, the names and keys it answers with, and the faults it
// injects per action and per session. Parsed from one JSON document.
// Thread-safety: a SimConfig is built once, then only read.
#ifndef MGMT_SIM_CONFIG_H
#define MGMT_SIM_CONFIG_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mgmtsim {

// Manager types as the node numbers them.
enum class ManagerType { PELK = 0, VESK = 1 };

// Protocol bits of the mask answered by getSupportedProtocols.
enum : uint64_t {
  kSetAcl = 1,
  kSetAcl2 = 2,
  kReqNodeMgmt = 4,
  kReqNodeMgmt2 = 8,
  kReqNodeMgmt2Ip = 16,
  kAllProtocols = 31,
};

// What happens to a TCP session that the fault selects.
enum class SessionMode {
  None,   // every session reaches tolvd
  Close,  // accepted and closed at once
  Hang,   // accepted, never answered (until the client or mgmt-sim ends it)
  Delay,  // accepted, handed to tolvd after delay_ms
  Cut,    // relayed until the client sends more than `frames` frames, then closed
};

// Sessions are numbered from 0 in the order they are accepted; those from
// `skip` on, `count` of them (0: all), get the mode.
struct SessionFault {
  SessionMode mode = SessionMode::None;
  uint32_t skip = 0;
  uint32_t count = 0;
  uint32_t delay_ms = 0;
  uint32_t frames = 0;  // Cut: the client's frames relayed (its greeting is the first)
  bool selects(uint64_t n) const {
    return mode != SessionMode::None && n >= skip && (count == 0 || n < uint64_t(skip) + count);
  }
};

// Shape of an action's answer.
enum class AnswerShape {
  Normal,
  NoData,          // the answer carries no structured data
  TwoData,         // two structured data values instead of one
  Short,           // one structured data value holding only its first element
  TwoElements,     // one structured data value holding only its first two elements
  DigestNumber,    // the digest as a QV_UINT64 of its first 8 bytes, not binary
  WrongType,       // the scalar elements in the wrong types
  NamesWrongType,  // name lists as one string instead of a string array
};

struct ActionFault {
  uint32_t delay_ms = 0;     // wait before answering
  uint32_t delay_count = 0;  // the wait holds for the first delay_count calls only (0: every call)
  int32_t error = 0;         // non-zero: answer this error number instead
  std::string message;       // text of that error
  bool bad_digest = false;   // the answer's digest does not match its data
  bool missing_primary = false;
  bool missing_connectivity = false;
  AnswerShape answer = AnswerShape::Normal;
  uint64_t version = 1;  // element 0 of the getSupportedProtocols answer
  // RequestNodeManagement: one more pair (QV_INT32 7, QV_UINT64
  // extra_node_id) after the name lists, as a server that would rewrite the
  // node's record of its node ID sends it
  bool extra_node_id_pair = false;
  uint64_t extra_node_id = 0;
};

// The "ZARN.HostPublic" class that tolvd serves for mgmt-sim.
struct HostPublicFault {
  bool absent = false;        // the class is not defined at all
  bool override_ids = false;  // node_ids replaces the server's node ID
  std::vector<uint64_t> node_ids;
};

struct SimConfig {
  std::string address = "127.0.0.2";
  uint16_t port = 657;
  std::string root;  // QV_ROOT of the simulated server
  ManagerType manager_type = ManagerType::VESK;
  uint64_t protocol_mask = kAllProtocols;
  bool get_supported_protocols = true;
  uint64_t node_id = 0x00000000000000b1ull;
  std::vector<std::string> primary_names;       // default: { address }
  std::vector<std::string> connectivity_names;  // default: { address }
  std::string shared_key;                       // key bytes; empty: none
  SessionFault session;
  std::map<std::string, ActionFault> faults;  // by action name
  HostPublicFault host_public;
  bool managed_node_absent = false;  // leave "ZARN.ManagedNode" out of the profile
  int32_t peer_domain_result = 0;    // what setupMMPeerDomain answers
  // Threads that serve the class's requests; a registration holds one only
  // until its batch is committed.
  uint32_t request_threads = 16;

  // The faults of an action (no fault when none are configured).
  const ActionFault& faultFor(const std::string& action) const;
  // True when the class "ZARN.NodeAuthenticate" defines the action.
  bool definesAction(const std::string& action) const;
  // "ADDR:PORT".
  std::string listenText() const;
};

// The class actions mgmt-sim can serve, in the order it defines them.
const std::vector<std::string>& servedActions();

// Parses a configuration document. env_root and env_port stand for QV_ROOT
// and QV_PORT (empty / 0 when unset): they fill a missing "root" / "port".
// Returns true with *out filled, or false with *why naming the bad key.
// Every key is checked: unknown keys, wrong types, out-of-range numbers, a
// non-loopback address (taken only inside a network namespace made with
// `ip netns add`), a missing root and odd or non-hex key text are
// refused.
bool parseConfig(const std::string& text, const std::string& env_root, uint16_t env_port, SimConfig* out,
                 std::string* why);

// Reads the file and parses it with QV_ROOT / QV_PORT of the environment.
bool loadConfigFile(const std::string& path, SimConfig* out, std::string* why);

// The name of a manager type ("VESK", "PELK").
const char* managerTypeName(ManagerType t);

}  // namespace mgmtsim

#endif  // MGMT_SIM_CONFIG_H
