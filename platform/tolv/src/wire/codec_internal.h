// The parts of the msgpack codec shared by its sources: the packer, the
// field keys of messages and items, the Tolv value encoding and the checked
// readers of msgpack objects. Internal to the codec.
// Thread-safety: pure functions.
#ifndef QV_TOLV_WIRE_CODEC_INTERNAL_H
#define QV_TOLV_WIRE_CODEC_INTERNAL_H

#define MSGPACK_NO_BOOST 1
#include <cstdint>
#include <msgpack.hpp>
#include <stdexcept>
#include <string>

#include "wire.h"

namespace tolv::wire::codec {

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
  kDeadline,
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

// ---- encoding (value_codec.cc, message_encode.cc) --------------------------

void packStr(Packer& pk, const std::string& s);
void packHandle(Packer& pk, const qv_resource_handle_t& h);
// A Tolv value as [type code, payload].
void packTyped(Packer& pk, qv_data_type_t type, const qv_value_t& v);
// The message as a map of the fields that are set.
void packMessage(Packer& pk, const Message& m);

// ---- decoding (value_codec.cc, message_decode.cc) --------------------------

// Thrown by the readers below for bytes that are not a valid message; the
// text says what was wrong.
struct Bad : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& why);

// Counts n bytes the running decode builds against the meter of this
// thread's decode (see MeterScope); throws Bad once it refuses.
void charge(size_t n);
// What a decoded string costs: the object, and its heap copy when the text
// is longer than the short-string buffer.
inline size_t stringCost(size_t len) { return sizeof(std::string) + (len > 15 ? len + 1 : 0); }
// Makes meter the one charge() counts against on this thread while the
// scope lives (null: nothing is counted).
class MeterScope {
 public:
  explicit MeterScope(DecodeMeter* meter);
  ~MeterScope();
  MeterScope(const MeterScope&) = delete;
  MeterScope& operator=(const MeterScope&) = delete;

 private:
  DecodeMeter* saved_;
};

// Each reader takes o as the named msgpack form or throws Bad naming what.
const msgpack::object_array& asArray(const msgpack::object& o, const char* what);
const msgpack::object_array& asArrayN(const msgpack::object& o, uint32_t n, const char* what);
uint64_t asUint(const msgpack::object& o, uint64_t max, const char* what);
int64_t asInt(const msgpack::object& o, int64_t min, int64_t max, const char* what);
uint32_t asU32(const msgpack::object& o, const char* what);
int32_t asI32(const msgpack::object& o, const char* what);
std::string asStr(const msgpack::object& o, const char* what);
std::string asBin(const msgpack::object& o, const char* what);
qv_resource_handle_t asHandle(const msgpack::object& o);
qv_data_type_t asType(const msgpack::object& o);
// A [type code, payload] pair nested depth levels deep.
qv::Value decodeTyped(const msgpack::object& o, int depth);
// Fills *msg from the decoded map (msg starts empty).
void decodeMessage(const msgpack::object& o, Message* msg);
// Fills *msg (which starts empty) straight from a payload of plain fields
// (message_simple.cc); false leaves it to the full decoder (msg is then
// unspecified). What it answers true for, the full decoder decodes alike.
bool decodeSimple(const char* data, size_t len, Message* msg);

}  // namespace tolv::wire::codec

#endif  // QV_TOLV_WIRE_CODEC_INTERNAL_H
