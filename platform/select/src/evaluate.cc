// Evaluation of a parsed select string against one row of named qv values.
// Thread-safety: reads only the immutable tree and the caller's row.
#include "internal.h"

namespace qv_select {

namespace {

using Node = Expression::Node;

const Field* findField(std::span<const Field> row, std::string_view name) {
  for (const Field& f : row)
    if (f.name == name) return &f;
  return nullptr;
}

// Element i of a qv_array as a scalar value of its element type.
bool arrayMatches(const Plan& plan, const qv_array_t* arr) {
  if (arr == nullptr) return false;
  if (plan.shape == Plan::Shape::kIndexed) {
    if (plan.index >= arr->element_count) return false;
    return scalarMatches(plan, arr->elements[plan.index]);
  }
  for (uint32_t i = 0; i < arr->element_count; ++i)
    if (scalarMatches(plan, arr->elements[i])) return true;
  return false;
}

Match evalNode(const Node& n, std::span<const Field> row, std::span<const Field> vars, std::string* error) {
  switch (n.kind) {
    // Every child is evaluated, so that a bad comparison is reported whatever
    // the values of the others (the same select string errs on every row).
    case Node::Kind::kAnd:
    case Node::Kind::kOr: {
      const Match absorbing = n.kind == Node::Kind::kAnd ? Match::kNo : Match::kYes;
      Match result = n.kind == Node::Kind::kAnd ? Match::kYes : Match::kNo;
      for (const auto& c : n.children) {
        Match m = evalNode(*c, row, vars, error);
        if (m == Match::kError) return m;
        if (m == absorbing) result = absorbing;
      }
      return result;
    }
    case Node::Kind::kNot: {
      Match m = evalNode(*n.children[0], row, vars, error);
      if (m == Match::kError) return m;
      return m == Match::kYes ? Match::kNo : Match::kYes;
    }
    case Node::Kind::kCompare:
      break;
  }
  const Field* f = findField(row, n.attr);
  if (f == nullptr) {
    if (error) *error = errorAt("unknown attribute \"" + n.attr + "\"", n.offset);
    return Match::kError;
  }
  // No value in this row: every comparison on it is false.
  if (f->type == QV_NONE || f->type == QV_UNKNOWN) return Match::kNo;
  Plan plan;
  if (makePlan(n, f->type, vars, &plan, error) != 0) return Match::kError;
  bool yes = plan.shape == Plan::Shape::kScalar ? scalarMatches(plan, f->value)
                                                : arrayMatches(plan, f->value.ptr_array);
  return yes ? Match::kYes : Match::kNo;
}

}  // namespace

Match Expression::evaluate(std::span<const Field> row, std::span<const Field> vars,
                           std::string* error) const {
  return evalNode(*_root, row, vars, error);
}

}  // namespace qv_select
