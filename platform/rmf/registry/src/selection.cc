// A read-only selection: a snapshot of some columns of the rows a select
// string chose. Further selections and counts on it are evaluated in memory
// with the same select language. Thread-safety: a selection belongs to the
// thread that made it; reads do not change it.
#include <algorithm>

#include "internal.h"
#include "qv_column_codec.h"

namespace tessel_rmf {

namespace {

// Answers reads, counts and further selections from its own copies of the values, so it needs
// neither the database nor its lock. Each row holds one value per entry of _cols, in the same
// order, and columnIndex turns a name into that shared position. matching picks the rows for both
// countRows and select, and select copies them into a new, independent object. Modifying calls end
// in readOnly.
class Selection final : public RMTable {
 public:
  Selection(std::string path, std::vector<qv_select::Column> cols, std::vector<std::vector<OwnedValue>> rows)
      : RMTable(std::move(path)), _cols(std::move(cols)), _rows(std::move(rows)) {}

  uint32_t getRowCount() override { return static_cast<uint32_t>(_rows.size()); }
  uint32_t getColumnCount() const override { return static_cast<uint32_t>(_cols.size()); }

  void getRow(uint32_t row, RMColumnValue* cols, unsigned n) override {
    if (row >= _rows.size())
      throwRegistry("selection of " + getPath() + " has no row " + std::to_string(row), SQLITE_NOTFOUND);
    std::vector<size_t> idx(n);
    // All names are resolved before any output is written, so an unknown column throws with cols
    // unchanged.
    for (unsigned i = 0; i < n; ++i) idx[i] = columnIndex(cols[i].pName);
    // Clears every output before the first copy, because freeColumns runs over all n on failure.
    // If the second of three copies fails, the third holds null and not a leftover pointer of the
    // caller.
    for (unsigned i = 0; i < n; ++i) {
      cols[i].dataType = _cols[idx[i]].type;
      cols[i].value = qv_value_t{};
    }
    for (unsigned i = 0; i < n; ++i) {
      const OwnedValue& v = _rows[row][idx[i]];
      if (!qv_select::isPointerType(static_cast<qv_data_type_t>(v.type))) {
        cols[i].value = v.v;
        continue;
      }
      // The caller frees pointer values itself, so it gets a copy; handing out the stored block
      // would lead to a double free.
      if (qv_select::copyValue(static_cast<qv_data_type_t>(v.type), v.v, &cols[i].value) != 0) {
        freeColumns(cols, n);
        throw tessel_base::CNoMemory();
      }
    }
  }

  uint32_t countRows(const char* selectString, const RMColumnValue* vars, unsigned nVars) override {
    return static_cast<uint32_t>(matching(selectString, vars, nVars).size());
  }

  RMTable* select(const char* const* columns, unsigned n, const char* selectString, const RMColumnValue* vars,
                  unsigned nVars) override {
    std::vector<size_t> idx(n);
    for (unsigned i = 0; i < n; ++i) idx[i] = columnIndex(columns[i]);
    std::vector<std::vector<OwnedValue>> rows;
    // Matches come in ascending order and are renumbered: if rows 1 and 4 match, they become rows
    // 0 and 1 of the new selection.
    for (size_t r : matching(selectString, vars, nVars)) {
      std::vector<OwnedValue> row(n);
      for (unsigned i = 0; i < n; ++i) {
        const OwnedValue& src = _rows[r][idx[i]];
        // The type is set along with the value because releasing an OwnedValue depends on it. If a
        // copy fails, the rows built so far are released as the vectors unwind.
        row[i].type = src.type;
        if (qv_select::copyValue(static_cast<qv_data_type_t>(src.type), src.v, &row[i].v) != 0)
          throw tessel_base::CNoMemory();
      }
      rows.push_back(std::move(row));
    }
    std::vector<qv_select::Column> cols;
    cols.reserve(idx.size());
    // Follows the requested order, as the values in each row do, so a column may be moved or named
    // twice.
    for (size_t i : idx) cols.push_back(_cols[i]);
    return makeSelection(getPath(), std::move(cols), std::move(rows));
  }

  void setRow(uint32_t, const RMColumnValue*, unsigned) override { readOnly(); }
  void getValuesByKey(const qv_value_t&, RMColumnValue*, unsigned) override {
    throwRegistry("a selection of " + getPath() + " has no key", SQLITE_MISUSE);
  }
  void setValuesByKey(const qv_value_t&, const RMColumnValue*, unsigned) override { readOnly(); }
  void addRow(const RMColumnValue*, unsigned) override { readOnly(); }
  uint32_t deleteRows(const char*, const RMColumnValue*, unsigned) override { readOnly(); }

 private:
  // Being noreturn lets deleteRows call this without returning a count.
  [[noreturn]] void readOnly() {
    throwRegistry("a selection of " + getPath() + " is read-only", SQLITE_READONLY);
  }

  // A null name matches nothing and ends in the throw, so callers can use the result as an index
  // unchecked.
  size_t columnIndex(const char* name) const {
    for (size_t i = 0; i < _cols.size(); ++i)
      if (name && _cols[i].name == name) return i;
    throwRegistry("selection of " + getPath() + " has no column " + (name ? name : "(null)"), SQLITE_ERROR);
  }

  // Returns row indexes in ascending order. Without a select string all rows match and vars are
  // ignored.
  std::vector<size_t> matching(const char* selectString, const RMColumnValue* vars, unsigned nVars) const {
    std::vector<size_t> out;
    if (selectString == nullptr || *selectString == '\0') {
      for (size_t r = 0; r < _rows.size(); ++r) out.push_back(r);
      return out;
    }
    std::string err;
    // Parsed once, ahead of the loop, so a syntax error throws even when there are no rows. Errors
    // that evaluate reports can appear only when there is a row to test.
    auto expr = qv_select::Expression::parse(selectString, &err);
    if (!expr) throwSelect(err);
    auto fields = toFields(vars, nVars);
    // One buffer serves all rows: every slot is overwritten before each evaluation. Pointer values
    // in it still belong to _rows and must not be freed here.
    std::vector<qv_select::Field> row(_cols.size());
    for (size_t r = 0; r < _rows.size(); ++r) {
      for (size_t c = 0; c < _cols.size(); ++c) {
        // A null pointer is "no value": the select language makes every
        // comparison on it false, as SQL does with NULL.
        const OwnedValue& v = _rows[r][c];
        row[c] = {_cols[c].name, static_cast<qv_data_type_t>(v.type), v.v};
      }
      qv_select::Match m = expr->evaluate(row, fields, &err);
      // One failing row aborts the whole match; no partial result is returned.
      if (m == qv_select::Match::kError) throwSelect(err);
      if (m == qv_select::Match::kYes) out.push_back(r);
    }
    return out;
  }

  std::vector<qv_select::Column> _cols;
  std::vector<std::vector<OwnedValue>> _rows;
};

}  // namespace

// Each row must have exactly one value per column, in column order: the reads index rows by column
// position without a check. The caller owns the result.
RMTable* makeSelection(std::string path, std::vector<qv_select::Column> columns,
                       std::vector<std::vector<OwnedValue>> rows) {
  return new Selection(std::move(path), std::move(columns), std::move(rows));
}

}  // namespace tessel_rmf
