/* Tolv value types: the plain C layouts every attribute, action argument and
 * registry row travels in. Values of type code 8 and above are held by
 * pointer; their owner releases the pointed-to data with free().
 * Thread-safety: plain data, no shared state. */
#ifndef QV_TYPES_H
#define QV_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t qv_int32_t;
typedef uint32_t qv_uint32_t;
typedef int64_t qv_int64_t;
typedef uint64_t qv_uint64_t;
typedef float qv_float32_t;
typedef double qv_float64_t;
typedef char qv_char_t;

typedef enum qv_data_type {
  QV_UNKNOWN = 0,
  QV_NONE = 1,
  QV_INT32 = 2,
  QV_UINT32 = 3,
  QV_INT64 = 4,
  QV_UINT64 = 5,
  QV_FLOAT32 = 6,
  QV_FLOAT64 = 7,
  QV_CHAR_PTR = 8,
  QV_BINARY_PTR = 9,
  QV_RSRC_HANDLE_PTR = 10,
  QV_SD_PTR = 11,
  QV_SBS_PTR = 12,
  QV_INT32_ARRAY = 13,
  QV_UINT32_ARRAY = 14,
  QV_INT64_ARRAY = 15,
  QV_UINT64_ARRAY = 16,
  QV_FLOAT32_ARRAY = 17,
  QV_FLOAT64_ARRAY = 18,
  QV_CHAR_PTR_ARRAY = 19,
  QV_BINARY_PTR_ARRAY = 20,
  QV_RSRC_HANDLE_PTR_ARRAY = 21,
  QV_SD_PTR_ARRAY = 22
} qv_data_type_t;

#define QV_TYPE_COUNT 23

struct qv_binary;
struct qv_resource_handle;
struct qv_structured_data;
struct qv_array;

/* Byte string (QV_SBS_PTR): same layout as qv_binary. */
typedef struct qv_sbs {
  qv_uint32_t length;
  unsigned char data[1];
} qv_sbs_t;

/* The first member is 64 bits wide, as wide as the union: an empty or zero
 * initialiser ("qv_value_t v{}", "= {0}") initialises the first member only
 * with some compilers, and must clear all eight bytes. */
typedef union qv_value {
  qv_uint64_t val_uint64;
  qv_int64_t val_int64;
  qv_int32_t val_int32;
  qv_uint32_t val_uint32;
  qv_float32_t val_float32;
  qv_float64_t val_float64;
  qv_char_t* ptr_char;
  struct qv_binary* ptr_binary;
  struct qv_resource_handle* ptr_rsrc_handle;
  struct qv_structured_data* ptr_sd;
  qv_sbs_t* ptr_sbs;
  struct qv_array* ptr_array;
} qv_value_t;

/* Array value: element_count values follow the header. Allocated as one
 * block of QV_ARRAY_SIZE(n) bytes. */
typedef struct qv_array {
  qv_uint32_t element_count;
  qv_uint32_t _pad;
  qv_value_t elements[1];
} qv_array_t;

typedef struct qv_sd_element {
  qv_uint32_t data_type; /* qv_data_type_t */
  qv_uint32_t _pad;
  qv_value_t value;
} qv_sd_element_t;

/* Structured data: element_count typed elements follow the header. */
typedef struct qv_structured_data {
  qv_uint32_t element_count;
  qv_uint32_t _pad;
  qv_sd_element_t elements[1];
} qv_structured_data_t;

/* Same layout as qv_structured_data with room for 10 and 30 elements, for
 * callers that build a structured data value on the stack or in one block. */
typedef struct sdArray10 {
  qv_uint32_t element_count;
  qv_uint32_t _pad;
  qv_sd_element_t elements[10];
} sdArray10;

typedef struct sdArray30 {
  qv_uint32_t element_count;
  qv_uint32_t _pad;
  qv_sd_element_t elements[30];
} sdArray30;

/* Binary value: length bytes follow. Allocated as QV_BINARY_SIZE(n) bytes. */
typedef struct qv_binary {
  qv_uint32_t length;
  unsigned char data[1];
} qv_binary_t;

typedef struct qv_resource_handle {
  qv_uint32_t header;
  qv_uint32_t id1;
  qv_uint32_t id2;
  qv_uint32_t id3;
  qv_uint32_t id4;
} qv_resource_handle_t;

typedef struct rm_attribute_value {
  qv_int32_t rm_attribute_id;
  qv_data_type_t rm_data_type;
  qv_value_t rm_value;
} rm_attribute_value_t;

typedef struct rm_monitoring_data {
  qv_int32_t rm_attribute_id;
  qv_uint32_t rm_reporting_interval;
} rm_monitoring_data_t;

/* Allocation sizes of the variable-length values. */
#define QV_ARRAY_SIZE(n) (8u + (size_t)(n) * sizeof(qv_value_t))
#define QV_SD_SIZE(n) (8u + (size_t)(n) * sizeof(qv_sd_element_t))
/* Bytes to allocate for a binary of n bytes: the length word and the bytes,
 * never less than the struct itself (whose one-byte array pads it to 8), so
 * that member access through a qv_binary_t* stays inside the object. */
#define QV_BINARY_SIZE(n) ((size_t)(n) + 4u < sizeof(qv_binary_t) ? sizeof(qv_binary_t) : (size_t)(n) + 4u)

#ifdef __cplusplus
}
static_assert(sizeof(qv_value_t) == 8, "qv_value_t is 8 bytes");
static_assert(offsetof(qv_array_t, elements) == 8, "array values follow a 32-bit count and a pad");
static_assert(sizeof(qv_sd_element_t) == 16, "sd element: type, pad, value");
static_assert(offsetof(qv_sd_element_t, value) == 8, "sd element value at offset 8");
static_assert(offsetof(qv_structured_data_t, elements) == 8, "sd elements follow a 32-bit count and a pad");
static_assert(sizeof(sdArray10) == 8 + 10 * 16, "sdArray10 layout");
static_assert(sizeof(sdArray30) == 8 + 30 * 16, "sdArray30 layout");
static_assert(offsetof(qv_binary_t, data) == 4, "binary bytes follow a 32-bit length");
static_assert(sizeof(qv_resource_handle_t) == 20, "handle: header and four words");
#else
_Static_assert(sizeof(qv_value_t) == 8, "qv_value_t is 8 bytes");
#endif

#endif /* QV_TYPES_H */
