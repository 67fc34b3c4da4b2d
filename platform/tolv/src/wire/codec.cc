// The wire codec's entry points: a message as a payload or a length-prefixed
// frame and back, the frame reader, and the names of kinds and ops. Values
// (value_codec.cc) and messages (message_encode.cc, message_decode.cc) are
// coded beside it.
// Thread-safety: pure functions.
#define MSGPACK_NO_BOOST 1
#include <algorithm>
#include <msgpack.hpp>
#include <stdexcept>

#include "codec_internal.h"
#include "wire.h"

namespace tolv::wire {

using codec::Bad;
using codec::decodeMessage;
using codec::Packer;
using codec::packMessage;

namespace {

// Each thread packs into a buffer of its own that it keeps between
// messages, so that an encode costs one allocation (the string it
// returns); one grown past kKeepScratch by a big message is given back.
constexpr size_t kKeepScratch = 64 * 1024;

constexpr size_t kScratchStart = 512;

// The calling thread's buffer, empty, while the object lives (none packs a
// message while packing another).
class Scratch {
 public:
  Scratch() : buf_(threadBuffer()) { buf_.clear(); }
  ~Scratch() {
    if (buf_.size() > kKeepScratch) buf_ = msgpack::sbuffer(kScratchStart);
    buf_.clear();
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  msgpack::sbuffer& buf() { return buf_; }

 private:
  static msgpack::sbuffer& threadBuffer() {
    thread_local msgpack::sbuffer buf(kScratchStart);
    return buf;
  }
  msgpack::sbuffer& buf_;
};

}  // namespace

std::string encodePayload(const Message& msg) {
  Scratch scratch;
  msgpack::sbuffer& buf = scratch.buf();
  Packer pk(buf);
  packMessage(pk, msg);
  return std::string(buf.data(), buf.size());
}

std::string encodeFrame(const Message& msg) {
  Scratch scratch;
  msgpack::sbuffer& buf = scratch.buf();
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

namespace {

constexpr uint32_t kMaxDepth = 2 * QV_MAX_NESTING + 12;

// Counts msgpack's object tree of a payload before it is built: one object
// per element (strings are referenced, not copied), charged to the meter,
// so that the tree itself stays within the decode's memory. Stops at the
// nesting limit or when the meter refuses.
struct TreeCounter : msgpack::v2::null_visitor {
  explicit TreeCounter(DecodeMeter* m) : meter(m) {}
  DecodeMeter* meter;
  uint32_t depth = 0;
  size_t pending = 0;  // objects not yet charged (charged in batches)
  bool refused = false;
  bool one() {
    if (++pending < 1024) return true;
    return flush();
  }
  bool flush() {
    const size_t n = pending;
    pending = 0;
    if (meter->count(n * sizeof(msgpack::object))) return true;
    refused = true;
    return false;
  }
  bool visit_nil() { return one(); }
  bool visit_boolean(bool) { return one(); }
  bool visit_positive_integer(uint64_t) { return one(); }
  bool visit_negative_integer(int64_t) { return one(); }
  bool visit_float32(float) { return one(); }
  bool visit_float64(double) { return one(); }
  bool visit_str(const char*, uint32_t) { return one(); }
  bool visit_bin(const char*, uint32_t) { return one(); }
  bool visit_ext(const char*, uint32_t) { return one(); }
  bool start_array(uint32_t) { return ++depth <= kMaxDepth && one(); }
  bool end_array() {
    --depth;
    return true;
  }
  bool start_map(uint32_t) { return ++depth <= kMaxDepth && one(); }
  bool end_map() {
    --depth;
    return true;
  }
  void parse_error(size_t, size_t) {}
  void insufficient_bytes(size_t, size_t) {}
};

// msgpack's objects point into the payload instead of copying its strings:
// the payload outlives the tree, which lives only for the decode.
bool referenceAll(msgpack::type::object_type, size_t, void*) { return true; }

// The most one byte of payload can make a decode build. Every element takes
// at least one byte; none makes the decoder build more than its msgpack
// object and twice the largest type it decodes into (an error argument is
// counted as an element and as a string).
constexpr size_t kLargestDecoded =
    std::max({sizeof(Item), sizeof(ClassDef), sizeof(ActionDef), sizeof(AttrDef), sizeof(Attr),
              sizeof(ErrorInfo), sizeof(qv::Value) + sizeof(qv_structured_data_t) + sizeof(qv_sd_element_t),
              sizeof(qv_array_t) + sizeof(qv_value_t), sizeof(qv_sbs_t), sizeof(qv_resource_handle_t)});
constexpr size_t kMostPerByte = sizeof(msgpack::object) + 2 * kLargestDecoded;

// The object tree of each decode is built in its thread's zone, kept
// between decodes (its first chunk only) so that a decode allocates no tree.
constexpr size_t kZoneChunk = 4096;
msgpack::zone& decodeZone() {
  thread_local msgpack::zone zone(kZoneChunk);
  return zone;
}
struct ZoneReset {
  msgpack::zone& zone;
  ~ZoneReset() { zone.clear(); }
};

}  // namespace

size_t decodeBound(size_t len) { return len * kMostPerByte; }

bool decodePayload(const char* data, size_t len, Message* msg, std::string* why, DecodeMeter* meter) {
  *msg = Message();
  if (len > kMaxFrame) {
    *why = "payload over the frame limit";
    return false;
  }
  // A payload whose most it can build fits what the meter has left is
  // charged that much at once and decoded without counting each part.
  if (meter != nullptr && !meter->exact() && meter->used() <= meter->limit() &&
      len <= (meter->limit() - meter->used()) / kMostPerByte && meter->count(decodeBound(len)))
    meter = nullptr;
  // Most requests hold plain fields only, read without the object tree.
  if (meter == nullptr) {
    if (codec::decodeSimple(data, len, msg)) return true;
    *msg = Message();
  }
  if (meter != nullptr) {
    TreeCounter counter(meter);
    size_t off = 0;
    bool parsed = msgpack::v2::parse(data, len, off, counter) && counter.flush();
    if (counter.refused) {
      *why = "the decoded message is larger than the memory it may use (" + std::to_string(meter->used()) +
             " bytes for " + std::to_string(len) + " bytes of frame)";
      return false;
    }
    if (!parsed) {
      *why = counter.depth > kMaxDepth ? "msgpack: nesting too deep" : "msgpack: malformed payload";
      return false;
    }
  }
  // Every element takes at least one byte, so no honest count exceeds len;
  // the limits keep a forged count from reserving memory it cannot fill.
  size_t count_limit = len;
  msgpack::unpack_limit limit(count_limit, count_limit, len, len, 0, kMaxDepth);
  try {
    codec::MeterScope scope(meter);
    size_t off = 0;
    bool referenced = false;
    ZoneReset reset{decodeZone()};
    const msgpack::object obj =
        msgpack::unpack(reset.zone, data, len, off, referenced, referenceAll, nullptr, limit);
    if (off != len) {
      *why = "bytes after the payload";
      return false;
    }
    decodeMessage(obj, msg);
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
  if (n > max_) {
    *why = max_ == kMaxFrame ? "frame of " + std::to_string(n) + " bytes is over the 16 MiB limit"
                             : "frame of " + std::to_string(n) + " bytes is over the " +
                                   std::to_string(max_) + "-byte limit of this stage of the session";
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
                                      "Ping",
                                      "SetAcls"};
  return op < sizeof(names) / sizeof(names[0]) ? names[op] : "?";
}

}  // namespace tolv::wire
