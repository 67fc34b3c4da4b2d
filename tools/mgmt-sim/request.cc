// Decoders of the node's requests; see request.h. Every index is checked
// against the element count before the element is read.
// Thread-safety: pure functions.
#include "request.h"

#include <map>

#include "SDSigning.h"
#include "qv_values.h"

namespace mgmtsim {

namespace {

// Turns the structured data of a node's request into a NodeRequest in stages: the element count,
// the types of the six head elements, the version and key, then the id/value pairs against one
// rule table. decodeNodeRequest fills a local result and hands it out at the end, so after a
// failure the caller's object is unchanged. verifyNodeRequest is a second step on the same data,
// called after a successful decode because it does not check the digest element's type again.
// Checking stops at the first problem, which *why describes.
constexpr uint32_t kCountWithPartition = 20;
constexpr uint32_t kCountWithoutPartition = 18;
constexpr uint32_t kPairsFirst = 6;

std::string typeName(uint32_t t) {
  // A type number from the request may have no name; the number is shown then, since a string
  // cannot be built from a null pointer.
  const char* n = qv_type_name(t);
  return n ? n : "type " + std::to_string(t);
}

// The declared type decides which member of the value may be read, so this has to come before any
// use of that element's value.
bool expectType(const qv_sd_element_t& e, uint32_t index, qv_data_type_t want, std::string* why) {
  if (e.data_type == static_cast<uint32_t>(want)) return true;
  *why = "element " + std::to_string(index) + " is " + typeName(e.data_type) + ", not " + typeName(want);
  return false;
}

std::string str(const qv_value_t& v) { return v.ptr_char ? v.ptr_char : ""; }

std::string bin(const qv_value_t& v) {
  if (v.ptr_binary == nullptr) return "";
  // Built with the explicit length because key and digest bytes may contain zeros, which would end
  // a plain C string early.
  return std::string(reinterpret_cast<const char*>(v.ptr_binary->data), v.ptr_binary->length);
}

std::vector<std::string> strings(const qv_value_t& v) {
  std::vector<std::string> out;
  if (v.ptr_array == nullptr) return out;
  // A null entry is kept as an empty string, so count and positions match what was sent: "a",
  // null, "b" gives three names.
  for (uint32_t i = 0; i < v.ptr_array->element_count; ++i)
    out.push_back(v.ptr_array->elements[i].ptr_char ? v.ptr_array->elements[i].ptr_char : "");
  return out;
}

struct PairRule {
  qv_data_type_t type;
  bool required;
};

// One table drives both the type check of a pair and the search for missing ones. An attribute
// added here also needs a case in storePair, or its value would be accepted and then dropped.
const std::map<uint32_t, PairRule>& pairRules() {
  static const std::map<uint32_t, PairRule> rules = {{kAttrPartition, {QV_CHAR_PTR, false}},
                                                     {kAttrNodeId, {QV_UINT64, true}},
                                                     {kAttrClientLevel, {QV_CHAR_PTR, true}},
                                                     {kAttrPrimaryNames, {QV_CHAR_PTR_ARRAY, true}},
                                                     {kAttrConnectivity, {QV_CHAR_PTR_ARRAY, true}},
                                                     {kAttrConnectivity2, {QV_CHAR_PTR_ARRAY, true}},
                                                     {kAttrSfid, {QV_CHAR_PTR, true}}};
  return rules;
}

// Reads the value member that fits the type in pairRules, which decodePairs has compared
// beforehand; a type changed there must be changed here too.
void storePair(uint32_t id, const qv_value_t& v, NodeRequest* out) {
  switch (id) {
    case kAttrPartition:
      out->has_partition = true;
      out->partition = str(v);
      break;
    case kAttrNodeId:
      out->sysinfo_node_id = v.val_uint64;
      break;
    case kAttrClientLevel:
      out->client_level = str(v);
      break;
    case kAttrPrimaryNames:
      out->primary_names = strings(v);
      break;
    case kAttrConnectivity:
      out->connectivity_names = strings(v);
      break;
    case kAttrConnectivity2:
      out->connectivity_names_44 = strings(v);
      break;
    case kAttrSfid:
      out->sfid = str(v);
      break;
    default:
      break;
  }
}

bool decodePairs(const qv_structured_data_t* sd, NodeRequest* out, std::string* why) {
  std::map<uint32_t, bool> seen;
  // Pairs start after the head, at element 6: 18 elements leave 6 pairs, 20 leave 7. Testing i + 1
  // keeps the last pair's value inside the array.
  for (uint32_t i = kPairsFirst; i + 1 < sd->element_count; i += 2) {
    const qv_sd_element_t& idElem = sd->elements[i];
    if (!expectType(idElem, i, QV_UINT32, why)) return false;
    uint32_t id = idElem.value.val_uint32;
    auto rule = pairRules().find(id);
    if (rule == pairRules().end()) {
      *why = "element " + std::to_string(i) + " names attribute " + std::to_string(id) +
             ", which a request does not carry";
      return false;
    }
    // Refused before storing, so a second pair cannot overwrite the first one's value.
    if (seen.count(id)) {
      *why = "attribute " + std::to_string(id) + " appears twice";
      return false;
    }
    seen[id] = true;
    if (!expectType(sd->elements[i + 1], i + 1, rule->second.type, why)) return false;
    storePair(id, sd->elements[i + 1].value, out);
  }
  // Has to wait until the loop is done, since the pairs may come in any order.
  for (const auto& [id, rule] : pairRules()) {
    if (rule.required && !seen.count(id)) {
      *why = "attribute " + std::to_string(id) + " is missing";
      return false;
    }
  }
  if (out->has_partition != (sd->element_count == kCountWithPartition)) {
    *why = "the partition pair does not match the element count";
    return false;
  }
  return true;
}

}  // namespace

bool knownVersion(uint32_t v) { return v == 0 || v == 1 || v == 512 || v == 513 || v == 514; }

bool decodeNodeRequest(const qv_structured_data_t* sd, NodeRequest* out, std::string* why) {
  if (sd == nullptr) {
    *why = "the request carries no structured data";
    return false;
  }
  // This also keeps the reads of elements 0 to 5 below in bounds.
  if (sd->element_count != kCountWithPartition && sd->element_count != kCountWithoutPartition) {
    *why = "the request has " + std::to_string(sd->element_count) + " elements, not 18 or 20";
    return false;
  }
  static const qv_data_type_t head[kPairsFirst] = {QV_UINT32, QV_BINARY_PTR, QV_CHAR_PTR,
                                                   QV_UINT64, QV_CHAR_PTR,   QV_BINARY_PTR};
  for (uint32_t i = 0; i < kPairsFirst; ++i)
    if (!expectType(sd->elements[i], i, head[i], why)) return false;
  NodeRequest r;
  r.version = sd->elements[0].value.val_uint32;
  if (!knownVersion(r.version)) {
    *why = "protocol version " + std::to_string(r.version) + " is not 0, 1, 512, 513 or 514";
    return false;
  }
  r.digest = bin(sd->elements[1].value);
  r.hostname = str(sd->elements[2].value);
  r.node_id = sd->elements[3].value.val_uint64;
  r.mtms = str(sd->elements[4].value);
  r.public_key = bin(sd->elements[5].value);
  // bin gives an empty string for a null pointer as well as for zero length, so one test covers
  // both.
  if (r.public_key.empty()) {
    *why = "element 5 holds no public key";
    return false;
  }
  if (!decodePairs(sd, &r, why)) return false;
  *out = std::move(r);
  return true;
}

bool verifyNodeRequest(const qv_structured_data_t* sd, const std::string& key) {
  // An empty key counts as a failed check. The count must reach 6, the end of the signed elements
  // 2 to 5.
  if (key.empty() || sd == nullptr || sd->element_count < kSignedFirst + kSignedCount) return false;
  // The buffer holds a mutable pointer, so it gets a local copy that lives until verifySD has
  // returned.
  std::string keyCopy = key;
  sec_buffer_s k{static_cast<int32_t>(keyCopy.size()), keyCopy.data()};
  sec_buffer_s digest{};
  VESK_COMMON::binary2sec(sd->elements[1].value.ptr_binary, &digest);
  return VESK_COMMON::verifySD(&sd->elements[kSignedFirst], kSignedCount, &k, &digest) == 0;
}

bool decodeProtocolQuery(const qv_structured_data_t* sd, uint64_t* node_mask, std::string* why) {
  if (sd == nullptr || sd->element_count != 2) {
    *why = "the argument must hold 2 elements";
    return false;
  }
  // Both types are checked before either value is read, and *node_mask stays unwritten on failure.
  if (!expectType(sd->elements[0], 0, QV_UINT64, why) || !expectType(sd->elements[1], 1, QV_UINT64, why))
    return false;
  if (sd->elements[0].value.val_uint64 != 1) {
    *why = "exchange version " + std::to_string(sd->elements[0].value.val_uint64) + " is not 1";
    return false;
  }
  *node_mask = sd->elements[1].value.val_uint64;
  return true;
}

}  // namespace mgmtsim
