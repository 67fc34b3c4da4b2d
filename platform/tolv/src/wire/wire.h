// Wire form of every message between Tolv clients, tolvd and resource
// managers: a frame is a 4-byte big-endian payload length followed by a
// msgpack payload of at most kMaxFrame bytes. One Message type carries every
// kind; fields a kind does not use stay empty and are not sent.
// Thread-safety: plain data and pure functions.
#ifndef QV_TOLV_WIRE_H
#define QV_TOLV_WIRE_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qv_values.h"

// Handle equality for the defaulted comparisons below (found by ADL on the
// global type).
inline bool operator==(const qv_resource_handle_t& a, const qv_resource_handle_t& b) {
  return qv_handle_equal(&a, &b) != 0;
}

namespace tolv::wire {

constexpr uint32_t kMaxFrame = 16u * 1024u * 1024u;
constexpr uint32_t kProtocolVersion = 1;

enum class Kind : uint32_t {
  Hello = 1,  // client -> tolvd: version, sec mech (name), scope (flags)
  HelloOk,    // tolvd -> client or manager: node_id, cluster
  Register,   // manager -> tolvd: name (manager name), classes
  Request,    // client -> tolvd, tolvd -> manager: op and its fields
  Response,   // answer to Request id: items, error
  Event,      // manager -> tolvd (op = notice kind), tolvd -> client (id = subscription)
  Refused,    // tolvd -> peer: error, then the connection closes
  Challenge,  // tolvd -> client: acl = fresh nonce, node_id = tolvd's node ID, name = endpoint reached
  Proof,      // client -> tolvd: names = user, then claimed host names; acl = signature
};

// Client operations (Message::op of a client Request).
enum class Op : uint32_t {
  Enumerate = 1,
  QueryP,  // cls, select, names
  QueryD,
  QueryPHandle,  // handles[0], names
  QueryDHandle,
  QueryClassP,  // cls, names
  QueryClassD,
  Define,         // cls, attrs (by name), data = options
  Undefine,       // handles, data = options
  Validate,       // handles
  SetAttrs,       // cls+select or handles[0], attrs
  SetClassAttrs,  // cls, attrs
  ClassAction,    // cls, action, names = node names, data
  ResAction,      // cls+select or handles[0], action, data
  QdefActions,    // cls, flags = kind, names; acl_flags = kQdef* options
  QdefAttrs,      // cls
  GetAcl,         // cls, acl_type
  SetAcl,         // cls, acl_type, acl_flags, acl
  GetAclSelect,   // cls, select
  SetAclHandle,   // handles[0], acl_type, acl_flags, acl
  Refresh,        // flags = kRefresh* options
  Subscribe,      // cls, select, flags (bit0 dynamic, bit1 class level), names
  Unsubscribe,    // id of the subscription in flags
  Ping,           // answers an empty response (benchmarks, liveness)
  SetAcls,        // cls, items: acl_type, acl_flags, acl, handle (type 0); all written or none
  OpCount_
};

// Options of a QdefActions request, in Message::acl_flags (a field older
// daemons read and ignore there): kQdefWithArguments asks for each action's
// argument and result elements. Without it the answer carries names and
// kinds only, the form every older client decodes.
constexpr uint32_t kQdefWithArguments = 1u;
// Options of a Refresh request, in Message::flags: kRefreshManagers asks
// tolvd to pass the refresh on to every connected resource manager
// (RefreshConfig). Without it only the ACL file is read again.
constexpr uint32_t kRefreshManagers = 1u;

struct ErrorInfo {
  int32_t errnum = 0;
  std::string ffdc;
  std::string msg;
  std::vector<std::string> args;
  bool operator==(const ErrorInfo&) const = default;
};

struct Attr {
  std::string name;  // client side
  int32_t id = -1;   // manager side
  qv::Value value;
  bool operator==(const Attr&) const = default;
};

struct AttrDef {
  std::string name;
  int32_t id = 0;
  uint32_t type = 0;  // qv_data_type_t
  uint32_t kind = 0;  // LV_ATTR_*
  uint32_t properties = 0;
  bool operator==(const AttrDef&) const = default;
};

// One element of an action's input or output structured data.
struct ActionArgDef {
  std::string name;
  uint32_t type = 0;  // qv_data_type_t
  bool operator==(const ActionArgDef&) const = default;
};

// An action: encoded as [name, kind] when in and out are both empty (the
// form older peers decode), else [name, kind, in, out].
struct ActionDef {
  std::string name;
  uint32_t kind = 0;              // LV_ACTION_KIND_*
  std::vector<ActionArgDef> in;   // argument elements in order; empty: none or not told
  std::vector<ActionArgDef> out;  // result elements in order
  bool operator==(const ActionDef&) const = default;
};

struct ClassDef {
  std::string name;
  std::vector<AttrDef> attrs;
  std::vector<ActionDef> actions;
  bool operator==(const ClassDef&) const = default;
};

struct Item {
  ErrorInfo error;
  bool has_handle = false;
  qv_resource_handle_t handle{};
  int32_t attr_id = -1;
  std::string cls;
  std::string node_name;
  std::vector<qv_resource_handle_t> handles;
  std::vector<Attr> attrs;
  std::vector<qv::Value> data;  // QV_SD_PTR values (null pointer: no data)
  uint32_t acl_type = 0;
  uint32_t acl_flags = 0;
  bool has_acl = false;
  std::string acl;  // ACL bytes
  std::vector<AttrDef> attr_defs;
  std::vector<ActionDef> action_defs;
  bool operator==(const Item&) const = default;
};

struct Message {
  Kind kind = Kind::Request;
  uint64_t id = 0;
  uint32_t op = 0;
  uint32_t flags = 0;
  std::string cls;
  bool has_select = false;
  std::string select;
  std::string action;
  std::string name;  // manager name (Register), sec mech (Hello)
  std::vector<std::string> names;
  std::vector<qv_resource_handle_t> handles;
  std::vector<Attr> attrs;
  std::vector<int32_t> ids;
  std::vector<std::pair<int32_t, uint32_t>> monitoring;
  qv::Value data;  // QV_SD_PTR or QV_NONE
  uint32_t acl_type = 0;
  uint32_t acl_flags = 0;
  std::string acl;
  uint64_t node_id = 0;
  std::string cluster;
  std::vector<ClassDef> classes;
  std::vector<Item> items;
  ErrorInfo error;
  // Request: milliseconds the sender still waits for the answer when it
  // sends (0: not said, as from peers that predate the field). A receiver
  // that cannot finish in that time gives up rather than finish unseen.
  uint32_t deadline_ms = 0;
  bool operator==(const Message&) const = default;
};

// Encodes msg as a msgpack payload (no length prefix).
std::string encodePayload(const Message& msg);
// Encodes msg as one whole frame (length prefix and payload). A payload over
// kMaxFrame gives an empty string.
std::string encodeFrame(const Message& msg);

// The memory one decode may build (msgpack's object tree and the Message it
// fills), counted as it is built, so that a small frame of many empty items
// cannot make a reader allocate hundreds of times its size. count() answers
// false once the bytes pass the limit and more() does not raise it; the
// decode then fails. A subclass may draw more from a shared budget.
// A small payload whose most it can build (decodeBound) fits what is left
// is charged that bound at once instead, unless the meter is exact.
// Thread-safety: used by one decode at a time.
class DecodeMeter {
 public:
  explicit DecodeMeter(size_t limit, bool exact = false) : limit_(limit), exact_(exact) {}
  virtual ~DecodeMeter() = default;
  DecodeMeter(const DecodeMeter&) = delete;
  DecodeMeter& operator=(const DecodeMeter&) = delete;
  bool count(size_t n) {
    used_ += n;
    return used_ <= limit_ || more();
  }
  size_t used() const { return used_; }
  size_t limit() const { return limit_; }
  // True when every part is counted, never the bound of a small payload.
  bool exact() const { return exact_; }

 protected:
  // Called with used_ past limit_: may raise limit_ to cover it (true).
  virtual bool more() { return false; }
  size_t limit_;
  size_t used_ = 0;

 private:
  const bool exact_;
};

// The most a decode of a len-byte payload can build, as a meter counts it.
size_t decodeBound(size_t len);

// Decodes one payload. Every type code, count, length, integer range and the
// nesting depth are checked; strings must not hold NUL bytes. What the
// decode builds is counted against meter (null: no bound). Returns true, or
// false with *why naming the first fault (msg is then unspecified).
bool decodePayload(const char* data, size_t len, Message* msg, std::string* why,
                   DecodeMeter* meter = nullptr);

// Incremental frame splitter over a byte stream.
class FrameReader {
 public:
  enum class Status { Frame, NeedMore, Bad };
  // Appends bytes received from the stream.
  void feed(const char* data, size_t len) { buf_.append(data, len); }
  // Takes the next whole frame payload into *payload. Bad: the length prefix
  // is over the frame limit (*why says so); the stream is then unusable.
  Status next(std::string* payload, std::string* why);
  size_t buffered() const { return buf_.size() - pos_; }
  // Frames longer than max (at most kMaxFrame) are Bad from now on.
  void setMaxFrame(uint32_t max) { max_ = max < kMaxFrame ? max : kMaxFrame; }
  uint32_t maxFrame() const { return max_; }

 private:
  uint32_t max_ = kMaxFrame;
  std::string buf_;
  size_t pos_ = 0;
};

// Name of a kind or op for traces.
const char* kindName(Kind k);
const char* opName(uint32_t op);

}  // namespace tolv::wire

#endif  // QV_TOLV_WIRE_H
