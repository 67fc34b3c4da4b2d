// Deep copy, release and comparison of Tolv values of every type code.
// Thread-safety: no shared state.
#include "qv_values.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Copies, frees and compares tagged values by recursing on the type code. Strings, binaries and
// handles are single heap blocks, while arrays and structured data hold further values. The public
// functions enter copyAt, freeAt and equalAt at depth 0, and these recurse with the element type
// that kTypes gives for an array or that a structured-data element carries itself. A copied value
// belongs to the caller, who must release it under the same type code. Handles also convert to and
// from text here, and class names hash to 16-bit ids.
struct TypeInfo {
  const char* name;
  qv_data_type_t element;  // element type of an array code
};

// Indexed by the type code itself, so rows must stay in enum order; a misplaced row would make
// arrays copy and free their elements as the wrong type.
constexpr TypeInfo kTypes[QV_TYPE_COUNT] = {
    {"QV_UNKNOWN", QV_UNKNOWN},
    {"QV_NONE", QV_UNKNOWN},
    {"QV_INT32", QV_UNKNOWN},
    {"QV_UINT32", QV_UNKNOWN},
    {"QV_INT64", QV_UNKNOWN},
    {"QV_UINT64", QV_UNKNOWN},
    {"QV_FLOAT32", QV_UNKNOWN},
    {"QV_FLOAT64", QV_UNKNOWN},
    {"QV_CHAR_PTR", QV_UNKNOWN},
    {"QV_BINARY_PTR", QV_UNKNOWN},
    {"QV_RSRC_HANDLE_PTR", QV_UNKNOWN},
    {"QV_SD_PTR", QV_UNKNOWN},
    {"QV_SBS_PTR", QV_UNKNOWN},
    {"QV_INT32_ARRAY", QV_INT32},
    {"QV_UINT32_ARRAY", QV_UINT32},
    {"QV_INT64_ARRAY", QV_INT64},
    {"QV_UINT64_ARRAY", QV_UINT64},
    {"QV_FLOAT32_ARRAY", QV_FLOAT32},
    {"QV_FLOAT64_ARRAY", QV_FLOAT64},
    {"QV_CHAR_PTR_ARRAY", QV_CHAR_PTR},
    {"QV_BINARY_PTR_ARRAY", QV_BINARY_PTR},
    {"QV_RSRC_HANDLE_PTR_ARRAY", QV_RSRC_HANDLE_PTR},
    {"QV_SD_PTR_ARRAY", QV_SD_PTR},
};

void freeAt(qv_data_type_t type, qv_value_t* v, int depth);

// Returns 0 with an independent copy in dst, or -1 with dst zeroed and every partial allocation
// released. A null pointer in src is a valid value and copies as null.
int copyAt(qv_data_type_t type, const qv_value_t* src, qv_value_t* dst, int depth) {
  // Zeroing first means each failure path leaves a null that freeAt accepts. It also means dst
  // must not be the same object as src, which would be wiped before it is read.
  dst->val_uint64 = 0;
  // The outermost value is at depth 0 and each array or structured-data level adds one. Scalar
  // elements count too, so a container at depth QV_MAX_NESTING copies only if it is empty.
  if (!qv_type_valid(type) || depth > QV_MAX_NESTING) return -1;
  if (!qv_type_is_pointer(type)) {
    *dst = *src;
    return 0;
  }
  switch (type) {
    case QV_CHAR_PTR:
      if (src->ptr_char == nullptr) return 0;
      dst->ptr_char = strdup(src->ptr_char);
      return dst->ptr_char ? 0 : -1;
    case QV_BINARY_PTR:
    case QV_SBS_PTR: {
      // qv_sbs has the same layout as qv_binary.
      const qv_binary_t* b = src->ptr_binary;
      if (b == nullptr) return 0;
      dst->ptr_binary = qv_binary_new(b->data, b->length);
      return dst->ptr_binary ? 0 : -1;
    }
    case QV_RSRC_HANDLE_PTR:
      if (src->ptr_rsrc_handle == nullptr) return 0;
      dst->ptr_rsrc_handle = qv_handle_dup(src->ptr_rsrc_handle);
      return dst->ptr_rsrc_handle ? 0 : -1;
    case QV_SD_PTR: {
      const qv_structured_data_t* sd = src->ptr_sd;
      if (sd == nullptr) return 0;
      qv_structured_data_t* out = qv_sd_new(sd->element_count);
      if (out == nullptr) return -1;
      for (uint32_t i = 0; i < sd->element_count; ++i) {
        const qv_sd_element_t& e = sd->elements[i];
        out->elements[i].data_type = e.data_type;
        if (copyAt(static_cast<qv_data_type_t>(e.data_type), &e.value, &out->elements[i].value, depth + 1) !=
            0) {
          // Elements after i are still QV_NONE, so the free below is exact.
          out->elements[i].data_type = QV_NONE;
          // freeAt takes a value rather than a bare pointer, so the partial block is wrapped in
          // one. Elements before i are complete copies and are released with it.
          qv_value_t tmp;
          tmp.ptr_sd = out;
          freeAt(QV_SD_PTR, &tmp, depth);
          return -1;
        }
      }
      dst->ptr_sd = out;
      return 0;
    }
    default: {
      // Arrays.
      const qv_array_t* a = src->ptr_array;
      if (a == nullptr) return 0;
      qv_data_type_t et = qv_array_element_type(type);
      qv_array_t* out = qv_array_new(a->element_count);
      if (out == nullptr) return -1;
      for (uint32_t i = 0; i < a->element_count; ++i) {
        if (copyAt(et, &a->elements[i], &out->elements[i], depth + 1) != 0) {
          qv_value_t tmp;
          tmp.ptr_array = out;
          freeAt(type, &tmp, depth);  // element i and after are zero (null)
          return -1;
        }
      }
      dst->ptr_array = out;
      return 0;
    }
  }
}

// Releases what a value owns, children before the block that holds them, then nulls the pointer so
// that a second call does nothing. Scalar and out-of-range codes return early and keep their bits.
void freeAt(qv_data_type_t type, qv_value_t* v, int depth) {
  if (v == nullptr || !qv_type_is_pointer(type)) return;
  switch (type) {
    case QV_CHAR_PTR:
    case QV_BINARY_PTR:
    case QV_SBS_PTR:
    case QV_RSRC_HANDLE_PTR:
      // The pointer members share the union's storage, and each of these types is one malloc block
      // with its contents inline, so one free serves all four.
      free(v->ptr_char);
      break;
    case QV_SD_PTR: {
      qv_structured_data_t* sd = v->ptr_sd;
      if (sd == nullptr) break;
      for (uint32_t i = 0; i < sd->element_count; ++i) {
        qv_data_type_t et = static_cast<qv_data_type_t>(sd->elements[i].data_type);
        if (qv_type_valid(et)) freeAt(et, &sd->elements[i].value, depth + 1);
      }
      // The elements lie in the same block as the count, so this must come after the loop that
      // reads them.
      free(sd);
      break;
    }
    default: {
      qv_array_t* a = v->ptr_array;
      if (a == nullptr) break;
      qv_data_type_t et = qv_array_element_type(type);
      // Scalar elements own nothing, so the walk is skipped for them.
      if (qv_type_is_pointer(et)) {
        for (uint32_t i = 0; i < a->element_count; ++i) freeAt(et, &a->elements[i], depth + 1);
      }
      free(a);
      break;
    }
  }
  v->val_uint64 = 0;
}

int equalAt(qv_data_type_t type, const qv_value_t* a, const qv_value_t* b, int depth) {
  // Values nested beyond the limit compare unequal, even to themselves.
  if (depth > QV_MAX_NESTING) return 0;
  switch (type) {
    case QV_UNKNOWN:
    case QV_NONE:
      return 1;
    case QV_INT32:
    case QV_UINT32:
      // Signed values are compared through the unsigned member; equal bits mean equal numbers
      // either way.
      return a->val_uint32 == b->val_uint32;
    case QV_INT64:
    case QV_UINT64:
      return a->val_uint64 == b->val_uint64;
    case QV_FLOAT32:
      // Ordinary floating-point equality: NaN differs from itself, and 0.0 equals -0.0.
      return a->val_float32 == b->val_float32;
    case QV_FLOAT64:
      return a->val_float64 == b->val_float64;
    default:
      break;
  }
  if (!qv_type_valid(type)) return 0;
  // Only pointer codes get here, so ptr_char can stand for whichever pointer is stored. Two nulls
  // are equal, but null differs from an empty string, binary or array.
  if (a->ptr_char == nullptr || b->ptr_char == nullptr) return a->ptr_char == b->ptr_char;
  switch (type) {
    case QV_CHAR_PTR:
      return strcmp(a->ptr_char, b->ptr_char) == 0;
    case QV_BINARY_PTR:
    case QV_SBS_PTR:
      return a->ptr_binary->length == b->ptr_binary->length &&
             memcmp(a->ptr_binary->data, b->ptr_binary->data, a->ptr_binary->length) == 0;
    case QV_RSRC_HANDLE_PTR:
      return qv_handle_equal(a->ptr_rsrc_handle, b->ptr_rsrc_handle);
    case QV_SD_PTR: {
      const qv_structured_data_t* x = a->ptr_sd;
      const qv_structured_data_t* y = b->ptr_sd;
      if (x->element_count != y->element_count) return 0;
      for (uint32_t i = 0; i < x->element_count; ++i) {
        // Elements are matched by position, so the same elements in another order compare unequal.
        if (x->elements[i].data_type != y->elements[i].data_type) return 0;
        if (!equalAt(static_cast<qv_data_type_t>(x->elements[i].data_type), &x->elements[i].value,
                     &y->elements[i].value, depth + 1))
          return 0;
      }
      return 1;
    }
    default: {
      const qv_array_t* x = a->ptr_array;
      const qv_array_t* y = b->ptr_array;
      if (x->element_count != y->element_count) return 0;
      qv_data_type_t et = qv_array_element_type(type);
      for (uint32_t i = 0; i < x->element_count; ++i) {
        if (!equalAt(et, &x->elements[i], &y->elements[i], depth + 1)) return 0;
      }
      return 1;
    }
  }
}

}  // namespace

extern "C" {

int qv_type_valid(uint32_t type) { return type < QV_TYPE_COUNT; }
// Depends on the enum order: scalars come before QV_CHAR_PTR, and every code from there on holds a
// pointer.
int qv_type_is_pointer(uint32_t type) { return type >= QV_CHAR_PTR && type < QV_TYPE_COUNT; }
int qv_type_is_array(uint32_t type) { return type >= QV_INT32_ARRAY && type < QV_TYPE_COUNT; }

qv_data_type_t qv_array_element_type(qv_data_type_t array_type) {
  return qv_type_valid(array_type) ? kTypes[array_type].element : QV_UNKNOWN;
}

// Reverse lookup over the array rows of kTypes. An element type with no array form, such as
// QV_SBS_PTR, gives QV_UNKNOWN.
qv_data_type_t qv_array_type_of(qv_data_type_t element_type) {
  for (uint32_t t = QV_INT32_ARRAY; t < QV_TYPE_COUNT; ++t) {
    if (kTypes[t].element == element_type) return static_cast<qv_data_type_t>(t);
  }
  return QV_UNKNOWN;
}

const char* qv_type_name(uint32_t type) { return qv_type_valid(type) ? kTypes[type].name : nullptr; }

qv_data_type_t qv_type_from_name(const char* name) {
  if (name == nullptr) return QV_UNKNOWN;
  for (uint32_t t = 0; t < QV_TYPE_COUNT; ++t) {
    if (strcmp(kTypes[t].name, name) == 0) return static_cast<qv_data_type_t>(t);
  }
  return QV_UNKNOWN;
}

// Overwrites dst without freeing what it held, so release an old value first. With a null src, dst
// is still zeroed, which keeps a later qv_value_free harmless.
int qv_value_copy(qv_data_type_t type, const qv_value_t* src, qv_value_t* dst) {
  if (dst == nullptr) return -1;
  if (src == nullptr) {
    dst->val_uint64 = 0;
    return -1;
  }
  return copyAt(type, src, dst, 0);
}

void qv_value_free(qv_data_type_t type, qv_value_t* v) { freeAt(type, v, 0); }

int qv_value_equal(qv_data_type_t type, const qv_value_t* a, const qv_value_t* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return equalAt(type, a, b, 0);
}

char* qv_string_dup(const char* s) { return s ? strdup(s) : nullptr; }

qv_binary_t* qv_binary_new(const void* bytes, uint32_t length) {
  auto* b = static_cast<qv_binary_t*>(malloc(QV_BINARY_SIZE(length)));
  if (b == nullptr) return nullptr;
  b->length = length;
  // With length 0 bytes is not read, so it may be null.
  if (length > 0) memcpy(b->data, bytes, length);
  return b;
}

qv_resource_handle_t* qv_handle_dup(const qv_resource_handle_t* h) {
  if (h == nullptr) return nullptr;
  auto* out = static_cast<qv_resource_handle_t*>(malloc(sizeof(qv_resource_handle_t)));
  if (out != nullptr) *out = *h;
  return out;
}

qv_array_t* qv_array_new(uint32_t n) {
  // A small n could make the computed size less than the struct itself, so the size is raised to
  // cover the whole header. calloc leaves the elements null, which copyAt relies on when it frees
  // a half-filled array.
  size_t size = QV_ARRAY_SIZE(n) < sizeof(qv_array_t) ? sizeof(qv_array_t) : QV_ARRAY_SIZE(n);
  auto* a = static_cast<qv_array_t*>(calloc(1, size));
  if (a != nullptr) a->element_count = n;
  return a;
}

qv_structured_data_t* qv_sd_new(uint32_t n) {
  size_t size = QV_SD_SIZE(n) < sizeof(qv_structured_data_t) ? sizeof(qv_structured_data_t) : QV_SD_SIZE(n);
  auto* sd = static_cast<qv_structured_data_t*>(calloc(1, size));
  if (sd == nullptr) return nullptr;
  sd->element_count = n;
  // Marks each slot as holding nothing, so a partly filled block can be freed at any point.
  for (uint32_t i = 0; i < n; ++i) sd->elements[i].data_type = QV_NONE;
  return sd;
}

qv_structured_data_t* qv_sd_dup(const qv_structured_data_t* sd) {
  if (sd == nullptr) return nullptr;
  qv_value_t src, dst;
  src.ptr_sd = const_cast<qv_structured_data_t*>(sd);
  // Null is returned both for a null input and for a failed copy; a caller that must tell them
  // apart checks sd first.
  if (qv_value_copy(QV_SD_PTR, &src, &dst) != 0) return nullptr;
  return dst.ptr_sd;
}

void qv_sd_free(qv_structured_data_t* sd) {
  qv_value_t v;
  v.ptr_sd = sd;
  // The pointer is nulled only in the local v; the caller's own sd is left dangling.
  qv_value_free(QV_SD_PTR, &v);
}

// buf must have room for QV_HANDLE_TEXT_SIZE bytes. qv_handle_from_text reads this format back.
void qv_handle_to_text(const qv_resource_handle_t* h, char* buf) {
  snprintf(buf, QV_HANDLE_TEXT_SIZE, "0x%08x 0x%08x 0x%08x 0x%08x 0x%08x", h->header, h->id1, h->id2, h->id3,
           h->id4);
}

// Parses five hex words separated by spaces or tabs, each with an optional 0x prefix. h is written
// only once the whole text has been accepted, so a failure leaves it unchanged.
int qv_handle_from_text(const char* text, qv_resource_handle_t* h) {
  if (text == nullptr || h == nullptr) return -1;
  uint32_t w[5];
  const char* p = text;
  for (int i = 0; i < 5; ++i) {
    while (*p == ' ' || *p == '\t') ++p;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    const char* start = p;
    uint64_t v = 0;
    while ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F')) {
      // Setting bit 0x20 lowers the letter's case: 'F' becomes 'f', and 'f' - 'a' + 10 is 15.
      int d = (*p <= '9') ? *p - '0' : ((*p | 0x20) - 'a' + 10);
      v = v * 16 + static_cast<uint64_t>(d);
      // Checked after each digit, so v cannot overflow its 64 bits however long the word is.
      // Leading zeros are accepted.
      if (v > 0xffffffffu) return -1;
      ++p;
    }
    if (p == start) return -1;
    w[i] = static_cast<uint32_t>(v);
    // The first four words need a separator after them; this also rejects text that ends early.
    if (i < 4 && *p != ' ' && *p != '\t') return -1;
  }
  while (*p == ' ' || *p == '\t') ++p;
  if (*p != '\0') return -1;
  h->header = w[0];
  h->id1 = w[1];
  h->id2 = w[2];
  h->id3 = w[3];
  h->id4 = w[4];
  return 0;
}

int qv_handle_equal(const qv_resource_handle_t* a, const qv_resource_handle_t* b) {
  return a->header == b->header && a->id1 == b->id1 && a->id2 == b->id2 && a->id3 == b->id3 &&
         a->id4 == b->id4;
}

int qv_handle_is_null(const qv_resource_handle_t* h) {
  return (h->header | h->id1 | h->id2 | h->id3 | h->id4) == 0;
}

// 32-bit FNV-1a with its halves XORed into 16 bits: "a" hashes to 0xe40c292c, and 0xe40c ^ 0x292c
// gives 0xcd20. Different names can share an id. A null name hashes like an empty one, and 0 is
// replaced by 1, so the result is never 0.
uint16_t qv_class_id_of(const char* class_name) {
  uint32_t h = 2166136261u;
  for (const char* p = class_name ? class_name : ""; *p; ++p) {
    h ^= static_cast<unsigned char>(*p);
    h *= 16777619u;
  }
  uint16_t id = static_cast<uint16_t>((h >> 16) ^ (h & 0xffff));
  return id == 0 ? 1 : id;
}

uint16_t qv_handle_class_id(const qv_resource_handle_t* h) {
  return static_cast<uint16_t>(h->header & 0xffff);
}

void qv_make_handle(qv_resource_handle_t* h, uint16_t class_id, uint64_t node_id, uint32_t id3,
                    uint32_t id4) {
  // The class id fills the low 16 bits, where qv_handle_class_id reads it: class 0xcd20 gives
  // header 0x0001cd20.
  h->header = 0x00010000u | class_id;
  // The node id is split high half first: 0x1122334455667788 gives id1 0x11223344 and id2
  // 0x55667788.
  h->id1 = static_cast<uint32_t>(node_id >> 32);
  h->id2 = static_cast<uint32_t>(node_id & 0xffffffffu);
  h->id3 = id3;
  h->id4 = id4;
}

}  // extern "C"

namespace qv {

Value::Value(const Value& o) {
  v_.val_uint64 = 0;
  // type_ is set only after the copy succeeds; on failure v_ stays zero, so no type claims a
  // pointer that was not copied.
  if (qv_value_copy(o.type_, &o.v_, &v_) == 0) type_ = o.type_;
}

Value Value::copyOf(qv_data_type_t type, const qv_value_t& v) {
  qv_value_t out;
  if (qv_value_copy(type, &v, &out) != 0) return Value();
  return Value(type, out);
}

void FreeDeleter::operator()(void* p) const { free(p); }

}  // namespace qv
