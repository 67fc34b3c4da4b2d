// Comparison rules of the select language: exact numeric comparison across
// integer and float types, byte-wise strings, and type checking of a
// comparison into a Plan. Thread-safety: pure functions.
#include <cmath>
#include <cstring>

#include "internal.h"

namespace qv_select {

// Decides whether a value satisfies one comparison of a select string. makePlan comes first: it
// checks the types, reports errors and reduces the operand to a Num or to bytes. The match
// functions then apply that plan to values and have no errors left to report, so they need a plan
// from a call that returned 0. In between, compareNum and compareBytes yield an ordering as a
// small integer, which opHolds maps to the operator.
double Num::asDouble() const {
  switch (kind) {
    case Kind::kSigned:
      return static_cast<double>(s);
    case Kind::kUnsigned:
      return static_cast<double>(u);
    case Kind::kFloat:
      return d;
  }
  return d;
}

namespace {

template <typename T>
int cmp3(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// long double holds every int64/uint64 exactly on the targets we build for
// (x86-64: 64-bit mantissa), so an integer against a double compares exactly.
long double exactOf(const Num& n) {
  switch (n.kind) {
    case Num::Kind::kSigned:
      return static_cast<long double>(n.s);
    case Num::Kind::kUnsigned:
      return static_cast<long double>(n.u);
    case Num::Kind::kFloat:
      return static_cast<long double>(n.d);
  }
  return 0;
}

}  // namespace

int compareNum(const Num& a, const Num& b) {
  using K = Num::Kind;
  if (a.kind == K::kFloat || b.kind == K::kFloat) {
    // Has to come before cmp3, to which NaN is neither less nor greater and would count as equal.
    // The 2 means unordered.
    if ((a.kind == K::kFloat && std::isnan(a.d)) || (b.kind == K::kFloat && std::isnan(b.d))) return 2;
    // Example: the integer 9007199254740993 against 9007199254740992.0 gives 1. Converted to
    // double, both would be 9007199254740992 and compare equal.
    return cmp3(exactOf(a), exactOf(b));
  }
  if (a.kind == K::kSigned && b.kind == K::kSigned) return cmp3(a.s, b.s);
  if (a.kind == K::kUnsigned && b.kind == K::kUnsigned) return cmp3(a.u, b.u);
  if (a.kind == K::kSigned) {  // b unsigned
    // The sign is settled before the cast, which would turn -1 into 18446744073709551615 and make
    // it the larger side.
    if (a.s < 0) return -1;
    return cmp3(static_cast<uint64_t>(a.s), b.u);
  }
  if (b.s < 0) return 1;  // a unsigned, b signed
  return cmp3(a.u, static_cast<uint64_t>(b.s));
}

bool opHolds(Op op, int c) {
  // With NaN only != holds. Without this line the 2 would pass for "greater" below.
  if (c == 2) return op == Op::kNe;
  switch (op) {
    case Op::kEq:
      return c == 0;
    case Op::kNe:
      return c != 0;
    case Op::kLt:
      return c < 0;
    case Op::kGt:
      return c > 0;
    case Op::kLe:
      return c <= 0;
    case Op::kGe:
      return c >= 0;
  }
  return false;
}

int compareBytes(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  // memcmp orders bytes as unsigned, so 0x80 comes after 0x7f. An empty view may have a null data
  // pointer, which must not be passed on.
  int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  // Reached when the common part is equal: for "ab" and "abc" n is 2, c is 0, and the sizes 2 and
  // 3 give -1.
  return cmp3(a.size(), b.size());
}

Num numOf(qv_data_type_t t, const qv_value_t& v) {
  switch (t) {
    case QV_INT32:
      return Num::ofSigned(v.val_int32);
    case QV_UINT32:
      return Num::ofUnsigned(v.val_uint32);
    case QV_INT64:
      return Num::ofSigned(v.val_int64);
    case QV_UINT64:
      return Num::ofUnsigned(v.val_uint64);
    case QV_FLOAT32:
      return Num::ofFloat(v.val_float32);
    case QV_FLOAT64:
      return Num::ofFloat(v.val_float64);
    default:
      // The uses in makePlan and scalarMatches depend on an earlier isNumericType check; another
      // type would silently count as 0.
      return Num::ofSigned(0);
  }
}

std::string handleBytes(const qv_resource_handle_t& h) {
  std::string out(20, '\0');
  const uint32_t words[5] = {h.header, h.id1, h.id2, h.id3, h.id4};
  for (int w = 0; w < 5; ++w) {
    // Highest byte first whatever the host's byte order: 0x00010a2b becomes 00 01 0a 2b, as in the
    // handle payload of the column codec.
    for (int b = 0; b < 4; ++b) out[w * 4 + b] = static_cast<char>((words[w] >> (24 - 8 * b)) & 0xff);
  }
  return out;
}

// Accepts blanks and tabs around the words and writes *h only once the whole text has been read.
bool parseHandleText(std::string_view text, qv_resource_handle_t* h) {
  uint32_t w[5];
  size_t pos = 0;
  for (int i = 0; i < 5; ++i) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    if (pos + 1 < text.size() && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) pos += 2;
    uint64_t v = 0;
    size_t digits = 0;
    for (; pos < text.size(); ++pos, ++digits) {
      char c = text[pos];
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) break;
      v = (v << 4) | static_cast<uint64_t>(d);
      // Tested after each digit, so v is below 2^32 before the next shift and cannot overflow 64
      // bits. Leading zeros are allowed, while "123456789" fails at its ninth digit.
      if (v > 0xffffffffu) return false;
    }
    // Catches a missing word as well as a bare "0x".
    if (digits == 0) return false;
    // The first four words need a blank behind them; what follows the fifth is judged by the end
    // test after the loop.
    if (i < 4 && (pos >= text.size() || (text[pos] != ' ' && text[pos] != '\t'))) return false;
    w[i] = static_cast<uint32_t>(v);
  }
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  if (pos != text.size()) return false;
  *h = qv_resource_handle_t{w[0], w[1], w[2], w[3], w[4]};
  return true;
}

std::string errorAt(std::string_view what, size_t offset) {
  return "select string: " + std::string(what) + " at offset " + std::to_string(offset);
}

namespace {

const char* typeWord(qv_data_type_t t) {
  if (isNumericType(t)) return "a number";
  if (t == QV_CHAR_PTR) return "a string";
  if (t == QV_RSRC_HANDLE_PTR) return "a resource handle";
  if (t == QV_BINARY_PTR) return "a binary";
  return "not comparable";
}

const Field* findVar(std::span<const Field> vars, std::string_view name) {
  for (const Field& f : vars)
    if (f.name == name) return &f;
  return nullptr;
}

}  // namespace

// Builds the plan in a local and moves it to *plan only on success. The operand is copied into it,
// so the plan does not depend on vars staying alive.
int makePlan(const Expression::Node& n, qv_data_type_t attrType, std::span<const Field> vars, Plan* plan,
             std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = errorAt("attribute \"" + n.attr + "\": " + why, n.offset);
    return -1;
  };
  Plan p;
  p.op = n.op;
  p.index = n.index;
  qv_data_type_t elem = attrType;
  if (isArrayType(attrType)) {
    elem = arrayElementType(attrType);
    // From here on only the element type counts, so arrays and scalars share the checks below.
    p.shape = n.indexed ? Plan::Shape::kIndexed : Plan::Shape::kAny;
  } else if (n.indexed) {
    return fail("an index needs an array attribute");
  }
  p.elemType = elem;

  // The operand's type: a literal's own, or the bound variable's.
  const Field* var = nullptr;
  if (n.operand.kind == Operand::Kind::kVariable) {
    var = findVar(vars, n.operand.text);
    if (var == nullptr) return fail("variable $" + n.operand.text + " is not bound");
    if (isArrayType(var->type) || var->type == QV_SD_PTR || var->type == QV_SBS_PTR || var->type == QV_NONE ||
        var->type == QV_UNKNOWN)
      return fail("variable $" + n.operand.text + " has a type that cannot be compared");
  }

  if (isNumericType(elem)) {
    p.cat = Plan::Cat::kNum;
    if (var) {
      if (!isNumericType(var->type))
        return fail(std::string("is a number, compared with ") + typeWord(var->type));
      p.num = numOf(var->type, var->value);
    } else if (n.operand.kind == Operand::Kind::kNumber) {
      p.num = n.operand.num;
    } else {
      return fail("is a number, compared with a string");
    }
    // A large integer is rounded here: a float attribute compared with 9007199254740993 is really
    // compared with 9007199254740992. A float operand for an integer attribute is left as it is.
    if (isFloatType(elem) && p.num.kind != Num::Kind::kFloat) p.num = Num::ofFloat(p.num.asDouble());
  } else if (elem == QV_CHAR_PTR) {
    p.cat = Plan::Cat::kStr;
    if (var) {
      if (var->type != QV_CHAR_PTR)
        return fail(std::string("is a string, compared with ") + typeWord(var->type));
      // A null variable is an error, whereas a null attribute merely fails to match. The test also
      // keeps a null pointer out of the string assignment below.
      if (var->value.ptr_char == nullptr) return fail("variable $" + n.operand.text + " is a null string");
      p.bytes = var->value.ptr_char;
    } else if (n.operand.kind == Operand::Kind::kString) {
      p.bytes = n.operand.text;
    } else {
      return fail("is a string, compared with a number");
    }
  } else if (elem == QV_RSRC_HANDLE_PTR || elem == QV_BINARY_PTR) {
    p.cat = Plan::Cat::kBytes;
    if (n.op != Op::kEq && n.op != Op::kNe)
      return fail(std::string("is ") + typeWord(elem) + ", only == and != apply");
    // Only a string literal is read as handle text. A string variable goes on to the type test
    // below and is refused.
    if (elem == QV_RSRC_HANDLE_PTR && !var && n.operand.kind == Operand::Kind::kString) {
      // The handle's text form, as tolv shows it.
      qv_resource_handle_t h;
      if (!parseHandleText(n.operand.text, &h))
        return fail("is a resource handle, and \"" + n.operand.text + "\" is not a handle text");
      p.bytes = handleBytes(h);
      *plan = std::move(p);
      return 0;
    }
    if (!var || var->type != elem)
      return fail(std::string("is ") + typeWord(elem) +
                  (elem == QV_RSRC_HANDLE_PTR ? ", compared only with a handle text or a handle variable"
                                              : ", compared only with a variable of that type"));
    if (elem == QV_RSRC_HANDLE_PTR) {
      if (var->value.ptr_rsrc_handle == nullptr)
        return fail("variable $" + n.operand.text + " is a null handle");
      p.bytes = handleBytes(*var->value.ptr_rsrc_handle);
    } else {
      if (var->value.ptr_binary == nullptr) return fail("variable $" + n.operand.text + " is a null binary");
      // Assigned with its length, because binary data may contain zero bytes.
      p.bytes.assign(reinterpret_cast<const char*>(var->value.ptr_binary->data),
                     var->value.ptr_binary->length);
    }
  } else {
    return fail("has a type that cannot be compared");
  }
  *plan = std::move(p);
  return 0;
}

bool scalarMatches(const Plan& plan, const qv_value_t& v) {
  switch (plan.cat) {
    case Plan::Cat::kNum:
      return opHolds(plan.op, compareNum(numOf(plan.elemType, v), plan.num));
    case Plan::Cat::kStr:
      // A missing value is false before the operator is looked at, so it does not satisfy !=
      // either.
      if (v.ptr_char == nullptr) return false;
      return opHolds(plan.op, compareBytes(v.ptr_char, plan.bytes));
    case Plan::Cat::kBytes:
      if (plan.elemType == QV_RSRC_HANDLE_PTR) {
        if (v.ptr_rsrc_handle == nullptr) return false;
        return opHolds(plan.op, compareBytes(handleBytes(*v.ptr_rsrc_handle), plan.bytes));
      }
      if (v.ptr_binary == nullptr) return false;
      return opHolds(plan.op, compareBytes(std::string_view(reinterpret_cast<const char*>(v.ptr_binary->data),
                                                            v.ptr_binary->length),
                                           plan.bytes));
  }
  return false;
}

// For a number already held as a Num. The plan must be of category kNum, as num is not filled from
// the operand otherwise.
bool numMatches(const Plan& plan, const Num& x) { return opHolds(plan.op, compareNum(x, plan.num)); }

// For plans of category kStr or kBytes. A handle must be passed in the 20-byte form of
// handleBytes, since plan.bytes holds that form.
bool bytesMatches(const Plan& plan, std::string_view x) {
  return opHolds(plan.op, compareBytes(x, plan.bytes));
}

}  // namespace qv_select
