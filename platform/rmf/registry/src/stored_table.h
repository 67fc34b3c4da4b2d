// Private to qv_registry: the stored table class.
// Thread-safety: every public member takes Db::mu (see internal.h).
#ifndef RMF_REGISTRY_STORED_TABLE_H
#define RMF_REGISTRY_STORED_TABLE_H

#include <thread>
#include <unordered_map>

#include "internal.h"

namespace tessel_rmf {

class StoredTable final : public RMTable {
 public:
  // REQUIRES: the table exists in db with the columns cols (and _qv_row);
  // keyIndex < cols.size(). tableSelect may be null.
  StoredTable(std::shared_ptr<RMTree::Db> db, const std::string& path, std::vector<ColumnDef> cols,
              size_t keyIndex, std::unique_ptr<qv_select::Expression> tableSelect);
  ~StoredTable() override;

  uint32_t getRowCount() override;
  uint32_t getColumnCount() const override;
  void getRow(uint32_t row, RMColumnValue* cols, unsigned n) override;
  void setRow(uint32_t row, const RMColumnValue* cols, unsigned n) override;
  void getValuesByKey(const qv_value_t& key, RMColumnValue* cols, unsigned n) override;
  void setValuesByKey(const qv_value_t& key, const RMColumnValue* cols, unsigned n) override;
  void addRow(const RMColumnValue* cols, unsigned n) override;
  uint32_t deleteRows(const char* selectString, const RMColumnValue* vars, unsigned nVars) override;
  uint32_t countRows(const char* selectString, const RMColumnValue* vars, unsigned nVars) override;
  RMTable* select(const char* const* columns, unsigned n, const char* selectString, const RMColumnValue* vars,
                  unsigned nVars) override;

 private:
  // The table's own select clause AND the caller's (parsed and compiled
  // here; RMSelectError when it does not parse or fit). REQUIRES: mu held.
  qv_select::SqlWhere where(const char* selectString, const RMColumnValue* vars, unsigned nVars) const;
  std::string columnList(const std::vector<const ColumnDef*>& cols) const;
  std::string _tableWhere0() const;
  // REQUIRES: mu held.
  void refreshRowNumbers();
  int64_t rowIdOf(uint32_t row);
  template <typename BindCond>
  void readOne(const std::string& cond, BindCond bindCond, RMColumnValue* cols, unsigned n,
               const std::string& what);
  template <typename BindCond>
  void writeOne(const std::string& cond, BindCond bindCond, const RMColumnValue* cols, unsigned n,
                const std::string& what);

  std::shared_ptr<RMTree::Db> _db;
  std::string _quoted;  // the path as an SQL identifier
  std::vector<ColumnDef> _cols;
  size_t _key;
  std::unique_ptr<qv_select::Expression> _tableSelect;
  qv_select::SqlWhere _tableWhere;
  std::vector<qv_select::Column> _selColumns;
  // Row numbering of each calling thread, so that one thread's walk is not
  // renumbered by another's count. Guarded by _db->mu.
  std::unordered_map<std::thread::id, std::vector<int64_t>> _rowIds;
};

}  // namespace tessel_rmf

#endif  // RMF_REGISTRY_STORED_TABLE_H
