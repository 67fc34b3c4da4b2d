// Registry tables on a real database under a temporary QV_ROOT: selection by
// select string, persistence, the table's own select string, class-table row,
// and failures reported as exceptions.
#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <memory>

#include "qv_os_fault.h"
#include "registry_fixture.h"

using namespace regtest;
using tessel_rmf::RMTable;
using tessel_rmf::RMTree;

namespace {

// Only the last field varies, so a different n gives a different key for the ResourceHandle
// column.
qv_resource_handle_t handleOf(uint32_t n) { return qv_resource_handle_t{0x6070, 1, 2, 3, n}; }

// The rows of the selection table test. Names are the row's identity.
std::vector<ResRow> sampleRows() {
  // The rows overlap on purpose, so a wrong comparison picks up or loses a name: a, b and c share
  // node 0xa1, while a and d share server id 0xb1. Row b's server id has its top bit set and would
  // turn negative if handled as a signed number. Rows c and d carry quotes and SQL text as plain
  // data.
  return {
      {handleOf(1), "a", "h", "VESK", "", {0xa1}, 0x00000000000000b1, {"10.0.0.1"}, 1},
      {handleOf(2), "b", "h", "PELK", "n", {0xa1}, 0xfedcba9876543210, {}, 0},
      {handleOf(3), "c", "h2", "VESK", "x'y;\"z", {0xa1, 0xc3}, 0, {"a", "b"}, 1},
      {handleOf(4), "d", "'; DROP TABLE t; --", "VESK", "", {0}, 0xb1, {}, 2},
  };
}

// Names of the rows a selection holds, in order.
std::string namesOf(RMTable* sel) {
  std::string out;
  for (uint32_t i = 0; i < sel->getRowCount(); ++i) {
    // The type is passed as 0 because getRow fills it in. The string it returns belongs to the
    // caller and is freed below.
    RMColumnValue c[1] = {{"Name", 0, {}}};
    sel->getRow(i, c, 1);
    if (!out.empty()) out += ",";
    out += c[0].value.ptr_char;
    std::free(c[0].value.ptr_char);
  }
  return out;
}

// Names of a table's rows read by row number.
std::string namesByRow(RMTable* t) {
  std::string s;
  for (uint32_t i = 0; i < t->getRowCount(); ++i) {
    RMColumnValue c[1] = {{"Name", 0, {}}};
    t->getRow(i, c, 1);
    s += (s.empty() ? "" : ",") + std::string(c[0].value.ptr_char);
    std::free(c[0].value.ptr_char);
  }
  return s;
}

// Opens both tables on the current QV_ROOT. Building a second instance reopens the same stored
// data, which is how the tests check persistence and look past a table's own select string.
struct Tables {
  std::unique_ptr<RMTree> tree;
  RMTable* cls = nullptr;
  RMTable* res = nullptr;
  explicit Tables(const char* select = nullptr) : tree(new RMTree()) {
    // The tree must be mounted before a table is created on it, since creation on an unmounted
    // tree throws.
    tree->mountTree();
    cls = tessel_rmf::RMCreateClassTable(tree.get(), kClassPath, kClassDefs, 2, "Variety");
    res = tessel_rmf::RMCreateResourceTable(tree.get(), kResPath, kResDefs, kNumResDefs, "ResourceHandle",
                                            select, 1);
    tree->unmountTree();  // as the class control point does: tables stay usable
  }
  // The tables are closed in the destructor body because the tree member is destroyed only after
  // it, so both are released while their tree still exists.
  ~Tables() {
    tree->closeTable(res);
    tree->closeTable(cls);
  }
};

}  // namespace

// Every select string is checked twice: by the names it selects, in the order the rows were added,
// and by the count the table gives for the same string.
TEST_F(RegistryTest, EverySelectStringSelectsExactlyItsRows) {
  Tables t;
  for (const ResRow& r : sampleRows()) {
    RowWriter w(r);
    t.res->addRow(w.cols.data(), static_cast<unsigned>(w.cols.size()));
  }
  qv_resource_handle_t h3 = handleOf(3);
  // Bound to $H, this text is compared as one whole hostname. If it were pasted into the query,
  // its quotes would end the literal and the OR would match every row.
  char injected[] = "h\" OR \"1\"==\"1";
  RMColumnValue rh[1] = {{"RH", QV_RSRC_HANDLE_PTR, {}}};
  rh[0].value.ptr_rsrc_handle = &h3;
  RMColumnValue inj[1] = {{"H", QV_CHAR_PTR, {}}};
  inj[0].value.ptr_char = injected;
  // Comparing an array column matches when one of its elements is equal: NodeIDs==0xa1 finds c,
  // which holds {0xa1, 0xc3}. An index looks at that element alone, so NodeIDs[0] != 0 leaves out
  // d, which holds {0}. A single & acts like &&, and an empty string selects all rows.
  struct Case {
    const char* select;
    const RMColumnValue* vars;
    const char* want;
  } cases[] = {
      {"ManagerType==\"VESK\"", nullptr, "a,c,d"},
      {"Hostname==\"h\" && ManagerType==\"PELK\"", nullptr, "b"},
      {"Hostname==\"h\" & ManagerType==\"VESK\"", nullptr, "a"},
      {"NodeIDs==0x00000000000000c3", nullptr, "c"},
      {"NodeIDs==0x00000000000000a1", nullptr, "a,b,c"},
      {"MgmtSvrNodeID==0xfedcba9876543210", nullptr, "b"},
      {"MgmtSvrNodeID==0xb1", nullptr, "a,d"},
      {"PELKName=='n'", nullptr, "b"},
      {"ResourceHandle == $RH", rh, "c"},
      {"NodeIDs[0] != 0", nullptr, "a,b,c"},
      {"Name==\"a\"", nullptr, "a"},
      {"Hostname == \"h2\"", nullptr, "c"},
      {"ConnectivityNames == \"b\"", nullptr, "c"},
      // Quotes, semicolons and SQL in values select by value only.
      {"PELKName == 'x\\'y;\"z'", nullptr, "c"},
      {"Hostname == \"'; DROP TABLE t; --\"", nullptr, "d"},
      {"Hostname == \"h\\\" OR \\\"1\\\"==\\\"1\"", nullptr, ""},
      {"Hostname == $H", inj, ""},
      {"", nullptr, "a,b,c,d"},
  };
  const char* cols[] = {"ResourceHandle", "Name"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.select);
    unsigned nv = c.vars ? 1 : 0;
    RMTable* sel = t.res->select(cols, 2, c.select, c.vars, nv);
    EXPECT_EQ(c.want, namesOf(sel));
    // The same select string on the selection (evaluated in memory) and as a
    // count agrees.
    EXPECT_EQ(sel->getRowCount(), t.res->countRows(c.select, c.vars, nv));
    t.tree->closeTable(sel);
  }
  EXPECT_EQ(4u, t.res->getRowCount());  // the injection attempts changed nothing
}

// The first Tables is closed at the end of its block, so what the second one reads has to come
// from the database.
TEST_F(RegistryTest, RowsPersistAcrossReopen) {
  std::vector<ResRow> rows = sampleRows();
  {
    Tables t;
    for (const ResRow& r : rows) {
      RowWriter w(r);
      t.res->addRow(w.cols.data(), static_cast<unsigned>(w.cols.size()));
    }
    // Rewrite one row's columns by key, then delete another by select.
    ResRow changed = rows[2];
    changed.hostname = "h3";
    changed.nodeIds = {7, 8, 9};
    // The empty string in the middle must survive as an element. Dropping it would shorten the
    // array to two and move "z" to index 1.
    changed.connectivity = {"x", "", "z"};
    RowWriter w(changed, false);
    qv_value_t key{};
    key.ptr_rsrc_handle = &rows[2].handle;
    t.res->setValuesByKey(key, w.cols.data(), static_cast<unsigned>(w.cols.size()));
    qv_resource_handle_t h2 = handleOf(2);
    RMColumnValue rh[1] = {{"RH", QV_RSRC_HANDLE_PTR, {}}};
    rh[0].value.ptr_rsrc_handle = &h2;
    EXPECT_EQ(1u, t.res->deleteRows("ResourceHandle == $RH", rh, 1));
  }
  Tables t;
  ASSERT_EQ(3u, t.res->getRowCount());
  const char* expectNames[] = {"a", "c", "d"};
  // Row numbers close up after a delete: with b gone, c moves from row 2 to row 1 and d from row 3
  // to row 2.
  for (uint32_t i = 0; i < 3; ++i) {
    RMColumnValue c[4] = {
        {"Name", 0, {}}, {"ResourceHandle", 0, {}}, {"NodeIDs", 0, {}}, {"PELKName", 0, {}}};
    t.res->getRow(i, c, 4);
    EXPECT_STREQ(expectNames[i], c[0].value.ptr_char);
    EXPECT_EQ(QV_RSRC_HANDLE_PTR, c[1].dataType);
    EXPECT_EQ(QV_UINT64_ARRAY, c[2].dataType);
    if (i == 0) {
      EXPECT_EQ(nullptr, c[3].value.ptr_char);  // never written: no value
    }
    tessel_rmf::RMColumnValue* cp = c;
    // Strings, handles and arrays are each a single block reached through the same value, so one
    // free through ptr_char releases whichever it is. For row a the missing PELKName is null,
    // which free accepts.
    for (int k = 0; k < 4; ++k) std::free(cp[k].value.ptr_char);
  }
  qv_value_t key{};
  key.ptr_rsrc_handle = &rows[2].handle;
  RMColumnValue c[3] = {{"Hostname", 0, {}}, {"NodeIDs", 0, {}}, {"ConnectivityNames", 0, {}}};
  t.res->getValuesByKey(key, c, 3);
  EXPECT_STREQ("h3", c[0].value.ptr_char);
  ASSERT_EQ(3u, c[1].value.ptr_array->element_count);
  EXPECT_EQ(9u, c[1].value.ptr_array->elements[2].val_uint64);
  ASSERT_EQ(3u, c[2].value.ptr_array->element_count);
  EXPECT_STREQ("", c[2].value.ptr_array->elements[1].ptr_char);
  EXPECT_STREQ("z", c[2].value.ptr_array->elements[2].ptr_char);
  for (auto& x : c) std::free(x.value.ptr_char);  // one block each
}

TEST_F(RegistryTest, OtherNodesRowsAreInvisibleThroughTheTableSelectString) {
  std::vector<ResRow> rows = sampleRows();
  rows[1].nodeIds = {0xb2};        // "b" belongs to another node
  rows[3].nodeIds = {0xb2, 0xa1};  // "d" is held by both
  {
    // The rows are written through a table without a select string, so the store also holds the
    // one that is hidden later.
    Tables all;
    for (const ResRow& r : rows) {
      RowWriter w(r);
      all.res->addRow(w.cols.data(), static_cast<unsigned>(w.cols.size()));
    }
  }
  // Row d holds {0xb2, 0xa1} and stays visible because one matching element is enough. Only b,
  // with {0xb2}, is hidden.
  Tables mine("NodeIDs==0x00000000000000a1");
  tessel_rmf::RMTableMetadata* md = mine.res->getMetadata();
  EXPECT_EQ(3u, md->rowCount);
  EXPECT_EQ(kNumResDefs, md->columnCount);
  // The metadata is a block of its own that the caller frees.
  std::free(md);
  const char* cols[] = {"Name"};
  // By itself this string matches all four rows. The table's own select string is applied as well,
  // which removes b.
  RMTable* sel = mine.res->select(cols, 1, "ManagerType==\"PELK\" || ManagerType==\"VESK\"", nullptr, 0);
  EXPECT_EQ("a,c,d", namesOf(sel));
  mine.tree->closeTable(sel);
  EXPECT_EQ("a,c,d", namesByRow(mine.res));
  // Read, write and delete of the other node's row by key or select: no row.
  qv_value_t key{};
  key.ptr_rsrc_handle = &rows[1].handle;
  RMColumnValue c[1] = {{"Name", 0, {}}};
  // The key exists in the store, yet the filtered table treats it as absent. Access by key then
  // throws, while a delete by select string just reports 0 rows.
  EXPECT_THROW(mine.res->getValuesByKey(key, c, 1), tessel_rmf::RMRegistryError);
  char other[] = "stolen";
  RMColumnValue w[1] = {{"Hostname", QV_CHAR_PTR, {}}};
  w[0].value.ptr_char = other;
  EXPECT_THROW(mine.res->setValuesByKey(key, w, 1), tessel_rmf::RMRegistryError);
  EXPECT_EQ(0u, mine.res->deleteRows("Name == \"b\"", nullptr, 0));
  // An unfiltered table shows that b is still stored and that its hostname is "h", not the value
  // the refused write carried.
  Tables all;
  EXPECT_EQ(4u, all.res->getRowCount());
  EXPECT_EQ(1u, all.res->countRows("Name == \"b\" && Hostname == \"h\""));
}

TEST_F(RegistryTest, ClassTableKeepsOneRowWithItsDefaults) {
  {
    Tables t;
    // Creating the class table also creates its row: nothing was added here, yet the count is 1,
    // Variety reads 1 and the column that has no value reads null.
    ASSERT_EQ(1u, t.cls->getRowCount());
    RMColumnValue c[2] = {{"Variety", 0, {}}, {"LocalHostPrimaryNames", 0, {}}};
    t.cls->getRow(0, c, 2);
    EXPECT_EQ(1u, c[0].value.val_uint32);
    EXPECT_EQ(nullptr, c[1].value.ptr_array);
    char n1[] = "node1.example";
    qv_array_t* names = makeArray(1, [&](uint32_t, qv_value_t* v) { v->ptr_char = n1; });
    RMColumnValue w[1] = {{"LocalHostPrimaryNames", QV_CHAR_PTR_ARRAY, {}}};
    w[0].value.ptr_array = names;
    t.cls->setRow(0, w, 1);
    std::free(names);
  }
  Tables t;
  // Opening an existing class table must neither add a second row nor put the defaults back over
  // the stored names.
  ASSERT_EQ(1u, t.cls->getRowCount());
  RMColumnValue c[1] = {{"LocalHostPrimaryNames", 0, {}}};
  t.cls->getRow(0, c, 1);
  ASSERT_NE(nullptr, c[0].value.ptr_array);
  EXPECT_STREQ("node1.example", c[0].value.ptr_array->elements[0].ptr_char);
  std::free(c[0].value.ptr_array);
}

TEST_F(RegistryTest, TreeThatCannotBeOpenedThrows) {
  std::filesystem::create_directories(_root + "/var/qv/IW/registry");
  // A plain file now stands where the tree's folder belongs, so the mount cannot create or enter
  // it. The temporary stream closes the file at the end of this statement.
  std::ofstream(_root + "/var/qv/IW/registry/local_tree") << "not a directory";
  RMTree tree;
  EXPECT_THROW(tree.mountTree(), tessel_base::CException);
  EXPECT_FALSE(tree.isMounted());
  // Creating a table on an unmounted tree is an error too, not a crash.
  EXPECT_THROW(tessel_rmf::RMCreateClassTable(&tree, kClassPath, kClassDefs, 2, "Variety"),
               tessel_rmf::RMRegistryError);
}

// A folder of the tree that cannot be made (a full disk, here injected): the
// mount fails with the system's reason and leaves nothing mounted; the next
// mount, with the disk back, works.
TEST_F(RegistryTest, TreeFolderThatCannotBeMadeThrowsWithTheReason) {
  RMTree tree;
  {
    // The fault object is declared before the scope that uses it, so it is destroyed after it.
    // Leaving the block ends the injection, and the mount below runs without it.
    qv_os::FaultEnv fault;
    qv_os::ScopedEnv use(&fault);
    fault.failOn(qv_os::Op::Mkdir, ENOSPC, "/registry/local_tree");
    try {
      tree.mountTree();
      ADD_FAILURE() << "mounted without its folder";
    } catch (const tessel_base::CException& e) {
      EXPECT_NE(std::string(e.what()).find(std::strerror(ENOSPC)), std::string::npos) << e.what();
    }
    // Exactly one hit shows that the injected failure was reached and that the mount did not try
    // the folder again.
    EXPECT_EQ(fault.fired(), 1);
    EXPECT_FALSE(tree.isMounted());
  }
  tree.mountTree();
  EXPECT_TRUE(tree.isMounted());
}

TEST_F(RegistryTest, BadRequestsThrowWithoutChangingTheTable) {
  Tables t;
  ResRow r = sampleRows()[0];
  RowWriter w(r);
  t.res->addRow(w.cols.data(), static_cast<unsigned>(w.cols.size()));
  const char* cols[] = {"Name"};
  const char* bogus[] = {"Nope"};
  struct Case {
    const char* what;
    std::function<void()> call;
    // Tells a mistake in the caller's select string from a failed registry request. The two must
    // stay separate types because RMMapExceptionToError reports the first as TOLV_EBADSELECT and
    // the second as RM_EREGISTRY.
    bool selectError;
  } cases[] = {
      {"select string that does not parse",
       [&] { t.tree->closeTable(t.res->select(cols, 1, "Name == ", nullptr, 0)); }, true},
      {"select string on an unknown attribute", [&] { t.res->countRows("Nope == 1"); }, true},
      {"type mismatch in a select string", [&] { t.res->countRows("Hostname == 5"); }, true},
      {"unbound variable", [&] { t.res->deleteRows("ResourceHandle == $RH", nullptr, 0); }, true},
      {"delete without a select string", [&] { t.res->deleteRows("", nullptr, 0); }, true},
      {"unknown column", [&] { t.tree->closeTable(t.res->select(bogus, 1, nullptr, nullptr, 0)); }, false},
      {"row out of range",
       [&] {
         // The table holds only row 0, so row 5 is past the end.
         RMColumnValue c[1] = {{"Name", 0, {}}};
         t.res->getRow(5, c, 1);
       },
       false},
      {"duplicate key", [&] { t.res->addRow(w.cols.data(), static_cast<unsigned>(w.cols.size())); }, false},
      {"row without its key",
       [&] { t.res->addRow(w.cols.data() + 1, static_cast<unsigned>(w.cols.size() - 1)); }, false},
      {"value of the wrong type",
       [&] {
         RMColumnValue c[1] = {{"Hostname", QV_UINT32, {}}};
         t.res->setRow(0, c, 1);
       },
       false},
      {"bad table select string",
       [&] {
         tessel_rmf::RMCreateResourceTable(t.tree.get(), kResPath, kResDefs, kNumResDefs, "ResourceHandle",
                                           "NodeIDs==", 1);
       },
       true},
      {"table path with a blank",
       [&] {
         // Tables leaves its tree unmounted. Without this mount, creation would throw the same
         // RMRegistryError for that reason, and the case would pass without testing the path.
         t.tree->mountTree();
         tessel_rmf::RMCreateClassTable(t.tree.get(), "/a b", kClassDefs, 2, "Variety");
       },
       false},
      {"key column not defined",
       [&] {
         t.tree->mountTree();
         tessel_rmf::RMCreateClassTable(t.tree.get(), "/other", kClassDefs, 2, "Nope");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.selectError)
      EXPECT_THROW(c.call(), tessel_rmf::RMSelectError);
    else
      EXPECT_THROW(c.call(), tessel_rmf::RMRegistryError);
  }
  // One row with its old hostname proves that the failed adds, deletes and the mistyped write left
  // nothing behind. An empty select string, which selects every row, is refused by deleteRows, so
  // it cannot empty the table.
  EXPECT_EQ(1u, t.res->getRowCount());
  RMColumnValue c[1] = {{"Hostname", 0, {}}};
  t.res->getRow(0, c, 1);
  EXPECT_STREQ("h", c[0].value.ptr_char);
  std::free(c[0].value.ptr_char);
}

TEST_F(RegistryTest, ColumnsDefinedLaterAreAddedAndRowsKept) {
  {
    Tables t;
    const ResRow r = sampleRows()[0];
    RowWriter w(r);
    t.res->addRow(w.cols.data(), static_cast<unsigned>(w.cols.size()));
  }
  std::vector<RMPersAttrDefs> more(kResDefs, kResDefs + kNumResDefs);
  more.push_back({"LocalHostNamesList", QV_CHAR_PTR_ARRAY, nullptr, nullptr, 0, 0x2a, {2}});
  RMTree tree;
  tree.mountTree();
  RMTable* res = tessel_rmf::RMCreateResourceTable(
      &tree, kResPath, more.data(), static_cast<unsigned>(more.size()), "ResourceHandle", nullptr, 1);
  // The row was stored before LocalHostNamesList was defined, so it keeps its name and reads null
  // in the new column.
  ASSERT_EQ(1u, res->getRowCount());
  RMColumnValue c[2] = {{"Name", 0, {}}, {"LocalHostNamesList", 0, {}}};
  res->getRow(0, c, 2);
  EXPECT_STREQ("a", c[0].value.ptr_char);
  EXPECT_EQ(nullptr, c[1].value.ptr_array);
  std::free(c[0].value.ptr_char);
  tree.closeTable(res);
  // A column whose type changed is refused rather than misread.
  more.back().dataType = QV_UINT32;
  EXPECT_THROW(
      tessel_rmf::RMCreateResourceTable(&tree, kResPath, more.data(), static_cast<unsigned>(more.size()),
                                        "ResourceHandle", nullptr, 1),
      tessel_rmf::RMRegistryError);
}

// Opening a table over a damaged value succeeds. The damage is found when getRow decodes the
// column, which must throw SQLITE_CORRUPT instead of returning a wrong value.
TEST_F(RegistryTest, DamagedStoreIsReportedNotMisread) {
  {
    Tables t;
    const ResRow r = sampleRows()[2];
    RowWriter w(r);
    t.res->addRow(w.cols.data(), static_cast<unsigned>(w.cols.size()));
  }
  // Damage stored values behind the registry's back, one column at a time.
  struct Case {
    const char* column;
    const char* sqlValue;  // SQL literal written over the stored value
  } cases[] = {
      {"NodeIDs", "x'0110000000ff'"},                  // count larger than the bytes
      {"NodeIDs", "x'0210000000010000000000000001'"},  // unknown version
      {"NodeIDs", "x'0113000000010000000161'"},        // a string array where numbers belong
      {"ConnectivityNames", "'text'"},                 // text where the byte form belongs
      {"ResourceHandle", "x'0102'"},                   // a handle of 2 bytes
  };
  const std::string db = _root + "/var/qv/IW/registry/local_tree/registry.db";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " = " + c.sqlValue);
    sqlite3* raw = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(db.c_str(), &raw));
    // The table is named after its resource path, so the name is quoted as an identifier. No WHERE
    // is needed because the store holds a single row.
    const std::string sql =
        std::string("UPDATE \"") + kResPath + "\" SET \"" + c.column + "\" = " + c.sqlValue;
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr));
    // The direct connection is closed before the registry opens the same file, and the registry's
    // tables close at the end of each pass, so the two never hold the database together.
    sqlite3_close(raw);
    Tables t;
    RMColumnValue cols[2] = {{"Name", 0, {}}, {c.column, 0, {}}};
    try {
      t.res->getRow(0, cols, 2);
      ADD_FAILURE() << "damaged value read without error";
      tessel_rmf::RMColumnValue* p = cols;
      std::free(p[0].value.ptr_char);
      std::free(p[1].value.ptr_char);
    } catch (const tessel_rmf::RMRegistryError& e) {
      EXPECT_EQ(SQLITE_CORRUPT, e.getErrorCode()) << e.what();
    }
    // Put the row back for the next case.
    t.res->deleteRows("Name == \"c\"", nullptr, 0);
    // The row was deleted by Name because one case damages the handle, and a lookup by key could
    // not find it then. Adding a fresh copy keeps the damage of one case out of the next.
    const ResRow r = sampleRows()[2];
    RowWriter w(r);
    t.res->addRow(w.cols.data(), static_cast<unsigned>(w.cols.size()));
  }
  // A database file that is not one: mounting fails cleanly.
  std::ofstream(db, std::ios::trunc) << std::string(4096, 'x');
  // SQLite keeps recent pages in these side files. If they stayed, it could recover content from
  // the log and hide that the main file is no database. Removing a file that does not exist is not
  // an error here.
  std::filesystem::remove(db + "-wal");
  std::filesystem::remove(db + "-shm");
  RMTree tree;
  EXPECT_THROW(tree.mountTree(), tessel_rmf::RMRegistryError);
}
