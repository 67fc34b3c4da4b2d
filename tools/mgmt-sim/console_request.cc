// The console request decoders; see console_request.h.
// Thread-safety: pure functions.
#include "console_request.h"

#include <vector>

#include "SDSigning.h"
#include "qv_values.h"

namespace mgmtsim {

namespace {

// Turns the structured data a node sends into plain records and checks the digest over it. Each
// decoder first has shape() test the element count and types, then copies fields out by fixed
// index, which is why text() and names() can read without testing the type again. The digest is a
// separate step: a decoder only requires element 0 to be a non-null binary, and
// consoleDigestVerifies() then works on the same data with a key its caller supplies. typed()
// treats types from QV_CHAR_PTR upward as pointers and refuses a null one.
bool typed(const qv_structured_data_t* sd, uint32_t i, qv_data_type_t t) {
  return i < sd->element_count && sd->elements[i].data_type == t &&
         (t < QV_CHAR_PTR || sd->elements[i].value.ptr_char != nullptr);
}

std::string text(const qv_structured_data_t* sd, uint32_t i) { return sd->elements[i].value.ptr_char; }

// A null entry becomes an empty string, so the names after it keep their positions.
std::vector<std::string> names(const qv_structured_data_t* sd, uint32_t i) {
  std::vector<std::string> out;
  const qv_array_t* a = sd->elements[i].value.ptr_array;
  for (uint32_t k = 0; a != nullptr && k < a->element_count; ++k)
    out.emplace_back(a->elements[k].ptr_char ? a->elements[k].ptr_char : "");
  return out;
}

// Checks the shape: element 0 a digest, then the types of want from 1 on;
// the count must be one of counts. false with *why naming the element.
bool shape(const qv_structured_data_t* sd, const std::vector<uint32_t>& counts,
           const std::vector<qv_data_type_t>& want, std::string* why) {
  bool countOk = false;
  // The null test sits inside the loop, so a null sd matches no count and is reported as 0
  // elements.
  for (uint32_t c : counts) countOk = countOk || (sd != nullptr && sd->element_count == c);
  if (!countOk) {
    *why = "wrong number of elements (" + std::to_string(sd ? sd->element_count : 0) + ")";
    return false;
  }
  if (!typed(sd, 0, QV_BINARY_PTR)) {
    *why = "element 0 (MessageDigest) must be QV_BINARY_PTR";
    return false;
  }
  // want lists the longest form, and the second bound stops at the elements present: a 5-element
  // setACL checks want[0] to want[3] against elements 1 to 4 and skips the two list types.
  for (uint32_t i = 0; i < want.size() && i + 1 < sd->element_count; ++i)
    if (!typed(sd, i + 1, want[i])) {
      *why = "element " + std::to_string(i + 1) + " has the wrong type";
      return false;
    }
  return true;
}

}  // namespace

bool decodeSetAcl(const qv_structured_data_t* sd, GrantRecord* out, std::string* why) {
  if (!shape(sd, {5, 7},
             {QV_CHAR_PTR, QV_CHAR_PTR, QV_BINARY_PTR, QV_CHAR_PTR, QV_CHAR_PTR_ARRAY, QV_CHAR_PTR_ARRAY},
             why))
    return false;
  *out = GrantRecord{};
  out->lpar = text(sd, 1);
  out->mtms = text(sd, 2);
  const qv_binary* pk = sd->elements[3].value.ptr_binary;
  // Assigned by length, since key bytes may include zeros.
  out->public_key.assign(reinterpret_cast<const char*>(pk->data), pk->length);
  out->hostname = text(sd, 4);
  // In the 5-element form both lists stay empty from the reset above.
  if (sd->element_count == 7) {
    out->primary_names = names(sd, 5);
    out->connectivity_names = names(sd, 6);
  }
  return true;
}

bool decodeClearAcl(const qv_structured_data_t* sd, std::string* hostname, std::string* why) {
  if (!shape(sd, {4, 6}, {QV_CHAR_PTR, QV_CHAR_PTR, QV_CHAR_PTR, QV_CHAR_PTR_ARRAY, QV_CHAR_PTR_ARRAY}, why))
    return false;
  *hostname = text(sd, 3);
  return true;
}

bool decodePeerDomainRequest(const qv_structured_data_t* sd, PeerDomainRequest* out, std::string* why) {
  if (!shape(sd, {3}, {QV_CHAR_PTR, QV_UINT64}, why)) return false;
  out->mtms = text(sd, 1);
  out->node_id = sd->elements[2].value.val_uint64;
  return true;
}

bool consoleDigestVerifies(const qv_structured_data_t* sd, int signedCount, const std::string& key) {
  // The digest takes one element more than those signed: a signedCount of 4 needs at least 5
  // elements.
  if (key.empty() || signedCount < 1 || sd->element_count < static_cast<uint32_t>(signedCount) + 1)
    return false;
  std::string k = key;
  sec_buffer_s kb{static_cast<int32_t>(k.size()), k.data()};
  sec_buffer_s d{0, nullptr};
  VESK_COMMON::binary2sec(sd->elements[0].value.ptr_binary, &d);
  return VESK_COMMON::verifySD(&sd->elements[1], signedCount, &kb, &d) == 0;
}

}  // namespace mgmtsim
