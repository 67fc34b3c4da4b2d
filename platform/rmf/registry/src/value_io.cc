// Column storage form of qv values: binding into statements and reading back
// into one heap block per value. The form is the one qv_select's compiled
// clauses expect (see compileToSql). Thread-safety: pure helpers.
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "qv_column_codec.h"
#include "qv_sql_ident.h"

namespace tessel_rmf {

// The old value is freed under its old type before either is replaced. Emptying o.v leaves one
// owner of the block, and the self-check keeps a value moved onto itself from being freed.
OwnedValue& OwnedValue::operator=(OwnedValue&& o) noexcept {
  if (this != &o) {
    freeValue(type, &v);
    type = o.type;
    v = o.v;
    o.v = qv_value_t{};
  }
  return *this;
}

OwnedValue::~OwnedValue() { freeValue(type, &v); }

// The type decides whether v holds a pointer at all, so it must be the one the value was stored
// under. A value is a single heap block, so one free is enough, and clearing it makes a second
// call harmless.
void freeValue(int32_t type, qv_value_t* v) {
  if (qv_select::isPointerType(static_cast<qv_data_type_t>(type)) && v->ptr_char != nullptr)
    std::free(v->ptr_char);
  *v = qv_value_t{};
}

void freeColumns(RMColumnValue* cols, unsigned n) {
  for (unsigned i = 0; i < n; ++i) freeValue(cols[i].dataType, &cols[i].value);
}

// The table is indexed by the type code, so its order must follow the codes. A code outside the
// range gives, for example, "type 99".
std::string typeName(int32_t type) {
  static const char* kNames[] = {"QV_UNKNOWN",
                                 "QV_NONE",
                                 "QV_INT32",
                                 "QV_UINT32",
                                 "QV_INT64",
                                 "QV_UINT64",
                                 "QV_FLOAT32",
                                 "QV_FLOAT64",
                                 "QV_CHAR_PTR",
                                 "QV_BINARY_PTR",
                                 "QV_RSRC_HANDLE_PTR",
                                 "QV_SD_PTR",
                                 "QV_SBS_PTR",
                                 "QV_INT32_ARRAY",
                                 "QV_UINT32_ARRAY",
                                 "QV_INT64_ARRAY",
                                 "QV_UINT64_ARRAY",
                                 "QV_FLOAT32_ARRAY",
                                 "QV_FLOAT64_ARRAY",
                                 "QV_CHAR_PTR_ARRAY",
                                 "QV_BINARY_PTR_ARRAY",
                                 "QV_RSRC_HANDLE_PTR_ARRAY",
                                 "QV_SD_PTR_ARRAY"};
  if (type >= 0 && type < QV_TYPE_COUNT) return kNames[type];
  return "type " + std::to_string(type);
}

// The column type must agree with what bindValue stores: handles, binaries and arrays all go in as
// BLOB through the default.
const char* sqlType(int32_t type) {
  switch (type) {
    case QV_INT32:
    case QV_UINT32:
    case QV_INT64:
    case QV_UINT64:
      return "INTEGER";
    case QV_FLOAT32:
    case QV_FLOAT64:
      return "REAL";
    case QV_CHAR_PTR:
      return "TEXT";
    default:
      return "BLOB";
  }
}

std::string quoteIdent(const std::string& name) { return qv_select::quoteIdent(name); }

namespace {

// Writes five 32-bit words, high byte first, so the stored bytes do not depend on the host's byte
// order. A header of 0x01020304 becomes the bytes 01 02 03 04. readValue reverses this.
std::string handleBlob(const qv_resource_handle_t& h) {
  std::string out(20, '\0');
  const uint32_t w[5] = {h.header, h.id1, h.id2, h.id3, h.id4};
  for (int i = 0; i < 5; ++i)
    for (int b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<char>((w[i] >> (24 - 8 * b)) & 0xff);
  return out;
}

void check(sqlite3_stmt* st, int rc) {
  if (rc != SQLITE_OK) throwSqlite(sqlite3_db_handle(st), "binding a registry value", rc);
}

}  // namespace

// Scalars are handled first, because the null test that follows is meaningful only for pointer
// types. A null pointer is stored as NULL, which readValue turns back into a null pointer.
void bindValue(sqlite3_stmt* st, int idx, int32_t type, const qv_value_t& v) {
  switch (type) {
    case QV_INT32:
      return check(st, sqlite3_bind_int64(st, idx, v.val_int32));
    case QV_UINT32:
      // Widening to 64 bits keeps large values positive: 4294967295 is stored as that number, not
      // as -1.
      return check(st, sqlite3_bind_int64(st, idx, v.val_uint32));
    case QV_INT64:
      return check(st, sqlite3_bind_int64(st, idx, v.val_int64));
    case QV_UINT64:
      // SQLite integers are signed, so the top half of the range is stored as negative numbers:
      // 18446744073709551615 becomes -1. The cast in readValue restores it.
      return check(st, sqlite3_bind_int64(st, idx, static_cast<sqlite3_int64>(v.val_uint64)));
    case QV_FLOAT32:
      return check(st, sqlite3_bind_double(st, idx, v.val_float32));
    case QV_FLOAT64:
      return check(st, sqlite3_bind_double(st, idx, v.val_float64));
    case QV_NONE:
    case QV_UNKNOWN:
      return check(st, sqlite3_bind_null(st, idx));
    default:
      break;
  }
  if (v.ptr_char == nullptr) return check(st, sqlite3_bind_null(st, idx));
  switch (type) {
    case QV_CHAR_PTR:
      // A length of -1 makes SQLite read up to the terminating zero byte.
      return check(st, sqlite3_bind_text(st, idx, v.ptr_char, -1, SQLITE_TRANSIENT));
    case QV_BINARY_PTR:
    case QV_SBS_PTR:
      return check(st, sqlite3_bind_blob(st, idx, v.ptr_binary->data, static_cast<int>(v.ptr_binary->length),
                                         SQLITE_TRANSIENT));
    case QV_RSRC_HANDLE_PTR: {
      std::string b = handleBlob(*v.ptr_rsrc_handle);
      // SQLITE_TRANSIENT makes SQLite copy the bytes during the call; b is gone before the
      // statement is stepped.
      return check(st, sqlite3_bind_blob(st, idx, b.data(), 20, SQLITE_TRANSIENT));
    }
    default: {
      std::string b;
      // The remaining types go through the codec, whose bytes decodeValue can later turn back into
      // a type and a value.
      if (qv_select::encodeValue(static_cast<qv_data_type_t>(type), v, &b) != 0)
        throwRegistry("a value of " + typeName(type) + " cannot be stored", SQLITE_MISMATCH);
      return check(st, sqlite3_bind_blob(st, idx, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT));
    }
  }
}

// Returns the next free index, so calls can be chained: three parameters starting at 2 take 2, 3
// and 4, and the result is 5. An empty list returns idx unchanged.
int bindParams(sqlite3_stmt* st, int idx, const std::vector<qv_select::SqlParam>& params) {
  for (const auto& p : params) {
    switch (p.kind) {
      case qv_select::SqlParam::Kind::kInt64:
        check(st, sqlite3_bind_int64(st, idx, p.i));
        break;
      case qv_select::SqlParam::Kind::kDouble:
        check(st, sqlite3_bind_double(st, idx, p.d));
        break;
      case qv_select::SqlParam::Kind::kText:
        check(st,
              sqlite3_bind_text(st, idx, p.bytes.data(), static_cast<int>(p.bytes.size()), SQLITE_TRANSIENT));
        break;
      case qv_select::SqlParam::Kind::kBlob:
        check(st,
              sqlite3_bind_blob(st, idx, p.bytes.data(), static_cast<int>(p.bytes.size()), SQLITE_TRANSIENT));
        break;
    }
    ++idx;
  }
  return idx;
}

// Pointer results are new heap blocks that the caller releases with freeValue under the same type.
// NULL gives an empty value, so a number reads as 0 and a pointer as null.
qv_value_t readValue(sqlite3_stmt* st, int col, int32_t type, const std::string& colName) {
  qv_value_t v{};
  // The storage type is taken before any column read, because SQLite leaves it undefined once a
  // conversion has happened.
  const int stype = sqlite3_column_type(st, col);
  if (stype == SQLITE_NULL) return v;
  auto corrupt = [&]() {
    throwRegistry("stored value of column " + colName + " is not a valid " + typeName(type), SQLITE_CORRUPT);
  };
  switch (type) {
    case QV_INT32:
      v.val_int32 = static_cast<int32_t>(sqlite3_column_int64(st, col));
      return v;
    case QV_UINT32:
      v.val_uint32 = static_cast<uint32_t>(sqlite3_column_int64(st, col));
      return v;
    case QV_INT64:
      v.val_int64 = sqlite3_column_int64(st, col);
      return v;
    case QV_UINT64:
      v.val_uint64 = static_cast<uint64_t>(sqlite3_column_int64(st, col));
      return v;
    case QV_FLOAT32:
      v.val_float32 = static_cast<float>(sqlite3_column_double(st, col));
      return v;
    case QV_FLOAT64:
      v.val_float64 = sqlite3_column_double(st, col);
      return v;
    case QV_NONE:
    case QV_UNKNOWN:
      return v;
    case QV_CHAR_PTR: {
      const unsigned char* t = sqlite3_column_text(st, col);
      // The length is asked for after sqlite3_column_text, so it counts the bytes of the text form
      // just produced. It excludes the terminator, hence the extra byte allocated below.
      size_t n = static_cast<size_t>(sqlite3_column_bytes(st, col));
      char* s = static_cast<char*>(std::malloc(n + 1));
      if (s == nullptr) throw tessel_base::CNoMemory();
      if (n) std::memcpy(s, t, n);
      s[n] = '\0';
      v.ptr_char = s;
      return v;
    }
    case QV_BINARY_PTR:
    case QV_SBS_PTR: {
      const void* b = sqlite3_column_blob(st, col);
      size_t n = static_cast<size_t>(sqlite3_column_bytes(st, col));
      // Length field and data share one block, which is what lets freeValue release the value with
      // a single free.
      size_t sz = QV_BINARY_SIZE(n);
      auto* bin = static_cast<qv_binary_t*>(std::calloc(1, sz));
      if (bin == nullptr) throw tessel_base::CNoMemory();
      bin->length = static_cast<uint32_t>(n);
      // For an empty blob SQLite returns a null pointer, so the copy is skipped. The result is
      // still a block with length 0, distinct from the null pointer that NULL gives.
      if (n) std::memcpy(bin->data, b, n);
      v.ptr_binary = bin;
      return v;
    }
    case QV_RSRC_HANDLE_PTR: {
      // corrupt() throws, so the loop below reads its 20 bytes only from a blob of exactly that
      // size.
      if (stype != SQLITE_BLOB || sqlite3_column_bytes(st, col) != 20) corrupt();
      const auto* b = static_cast<const unsigned char*>(sqlite3_column_blob(st, col));
      auto* h = static_cast<qv_resource_handle_t*>(std::malloc(sizeof(qv_resource_handle_t)));
      if (h == nullptr) throw tessel_base::CNoMemory();
      uint32_t w[5];
      for (int i = 0; i < 5; ++i)
        w[i] = (uint32_t{b[i * 4]} << 24) | (uint32_t{b[i * 4 + 1]} << 16) | (uint32_t{b[i * 4 + 2]} << 8) |
               b[i * 4 + 3];
      *h = qv_resource_handle_t{w[0], w[1], w[2], w[3], w[4]};
      v.ptr_rsrc_handle = h;
      return v;
    }
    default: {
      if (stype != SQLITE_BLOB) corrupt();
      qv_data_type_t got;
      qv_value_t out{};
      if (qv_select::decodeValue(sqlite3_column_blob(st, col),
                                 static_cast<size_t>(sqlite3_column_bytes(st, col)), &got, &out) != 0)
        corrupt();
      // The bytes carry their own type, which must equal the column's. The decoded value is freed
      // under the type it was decoded as, since nothing else owns it when corrupt() throws.
      if (got != type) {
        freeValue(got, &out);
        corrupt();
      }
      return out;
    }
  }
}

std::vector<qv_select::Field> toFields(const RMColumnValue* vars, unsigned n) {
  std::vector<qv_select::Field> f;
  f.reserve(n);
  // A null name becomes an empty one, so a field's name is not built from a null pointer.
  for (unsigned i = 0; i < n; ++i)
    f.push_back(
        {vars[i].pName ? vars[i].pName : "", static_cast<qv_data_type_t>(vars[i].dataType), vars[i].value});
  return f;
}

}  // namespace tessel_rmf
