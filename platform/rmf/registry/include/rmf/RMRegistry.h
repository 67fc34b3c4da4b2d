// The framework's persistent registry: a tree (one SQLite database in WAL
// mode) holding tables named by paths, with columns from attribute
// definitions, a key column, and rows selected with select strings.
// Thread-safety: every table operation is atomic and may be called from any
// thread; operations on tables of one tree are serialised by the tree's
// database lock. A process killed at any moment leaves every row either fully
// written or absent.
#ifndef RMF_RMREGISTRY_H
#define RMF_RMREGISTRY_H

#include <cstdint>
#include <memory>
#include <string>

#include "qv_types.h"
#include "rmf/RMExceptions.h"
#include "rmf/RMTypes.h"

namespace tessel_rmf {

// Failures throw tessel_rmf::RMRegistryError (open, read, write, a row that is
// not there; code = the SQLite result code, or SQLITE_NOTFOUND (12) for a
// missing row) or tessel_rmf::RMSelectError (a select string that does not
// parse or does not fit the table's columns). Both derive from
// tessel_base::CException; RMMapExceptionToError maps both to RM_EREGISTRY.

// Default path of the node-local tree.
inline constexpr const char* kLocalTreePath = "/var/qv/IW/registry/local_tree";

// One column in a read, a write or a variable binding.
//   Read:  pName in; dataType and value out. A pointer value is one
//          malloc'ed block (a string array with its strings, structured data
//          with everything it holds) that the caller releases with one free();
//          a column without a value gives a null pointer (or 0).
//   Write / add / variable: all three in; the value is borrowed for the call.
struct RMColumnValue {
  const char* pName;
  int32_t dataType;  // qv_data_type_t
  qv_value_t value;
};

// Row count record of a table or a selection; released with free().
struct RMTableMetadata {
  uint32_t rowCount;
  uint32_t columnCount;
};

class RMTable;

class RMTree {
 public:
  // path: absolute path of the tree's directory, resolved under $QV_ROOT
  // (read now). Opens nothing yet.
  explicit RMTree(const char* path = kLocalTreePath);
  // Unmounts. Tables still open keep the database open until closed.
  ~RMTree();
  RMTree(const RMTree&) = delete;
  RMTree& operator=(const RMTree&) = delete;

  // Creates the tree's directory if needed and opens its database
  // ("registry.db" inside it; WAL mode; full sync on commit). Mounting a
  // mounted tree does nothing; remounting while tables of an earlier mount
  // are open shares their connection. Throws RMRegistryError when the tree cannot
  // be opened (for example a file where the directory should be).
  void mountTree();
  // Drops the tree's hold on the database; open tables keep working.
  void unmountTree();
  bool isMounted() const;

  // Closes a table or a selection made from one and deletes the object.
  // null is ignored. REQUIRES: table came from this tree and is not used
  // afterwards.
  void closeTable(RMTable* table);

  // The resolved directory of the tree.
  const std::string& getPath() const { return _dir; }

  struct Db;  // private to the implementation
  // The mounted database. Throws RMRegistryError when not mounted.
  std::shared_ptr<Db> database() const;

 private:
  std::string _dir;
  std::shared_ptr<Db> _db;
  std::weak_ptr<Db> _last;  // the database tables may still hold, reused on mount
};

// A stored table, or a selection from one (a snapshot of the selected rows
// and columns taken when select() ran; a selection is read-only).
// Rows are numbered 0 .. count-1 in the order they were added. The
// numbering of a stored table is taken by getRowCount() or getMetadata(),
// separately for each calling thread, and stays valid for that thread until
// its next such call (a row removed meanwhile makes its number throw; a row
// added meanwhile gets a number at the next count). A selection is read-only:
// writes, adds, deletes and key lookups on it throw RMRegistryError.
class RMTable {
 public:
  virtual ~RMTable();
  RMTable(const RMTable&) = delete;
  RMTable& operator=(const RMTable&) = delete;

  const std::string& getPath() const { return _path; }

  // Number of rows (of a stored table: only those its own select string
  // admits), numbering them afresh.
  virtual uint32_t getRowCount() = 0;
  // The same as a heap record (rowCount, columnCount); caller frees it.
  RMTableMetadata* getMetadata();
  virtual uint32_t getColumnCount() const = 0;

  // Reads the named columns of row `row` into cols[0..n-1] (see
  // RMColumnValue). Throws for a row number out of range or a column the
  // table does not have; on a throw no value is left allocated.
  virtual void getRow(uint32_t row, RMColumnValue* cols, unsigned n) = 0;
  // Writes the named columns of row `row` in one transaction.
  virtual void setRow(uint32_t row, const RMColumnValue* cols, unsigned n) = 0;

  // The same for the row whose key column equals key (of the key column's
  // type, e.g. ptr_rsrc_handle for "ResourceHandle"). Throws RMRegistryError
  // (SQLITE_NOTFOUND) when there is no such row.
  virtual void getValuesByKey(const qv_value_t& key, RMColumnValue* cols, unsigned n) = 0;
  virtual void setValuesByKey(const qv_value_t& key, const RMColumnValue* cols, unsigned n) = 0;

  // Adds one row: the given columns, the definitions' defaults for the
  // others. The key column must be given and not yet present. Each value's
  // dataType must be the column's. One transaction.
  virtual void addRow(const RMColumnValue* cols, unsigned n) = 0;

  // Deletes the rows the select string selects ($NAME variables bound by
  // vars[0..nVars-1], e.g. "ResourceHandle == $RH"); returns how many.
  virtual uint32_t deleteRows(const char* selectString, const RMColumnValue* vars, unsigned nVars) = 0;

  // Number of rows the select string selects (null: all).
  virtual uint32_t countRows(const char* selectString, const RMColumnValue* vars = nullptr,
                             unsigned nVars = 0) = 0;

  // A read-only snapshot of the named columns of the rows the select string
  // selects (null or empty: all rows), in row order. The caller closes it
  // with RMTree::closeTable.
  virtual RMTable* select(const char* const* columns, unsigned n, const char* selectString,
                          const RMColumnValue* vars = nullptr, unsigned nVars = 0) = 0;

 protected:
  explicit RMTable(std::string path) : _path(std::move(path)) {}

 private:
  std::string _path;
};

// Opens the class table at path, creating it when missing: one column per
// definition (defs[0..n-1]) with its data type and default, key column `key`.
// A class table always has exactly one row: it is created with the defaults
// when the table is new or empty. The tree must be mounted; the table stays
// usable after unmountTree. Columns of definitions added since the table was
// made are added to it (rows keep their data; a column whose stored type
// differs from its definition is an error). Throws RMRegistryError.
//   Defaults: pDefaultValue points to the value in its C form (a
//   qv_uint32_t for QV_UINT32, the string for QV_CHAR_PTR, a qv_array for
//   an array type, ...); null or numDefaults 0 means none.
//   Names: [A-Za-z_][A-Za-z0-9_.]* and not starting with "_qv".
RMTable* RMCreateClassTable(RMTree* tree, const char* path, const tessel_rmf2v::RMPersAttrDefs* defs,
                            unsigned int n, const char* key);

// Opens or creates a resource table (any number of rows, key column unique).
// selectString (null or empty: none) limits every operation on the table to
// the rows it selects: count, row numbers, reads, writes, deletes, selections
// (e.g. "NodeIDs==0x00000000000000a1" shows only this node's rows). cached:
// accepted for compatibility (1); rows are always read from the database.
// Throws RMRegistryError, or RMSelectError for a bad selectString.
RMTable* RMCreateResourceTable(RMTree* tree, const char* path, const tessel_rmf2v::RMPersAttrDefs* defs,
                               unsigned int n, const char* key, const char* selectString, int cached);

}  // namespace tessel_rmf

#endif  // RMF_RMREGISTRY_H
