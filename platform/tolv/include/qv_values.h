/* Deep copy, release, comparison and text forms of Tolv values of every type
 * code. Every copy lives on the C heap as the value layouts of qv_types.h
 * describe; its owner releases it with qv_value_free (or, for a pointer type,
 * free() on each pointed-to block as described below).
 * Thread-safety: no shared state; values are not locked. */
#ifndef QV_VALUES_H
#define QV_VALUES_H

#include <stddef.h>
#include <stdint.h>

#include "qv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Deepest nesting of structured data inside structured data (or arrays of
 * structured data) that the copy, compare and wire routines accept. */
#define QV_MAX_NESTING 16

/* True (1) for the 23 known type codes, 0 otherwise. */
int qv_type_valid(uint32_t type);
/* True for the codes that hold their value by pointer (8 and above). */
int qv_type_is_pointer(uint32_t type);
/* True for the array codes 13..22. */
int qv_type_is_array(uint32_t type);
/* Element type of an array code (QV_INT32_ARRAY -> QV_INT32, ...), or
 * QV_UNKNOWN for a code that is not an array. */
qv_data_type_t qv_array_element_type(qv_data_type_t array_type);
/* Array code of an element type (QV_CHAR_PTR -> QV_CHAR_PTR_ARRAY), or
 * QV_UNKNOWN when there is none. */
qv_data_type_t qv_array_type_of(qv_data_type_t element_type);

/* The "QV_..." name of a type code ("QV_UINT32"), or null for an unknown code. */
const char* qv_type_name(uint32_t type);
/* The code of a "QV_..." name, or QV_UNKNOWN when the name is not one. */
qv_data_type_t qv_type_from_name(const char* name);

/* Deep copy of src, a value of type `type`, into *dst.
 * Pointer types: every pointed-to block is a fresh heap allocation; a null
 * pointer copies as null. A qv_array of pointer elements is one block for the
 * array plus one block per element (each released by qv_value_free).
 * REQUIRES: dst != null. Returns 0; -1 for an unknown type code, nesting
 * deeper than QV_MAX_NESTING or out of memory (then *dst is zeroed and
 * nothing is leaked). */
int qv_value_copy(qv_data_type_t type, const qv_value_t* src, qv_value_t* dst);

/* Releases everything a value of `type` points to (recursively for arrays and
 * structured data) and zeroes *v. Scalars and null pointers are left as they
 * are. A null v is ignored. */
void qv_value_free(qv_data_type_t type, qv_value_t* v);

/* Value equality: same content, recursively (floats compare by ==, null
 * pointer equals only null). Returns 1 when equal, 0 otherwise. */
int qv_value_equal(qv_data_type_t type, const qv_value_t* a, const qv_value_t* b);

/* Builders: fresh heap blocks, null when out of memory. */
char* qv_string_dup(const char* s); /* s may be null: null */
qv_binary_t* qv_binary_new(const void* bytes, uint32_t length);
qv_resource_handle_t* qv_handle_dup(const qv_resource_handle_t* h); /* h may be null */
/* Array of n zeroed elements, element_count = n. */
qv_array_t* qv_array_new(uint32_t n);
/* Structured data of n elements, all QV_NONE with zero value. */
qv_structured_data_t* qv_sd_new(uint32_t n);
/* Deep copy of structured data (the QV_SD_PTR case of qv_value_copy). */
qv_structured_data_t* qv_sd_dup(const qv_structured_data_t* sd);
/* Releases structured data and everything it points to. */
void qv_sd_free(qv_structured_data_t* sd);

/* Resource handle text: "0x%08x 0x%08x 0x%08x 0x%08x 0x%08x" (header, id1 ..
 * id4). REQUIRES: buf holds at least QV_HANDLE_TEXT_SIZE bytes. */
#define QV_HANDLE_TEXT_SIZE 56
void qv_handle_to_text(const qv_resource_handle_t* h, char* buf);
/* Parses the form above (any blank separation, hex with or without 0x).
 * Returns 0, or -1 when the text is not exactly five 32-bit numbers. */
int qv_handle_from_text(const char* text, qv_resource_handle_t* h);
/* 1 when both handles have the same five words. */
int qv_handle_equal(const qv_resource_handle_t* a, const qv_resource_handle_t* b);
/* 1 when every word is zero (the "no handle" value). */
int qv_handle_is_null(const qv_resource_handle_t* h);

/* Resource handles name their class so that tolvd can route a request by
 * handle alone: header = 0x00010000 | class id, id1/id2 = the node ID's high
 * and low halves, id3/id4 = chosen by the owner of the class to make the
 * handle unique (e.g. a serial number and a time stamp). */
/* Stable class identifier of a class name (FNV-1a folded to 16 bits, never 0). */
uint16_t qv_class_id_of(const char* class_name);
/* Class identifier carried by a handle (its header's low 16 bits). */
uint16_t qv_handle_class_id(const qv_resource_handle_t* h);
/* Fills *h in the form above. */
void qv_make_handle(qv_resource_handle_t* h, uint16_t class_id, uint64_t node_id, uint32_t id3, uint32_t id4);

#ifdef __cplusplus
}

#include <memory>

namespace qv {

// Owns one value of any type code; releases it with qv_value_free.
// Copying is a deep copy (an allocation failure leaves the copy as QV_NONE).
class Value {
 public:
  Value() { v_.val_uint64 = 0; }
  // Takes ownership of v (no copy).
  Value(qv_data_type_t type, qv_value_t v) : type_(type), v_(v) {}
  Value(const Value& o);
  Value(Value&& o) noexcept : type_(o.type_), v_(o.v_) {
    o.type_ = QV_NONE;
    o.v_.val_uint64 = 0;
  }
  Value& operator=(Value o) noexcept {
    swap(o);
    return *this;
  }
  ~Value() { qv_value_free(type_, &v_); }

  // Deep copy of a borrowed value; QV_NONE when it cannot be copied.
  static Value copyOf(qv_data_type_t type, const qv_value_t& v);

  qv_data_type_t type() const { return type_; }
  const qv_value_t& raw() const { return v_; }
  qv_value_t& raw() { return v_; }
  // Gives up ownership: the caller now frees the value.
  qv_value_t release() {
    qv_value_t v = v_;
    type_ = QV_NONE;
    v_.val_uint64 = 0;
    return v;
  }
  void swap(Value& o) noexcept {
    std::swap(type_, o.type_);
    std::swap(v_, o.v_);
  }
  bool operator==(const Value& o) const { return type_ == o.type_ && qv_value_equal(type_, &v_, &o.v_); }

 private:
  qv_data_type_t type_ = QV_NONE;
  qv_value_t v_;
};

// Deleters for C-heap values held in std::unique_ptr at the boundary.
struct FreeDeleter {
  void operator()(void* p) const;
};
struct SdDeleter {
  void operator()(qv_structured_data_t* sd) const { qv_sd_free(sd); }
};
using SdPtr = std::unique_ptr<qv_structured_data_t, SdDeleter>;

}  // namespace qv
#endif

#endif /* QV_VALUES_H */
