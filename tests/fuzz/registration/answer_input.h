// Answer records of a management server built from fuzz input, in the form
// the Tolv client library hands them to the daemon: one error (number and
// message) per record, and for action answers a list of structured data
// values (never null, possibly empty), for queries a list of attributes.
// Any value a server can send may appear: every type, null pointers, arrays
// and nested structured data.
//
// Input layout: a record count byte, then per record an error byte (bit 7
// clear: one of the numbers the decoders tell apart, else four bytes of any
// number) and the record's contents. A value is a type byte (1 + b % 22;
// bit 7 set gives a null pointer for pointer types) and its contents: 8
// bytes for scalars, a length byte and that many bytes for strings and
// binaries (length 255: a null pointer, also inside arrays), 20 bytes for a handle, a count byte for arrays
// and structured data (then each element). Missing bytes read as zero. Thread-safety: plain data of one
// fuzzing thread.
#ifndef FUZZ_ANSWER_INPUT_H
#define FUZZ_ANSWER_INPUT_H

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "lv.h"
#include "qv_values.h"

namespace fuzzanswer {

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  uint8_t byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  uint64_t u64() {
    uint64_t x = 0;
    for (int i = 0; i < 8; ++i) x |= uint64_t{byte()} << (8 * i);
    return x;
  }
  std::string bytes(size_t len) {
    std::string s;
    for (size_t i = 0; i < len && n_ > 0; ++i) s.push_back(static_cast<char>(byte()));
    return s;
  }
  bool done() const { return n_ == 0; }

 private:
  const uint8_t* p_;
  size_t n_;
};

// Error numbers the answer decoders tell apart.
inline constexpr int32_t kErrnums[] = {0,
                                       TOLV_EACTNOTDEF,
                                       TOLV_ENOACTION,
                                       TOLV_EACCESS,
                                       TOLV_ERMNOTAVAIL,
                                       TOLV_ERMTERM,
                                       TOLV_ERMTIMEOUT,
                                       TOLV_EAUTHFAIL1,
                                       TOLV_EAUTHFAIL2,
                                       TOLV_EAUTHFAIL3,
                                       TOLV_ERSRCNOTDEF,
                                       TOLV_ENOTFOUND,
                                       TOLV_ECLASSNOTDEF};

inline int32_t readErrnum(Reader& r) {
  const uint8_t b = r.byte();
  if ((b & 0x80) == 0) return kErrnums[b % std::size(kErrnums)];
  uint32_t x = 0;
  for (int i = 0; i < 4; ++i) x |= uint32_t{r.byte()} << (8 * i);
  return static_cast<int32_t>(x);
}

// Fills *v with a value of type t read from r (depth bounds nesting).
// REQUIRES: qv_type_valid(t). The caller owns what *v points to (free it
// with qv_value_free).
inline void readValue(Reader& r, qv_data_type_t t, bool null, int depth, qv_value_t* v) {
  v->val_uint64 = 0;
  if (!qv_type_is_pointer(t)) {
    if (t != QV_NONE && t != QV_UNKNOWN) v->val_uint64 = r.u64();
    return;
  }
  if (null) return;
  switch (t) {
    case QV_CHAR_PTR: {
      const uint8_t len = r.byte();  // 255: null (also inside arrays)
      if (len != 255) v->ptr_char = qv_string_dup(r.bytes(len).c_str());
      return;
    }
    case QV_BINARY_PTR:
    case QV_SBS_PTR: {
      const uint8_t len = r.byte();
      if (len == 255) return;
      const std::string b = r.bytes(len);
      v->ptr_binary = qv_binary_new(b.data(), static_cast<uint32_t>(b.size()));
      return;
    }
    case QV_RSRC_HANDLE_PTR: {
      qv_resource_handle_t h{};
      const std::string b = r.bytes(sizeof h);
      std::memcpy(&h, b.data(), b.size());
      v->ptr_rsrc_handle = qv_handle_dup(&h);
      return;
    }
    case QV_SD_PTR: {
      const uint32_t n = depth > 0 ? r.byte() % 8 : 0;
      qv_structured_data_t* sd = qv_sd_new(n);
      for (uint32_t i = 0; i < n; ++i) {
        const uint8_t tb = r.byte();
        const auto et = static_cast<qv_data_type_t>(1 + (tb & 0x7f) % 22);
        sd->elements[i].data_type = et;
        readValue(r, et, (tb & 0x80) != 0, depth - 1, &sd->elements[i].value);
      }
      v->ptr_sd = sd;
      return;
    }
    default: {  // arrays
      const qv_data_type_t et = qv_array_element_type(t);
      const uint32_t n = depth > 0 ? r.byte() % 8 : 0;
      qv_array_t* a = qv_array_new(n);
      for (uint32_t i = 0; i < n; ++i) readValue(r, et, false, depth - 1, &a->elements[i]);
      v->ptr_array = a;
      return;
    }
  }
}

// A structured data value of up to max elements. Owned by the result.
inline qv::SdPtr readSd(Reader& r, uint32_t max) {
  qv_value_t v;
  const uint32_t n = r.byte() % (max + 1);
  qv::SdPtr sd(qv_sd_new(n));
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t tb = r.byte();
    const auto t = static_cast<qv_data_type_t>(1 + (tb & 0x7f) % 22);
    readValue(r, t, (tb & 0x80) != 0, 2, &v);
    sd->elements[i].data_type = t;
    sd->elements[i].value = v;
  }
  return sd;
}

// Records of a class action answer (lv_invoke_class_action_bp); the
// storage lives as long as the object.
struct ActionAnswer {
  std::vector<lv_class_action_rsp_2_t> recs;
  std::deque<qv::SdPtr> sds;
  std::deque<std::vector<qv_structured_data_t*>> lists;
  std::string msg = "error from the fuzz input";

  explicit ActionAnswer(Reader& r) {
    const uint32_t count = r.byte() % 4;
    recs.resize(count);
    for (auto& rec : recs) {
      std::memset(&rec, 0, sizeof rec);
      rec.lv_error.lv_errnum = readErrnum(r);
      rec.lv_error.lv_error_msg = rec.lv_error.lv_errnum != 0 ? msg.data() : const_cast<char*>("");
      auto& list = lists.emplace_back();
      const uint32_t n = r.byte() % 4;
      for (uint32_t i = 0; i < n; ++i) list.push_back(sds.emplace_back(readSd(r, 40)).get());
      rec.lv_data = list.empty() ? nullptr : list.data();
      rec.lv_count = static_cast<uint32_t>(list.size());
    }
  }
  const lv_class_action_rsp_2_t* data() const { return recs.empty() ? nullptr : recs.data(); }
  uint32_t count() const { return static_cast<uint32_t>(recs.size()); }
};

// Records of an attribute query (lv_query_*_bp).
struct QueryAnswer {
  std::vector<lv_query_rsp_t> recs;
  std::deque<std::vector<lv_attribute_t>> attrs;
  std::string msg = "error from the fuzz input";
  char name[8] = "NodeIDs";

  explicit QueryAnswer(Reader& r) {
    const uint32_t count = r.byte() % 4;
    recs.resize(count);
    for (auto& rec : recs) {
      std::memset(&rec, 0, sizeof rec);
      rec.lv_error.lv_errnum = readErrnum(r);
      rec.lv_error.lv_error_msg = rec.lv_error.lv_errnum != 0 ? msg.data() : const_cast<char*>("");
      auto& list = attrs.emplace_back();
      const uint32_t n = r.byte() % 4;
      for (uint32_t i = 0; i < n; ++i) {
        lv_attribute_t a{};
        a.lv_at_name = name;
        const uint8_t tb = r.byte();
        a.lv_at_dtype = static_cast<qv_data_type_t>(1 + (tb & 0x7f) % 22);
        readValue(r, a.lv_at_dtype, (tb & 0x80) != 0, 2, &a.lv_at_value);
        list.push_back(a);
      }
      rec.lv_attrs = list.empty() ? nullptr : list.data();
      rec.lv_attr_count = static_cast<uint32_t>(list.size());
    }
  }
  ~QueryAnswer() {
    for (auto& list : attrs)
      for (auto& a : list) qv_value_free(a.lv_at_dtype, &a.lv_at_value);
  }
  QueryAnswer(const QueryAnswer&) = delete;
  QueryAnswer& operator=(const QueryAnswer&) = delete;
  const lv_query_rsp_t* data() const { return recs.empty() ? nullptr : recs.data(); }
  uint32_t count() const { return static_cast<uint32_t>(recs.size()); }
};

// Records of an action-definition query (lv_qdef_actions_bp).
struct ActionDefsAnswer {
  std::vector<lv_qdef_actions_rsp_t> recs;
  std::deque<std::vector<lv_action_def_t>> defs;
  std::string msg = "error from the fuzz input";
  char name[8] = "Action";

  explicit ActionDefsAnswer(Reader& r) {
    const uint32_t count = r.byte() % 3;
    recs.resize(count);
    for (auto& rec : recs) {
      std::memset(&rec, 0, sizeof rec);
      rec.lv_error.lv_errnum = readErrnum(r);
      rec.lv_error.lv_error_msg = rec.lv_error.lv_errnum != 0 ? msg.data() : const_cast<char*>("");
      auto& list = defs.emplace_back(r.byte() % 4,
                                     lv_action_def_t{name, LV_ACTION_KIND_CLASS, nullptr, 0, nullptr, 0});
      rec.lv_actions = list.empty() ? nullptr : list.data();
      rec.lv_action_count = static_cast<uint32_t>(list.size());
    }
  }
  const lv_qdef_actions_rsp_t* data() const { return recs.empty() ? nullptr : recs.data(); }
  uint32_t count() const { return static_cast<uint32_t>(recs.size()); }
};

}  // namespace fuzzanswer

#endif  // FUZZ_ANSWER_INPUT_H
