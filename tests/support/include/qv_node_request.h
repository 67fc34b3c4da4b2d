// Builds node management requests as a node sends them, for the tests of
// mgmt-sim: the 18- or 20-element form, signed over elements 2 to 5 with a
// shared key at console levels. Header only.
// Thread-safety: pure functions.
#ifndef QV_NODE_REQUEST_H
#define QV_NODE_REQUEST_H

#include <cstdlib>
#include <string>
#include <vector>

#include "SDSigning.h"
#include "qv_values.h"

namespace qvtest {

struct RequestFields {
  uint32_t version = 1;
  std::string hostname = "node1.example";
  uint64_t node_id = 0xa1;
  std::string mtms = "9119-MME*10ABCDE";
  std::string public_key = std::string("\x30\x81\x9f\x30\x0d", 5) + "node-public-key";
  bool partition = false;
  std::string partition_text = "005";
  std::string client_level = "1.4.0.0";
  std::vector<std::string> primary_names = {"node1.example"};
  std::vector<std::string> connectivity_names = {"10.1.1.5", "node1.example"};
  std::string sfid;
  std::string shared_key;  // signs at versions >= 512 when not empty
};

inline void setStr(qv_sd_element_t& e, const std::string& s) {
  e.data_type = QV_CHAR_PTR;
  e.value.ptr_char = qv_string_dup(s.c_str());
}
inline void setU32(qv_sd_element_t& e, uint32_t v) {
  e.data_type = QV_UINT32;
  e.value.val_uint32 = v;
}
inline void setNames(qv_sd_element_t& e, const std::vector<std::string>& names) {
  e.data_type = QV_CHAR_PTR_ARRAY;
  qv_array_t* a = qv_array_new(static_cast<uint32_t>(names.size()));
  for (size_t i = 0; i < names.size(); ++i) a->elements[i].ptr_char = qv_string_dup(names[i].c_str());
  e.value.ptr_array = a;
}

inline qv::SdPtr buildRequest(const RequestFields& s) {
  qv::SdPtr sd(qv_sd_new(s.partition ? 20 : 18));
  qv_sd_element_t* e = sd->elements;
  uint32_t i = 0;
  setU32(e[i++], s.version);
  e[i].data_type = QV_BINARY_PTR;
  e[i++].value.ptr_binary = qv_binary_new("", 0);
  setStr(e[i++], s.hostname);
  e[i].data_type = QV_UINT64;
  e[i++].value.val_uint64 = s.node_id;
  setStr(e[i++], s.mtms);
  e[i].data_type = QV_BINARY_PTR;
  e[i++].value.ptr_binary = qv_binary_new(s.public_key.data(), static_cast<uint32_t>(s.public_key.size()));
  if (s.partition) {
    setU32(e[i++], 7);
    setStr(e[i++], s.partition_text);
  }
  setU32(e[i++], 20);
  e[i].data_type = QV_UINT64;
  e[i++].value.val_uint64 = s.node_id;
  setU32(e[i++], 34);
  setStr(e[i++], s.client_level);
  setU32(e[i++], 1001);
  setNames(e[i++], s.primary_names);
  setU32(e[i++], 1000);
  setNames(e[i++], s.connectivity_names);
  setU32(e[i++], 44);
  setNames(e[i++], s.connectivity_names);
  setU32(e[i++], 45);
  setStr(e[i++], s.sfid);
  if (s.version >= 512 && !s.shared_key.empty()) {
    std::string key = s.shared_key;
    sec_buffer_s k{static_cast<int32_t>(key.size()), key.data()};
    sec_buffer_s d{0, nullptr};
    if (VESK_COMMON::signSD(&e[2], 4, &k, &d) == 0) {
      std::free(e[1].value.ptr_binary);
      e[1].value.ptr_binary = qv_binary_new(d.value, static_cast<uint32_t>(d.length));
      std::free(d.value);
    }
  }
  return sd;
}

// Replaces element i with a new value of another type (the old one freed).
inline void retype(qv_structured_data_t* sd, uint32_t i, qv_data_type_t type, qv_value_t v) {
  qv_value_free(static_cast<qv_data_type_t>(sd->elements[i].data_type), &sd->elements[i].value);
  sd->elements[i].data_type = type;
  sd->elements[i].value = v;
}

// True when the digest in element 0 of an answer covers elements 1 and 2
// under key.
inline bool answerVerifies(const qv_structured_data_t* sd, const std::string& key) {
  if (sd == nullptr || sd->element_count < 3 || sd->elements[0].data_type != QV_BINARY_PTR) return false;
  std::string k = key;
  sec_buffer_s kb{static_cast<int32_t>(k.size()), k.data()};
  sec_buffer_s d{};
  VESK_COMMON::binary2sec(sd->elements[0].value.ptr_binary, &d);
  return VESK_COMMON::verifySD(&sd->elements[1], 2, &kb, &d) == 0;
}

}  // namespace qvtest

#endif  // QV_NODE_REQUEST_H
