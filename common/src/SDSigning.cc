// Marshalling, signing and verification of structured-data elements.
#include "SDSigning.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "HostNameInternal.h"

namespace VESK_COMMON {

namespace {

// Writes the decimal text of a numeric element into buf (50 characters);
// answers its length, or -1 when the element is not numeric.
int numberText(const qv_sd_element_t& e, char (&buf)[50]) {
  // Signed types need %i and %lli, unsigned ones %u and %llu, so that large values don't print as
  // negative. The longest result, -9223372036854775808, has 20 characters and fits buf with its
  // terminator.
  switch (e.data_type) {
    case QV_INT32:
      return std::snprintf(buf, sizeof buf, "%i", e.value.val_int32);
    case QV_UINT32:
      return std::snprintf(buf, sizeof buf, "%u", e.value.val_uint32);
    case QV_INT64:
      return std::snprintf(buf, sizeof buf, "%lli", static_cast<long long>(e.value.val_int64));
    case QV_UINT64:
      return std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(e.value.val_uint64));
    default:
      return -1;
  }
}

// The contribution of one element: bytes at *data (or buf) and its length.
size_t contribution(const qv_sd_element_t& e, char (&buf)[50], const void** data) {
  // Numbers are tried first; the -1 for other types leads on to the pointer cases. A number's
  // bytes live in buf, so *data holds good only until buf is reused.
  int n = numberText(e, buf);
  if (n >= 0) {
    *data = buf;
    return static_cast<size_t>(n);
  }
  if (e.data_type == QV_CHAR_PTR && e.value.ptr_char != nullptr) {
    *data = e.value.ptr_char;
    return std::strlen(e.value.ptr_char);
  }
  if (e.data_type == QV_BINARY_PTR && e.value.ptr_binary != nullptr) {
    *data = e.value.ptr_binary->data;
    return e.value.ptr_binary->length;
  }
  *data = nullptr;
  // Null pointers and other data types contribute nothing; they are not errors.
  return 0;
}

}  // namespace

// Concatenates the contributions in array order, without separators or terminators: int32 -5
// followed by the string "ab" gives the 4 bytes -5ab. A first pass sums the sizes, a second
// copies. On success out owns a calloc block that the caller must release with free; on any
// nonzero return out is left untouched.
int marshalSD(const qv_sd_element_t* elements, int count, sec_buffer_s& out) {
  if (elements == nullptr || count < 1) {
    VC_TRACE("Data was NULL or count < 1, returning 1");
    return 1;
  }
  char buf[50];
  const void* data;
  unsigned long long total = 0;
  for (int i = 0; i < count; ++i) total += contribution(elements[i], buf, &data);
  if (total == 0) {
    VC_TRACE("Size was zero, returning 3");
    return 3;
  }
  // The sum is kept in 64 bits so that this test runs before the narrowing to the int32_t length.
  if (total > INT32_MAX) return 4;
  unsigned char* bytes = static_cast<unsigned char*>(std::calloc(1, static_cast<size_t>(total)));
  if (bytes == nullptr) {
    VC_TRACE("unable to allocate buffer for munged data");
    return 4;
  }
  size_t pos = 0;
  for (int i = 0; i < count; ++i) {
    // Numeric elements share buf, so each must be copied before the next call overwrites it.
    size_t n = contribution(elements[i], buf, &data);
    // Every element contributes what it contributed when counted.
    if (n > 0) std::memcpy(bytes + pos, data, n);
    pos += n;
  }
  out.length = static_cast<int32_t>(total);
  out.value = bytes;
  return 0;
}

// Marshalling failures come back negated (-1, -3, -4), while a code from sec_prepare_message is
// returned unchanged.
int signSD(const qv_sd_element_t* elements, int count, sec_buffer_s* key, sec_buffer_s* digest) {
  sec_buffer_s data{0, nullptr};
  int rc = marshalSD(elements, count, data);
  if (rc != 0) return -rc;
  rc = sec_prepare_message(key, kDigestOption, &data, digest);
  // Released before rc is examined, so both outcomes free the marshalled copy.
  std::free(data.value);
  if (rc != 0) VC_TRACE("sec_prepare_message() call failed with error code == %d, returning that", rc);
  return rc;
}

// Marshals the elements just as signSD does, so the same elements in the same order give the same
// bytes. Marshalling codes stay positive here (1, 3, 4), and every sec_process_message failure
// becomes 5.
int verifySD(const qv_sd_element_t* elements, int count, sec_buffer_s* key, sec_buffer_s* digest) {
  sec_buffer_s data{0, nullptr};
  int rc = marshalSD(elements, count, data);
  if (rc != 0) return rc;
  rc = sec_process_message(key, kDigestOption, &data, digest);
  std::free(data.value);
  return rc == 0 ? 0 : 5;
}

// Copies into a single malloc block, header and data together, which the caller frees. A length of
// 0 is valid and gives an empty binary; out is set only on success.
int sec2binary(const sec_buffer_s* buf, qv_binary*& out) {
  if (buf == nullptr || buf->length < 0 || (buf->length > 0 && buf->value == nullptr)) return 1;
  qv_binary* bin = static_cast<qv_binary*>(std::malloc(QV_BINARY_SIZE(buf->length)));
  if (bin == nullptr) return 1;
  bin->length = static_cast<qv_uint32_t>(buf->length);
  if (buf->length > 0) std::memcpy(bin->data, buf->value, static_cast<size_t>(buf->length));
  out = bin;
  return 0;
}

// Makes no copy: out->value points into bin, so it must not be freed separately and is valid only
// as long as bin.
void binary2sec(qv_binary* bin, sec_buffer_s* out) {
  if (out == nullptr) return;
  if (bin == nullptr) {
    out->length = 0;
    out->value = nullptr;
    return;
  }
  out->length = static_cast<int32_t>(bin->length);
  out->value = bin->data;
}

// Two digits per byte, high half first: 0x3f becomes "3f". The caller releases the text with
// delete[].
char* SecBufferConvert::convertKeyToASCII(const void* key, int length) {
  if (key == nullptr || length < 1) return nullptr;
  static const char kHex[] = "0123456789abcdef";
  const unsigned char* p = static_cast<const unsigned char*>(key);
  char* text = new char[2 * static_cast<size_t>(length) + 1];
  for (int i = 0; i < length; ++i) {
    text[2 * i] = kHex[p[i] >> 4];
    text[2 * i + 1] = kHex[p[i] & 0xF];
  }
  text[2 * static_cast<size_t>(length)] = '\0';
  return text;
}

// Reads two digits per byte; an odd last digit stands alone, so "abc" gives 0xab, 0x0c. The zeroed
// block has one byte per character, so the bytes after the decoded ones are 0. Release it with
// delete[].
unsigned char* SecBufferConvert::convertASCIIToKey(const char* text) {
  if (text == nullptr) return nullptr;
  size_t n = std::strlen(text);
  unsigned char* key = new unsigned char[n > 0 ? n : 1]();
  for (size_t i = 0; i < n; i += 2) {
    char pair[3] = {text[i], i + 1 < n ? text[i + 1] : '\0', '\0'};
    key[i / 2] = static_cast<unsigned char>(std::strtoul(pair, nullptr, 16) & 0xFF);
  }
  return key;
}

}  // namespace VESK_COMMON
