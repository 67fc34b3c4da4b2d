// Building of mgmt-sim's answers; see answers.h.
// Thread-safety: pure functions.
#include "answers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "SDSigning.h"
#include "json_values.h"
#include "request.h"

namespace mgmtsim {

namespace {

// Builds the simulator's answers as descriptors of typed elements, with the faults a test asks for
// worked in. Each builder sizes its descriptor up front, fills the elements through the small
// setters and, where the answer carries a digest, signs the filled elements before storing it.
// Faults of type or content are applied while filling. Faults in the number of descriptors or
// elements come last, in shaped, which takes over the finished descriptor.
void setU64(qv_sd_element_t& e, uint64_t v) {
  e.data_type = QV_UINT64;
  e.value.val_uint64 = v;
}
void setU32(qv_sd_element_t& e, uint32_t v) {
  e.data_type = QV_UINT32;
  e.value.val_uint32 = v;
}
void setString(qv_sd_element_t& e, const std::string& s) {
  e.data_type = QV_CHAR_PTR;
  e.value.ptr_char = qv_string_dup(s.c_str());
}
void setBinary(qv_sd_element_t& e, const std::string& bytes) {
  e.data_type = QV_BINARY_PTR;
  e.value.ptr_binary = qv_binary_new(bytes.data(), static_cast<uint32_t>(bytes.size()));
}
void setNames(qv_sd_element_t& e, const std::vector<std::string>& names, bool wrongType) {
  // The wrong type is a plain string holding the first name, or an empty one if there are no
  // names, in place of the array.
  if (wrongType) {
    setString(e, names.empty() ? "" : names.front());
    return;
  }
  e.data_type = QV_CHAR_PTR_ARRAY;
  qv_array_t* a = qv_array_new(static_cast<uint32_t>(names.size()));
  // If the array could not be allocated the loop is skipped and the element carries a null array
  // pointer.
  for (size_t i = 0; a != nullptr && i < names.size(); ++i)
    a->elements[i].ptr_char = qv_string_dup(names[i].c_str());
  e.value.ptr_array = a;
}

// The digest as a number: its first 8 bytes (zero-padded), not binary.
void setDigestNumber(qv_sd_element_t& e, const std::string& digest) {
  // Starting from zero pads a digest shorter than 8 bytes; an empty one copies nothing and goes
  // out as 1.
  uint64_t n = 0;
  std::memcpy(&n, digest.data(), std::min(digest.size(), sizeof n));
  setU64(e, n | 1);  // never 0
}

// Copies of one answer for the NoData / TwoData / Short / TwoElements shapes.
std::vector<qv::SdPtr> shaped(qv::SdPtr sd, AnswerShape shape) {
  std::vector<qv::SdPtr> out;
  switch (shape) {
    case AnswerShape::NoData:
      break;
    case AnswerShape::TwoData:
      // The duplicate must be made before the move, which leaves sd empty.
      out.emplace_back(qv_sd_dup(sd.get()));
      out.push_back(std::move(sd));
      break;
    case AnswerShape::Short:
    case AnswerShape::TwoElements: {
      const uint32_t keep = shape == AnswerShape::Short ? 1 : 2;
      // An answer with too few elements goes out whole, such as peerDomainAnswer's single element
      // under TwoElements. Without this check the loop below would read past the end.
      if (sd->element_count < keep) {
        out.push_back(std::move(sd));
        break;
      }
      qv::SdPtr cut(qv_sd_new(keep));
      for (uint32_t i = 0; i < keep; ++i) {
        qv_value_copy(static_cast<qv_data_type_t>(sd->elements[i].data_type), &sd->elements[i].value,
                      &cut->elements[i].value);
        cut->elements[i].data_type = sd->elements[i].data_type;
      }
      out.push_back(std::move(cut));
      break;
    }
    // Shapes that change a type, such as WrongType, were already applied by the builder, so the
    // descriptor goes out as it is.
    default:
      out.push_back(std::move(sd));
      break;
  }
  return out;
}

}  // namespace

std::vector<qv::SdPtr> protocolAnswer(const SimConfig& cfg, const ActionFault& fault) {
  qv::SdPtr sd(qv_sd_new(2));
  setU64(sd->elements[0], fault.version);
  if (fault.answer == AnswerShape::WrongType) {
    setU32(sd->elements[1], static_cast<uint32_t>(cfg.protocol_mask));
  } else {
    setU64(sd->elements[1], cfg.protocol_mask);
  }
  return shaped(std::move(sd), fault.answer);
}

bool nodeAnswer(const SimConfig& cfg, const ActionFault& fault, uint32_t version,
                const std::string& server_key, std::vector<qv::SdPtr>* out, std::string* why) {
  const bool names = (cfg.protocol_mask & kReqNodeMgmt2) != 0;
  // This count must follow the same conditions as the blocks that fill the pairs, or the index
  // would run past the end or leave elements unset. With names on, the primary list missing and
  // the extra pair asked for, it is 0 + 1 + 1 = 2 pairs, so 3 + 4 = 7 elements.
  const uint32_t pairs =
      (names ? (fault.missing_primary ? 0 : 1) + (fault.missing_connectivity ? 0 : 1) : 0) +
      (fault.extra_node_id_pair ? 1 : 0);
  qv::SdPtr sd(qv_sd_new(3 + 2 * pairs));
  if (fault.answer == AnswerShape::WrongType) {
    setString(sd->elements[1], std::to_string(cfg.node_id));
    setString(sd->elements[2], tolv::json::toHex(server_key.data(), server_key.size()));
  } else {
    setU64(sd->elements[1], cfg.node_id);
    setBinary(sd->elements[2], server_key);
  }
  uint32_t at = 3;
  const bool wrongNames = fault.answer == AnswerShape::NamesWrongType;
  if (names && !fault.missing_primary) {
    setU32(sd->elements[at++], kAnswerPrimaryNames);
    setNames(sd->elements[at++], cfg.primary_names, wrongNames);
  }
  if (names && !fault.missing_connectivity) {
    setU32(sd->elements[at++], kAnswerConnectivityNames);
    setNames(sd->elements[at++], cfg.connectivity_names, wrongNames);
  }
  if (fault.extra_node_id_pair) {
    sd->elements[at].data_type = QV_INT32;
    sd->elements[at++].value.val_int32 = 7;
    setU64(sd->elements[at++], fault.extra_node_id);
  }

  std::string digest;
  if (consoleLevel(version)) {
    // The buffer needs a writable pointer and cfg is const, so the key is copied; the copy must
    // outlive the signSD call.
    std::string key = cfg.shared_key;
    sec_buffer_s k{static_cast<int32_t>(key.size()), key.data()};
    sec_buffer_s d{0, nullptr};
    // Covers elements 1 and 2 as filled above, so under WrongType the digest is made over the
    // strings actually sent. The name pairs are not covered.
    int rc = VESK_COMMON::signSD(&sd->elements[1], 2, &k, &d);
    if (rc != 0) {
      *why = "the answer's digest cannot be made (code " + std::to_string(rc) + ")";
      // An early return frees the descriptor through its SdPtr and leaves *out untouched.
      return false;
    }
    digest.assign(static_cast<const char*>(d.value), static_cast<size_t>(d.length));
    std::free(d.value);
  }
  if (fault.bad_digest) {
    // a digest of the right length that matches nothing
    if (digest.empty()) digest.assign(32, '\xa5');
    // Flipping one bit keeps the length; the 32-byte filler then starts with 0xa4 instead of 0xa5.
    digest[0] = static_cast<char>(digest[0] ^ 0x01);
  }
  // Element 0 lies outside the signed range, so it can be filled after signing.
  if (fault.answer == AnswerShape::DigestNumber)
    setDigestNumber(sd->elements[0], digest);
  else
    setBinary(sd->elements[0], digest);
  *out = shaped(std::move(sd), fault.answer);
  return true;
}

bool setAclAnswer(const SimConfig& cfg, const ActionFault& fault, const std::string& server_key,
                  std::vector<qv::SdPtr>* out, std::string* why) {
  const bool names = (cfg.protocol_mask & kSetAcl2) != 0;
  const uint32_t pairs = names ? (fault.missing_primary ? 0 : 1) + (fault.missing_connectivity ? 0 : 1) : 0;
  // Element 0 is the server key and element 1 the digest, so pairs start at 2; with both name
  // lists there are 6 elements.
  qv::SdPtr sd(qv_sd_new(2 + 2 * pairs));
  setBinary(sd->elements[0], server_key);
  uint32_t at = 2;
  const bool wrongNames = fault.answer == AnswerShape::NamesWrongType;
  if (names && !fault.missing_primary) {
    setU32(sd->elements[at++], kAnswerPrimaryNames);
    setNames(sd->elements[at++], cfg.primary_names, wrongNames);
  }
  if (names && !fault.missing_connectivity) {
    setU32(sd->elements[at++], kAnswerConnectivityNames);
    setNames(sd->elements[at++], cfg.connectivity_names, wrongNames);
  }
  std::string key = cfg.shared_key;
  sec_buffer_s k{static_cast<int32_t>(key.size()), key.data()};
  sec_buffer_s d{0, nullptr};
  // Only the server key is signed, and unlike in nodeAnswer this happens at every version.
  const int rc = VESK_COMMON::signSD(&sd->elements[0], 1, &k, &d);
  if (rc != 0) {
    *why = "the answer's digest cannot be made (code " + std::to_string(rc) + ")";
    return false;
  }
  std::string digest(static_cast<const char*>(d.value), static_cast<size_t>(d.length));
  std::free(d.value);
  if (fault.bad_digest) digest[0] = static_cast<char>(digest[0] ^ 0x01);
  // Here the wrong type falls on the digest, after signing: the key stays binary and the digest
  // becomes hex text of twice its length.
  if (fault.answer == AnswerShape::WrongType) {
    setString(sd->elements[1], tolv::json::toHex(digest.data(), digest.size()));
  } else if (fault.answer == AnswerShape::DigestNumber) {
    setDigestNumber(sd->elements[1], digest);
  } else {
    setBinary(sd->elements[1], digest);
  }
  *out = shaped(std::move(sd), fault.answer);
  return true;
}

std::vector<qv::SdPtr> peerDomainAnswer(int32_t result, const ActionFault& fault) {
  qv::SdPtr sd(qv_sd_new(1));
  // The wrong type is the result as decimal text, so -1 becomes the string "-1".
  if (fault.answer == AnswerShape::WrongType) {
    setString(sd->elements[0], std::to_string(result));
  } else {
    sd->elements[0].data_type = QV_INT32;
    sd->elements[0].value.val_int32 = result;
  }
  return shaped(std::move(sd), fault.answer);
}

}  // namespace mgmtsim
