// The node store of mgmt-sim: records replaced by node ID and kept across a
// restart, the nodes.json of older roots taken over, a registration against
// a large store, concurrent registrations neither lost nor doubled, and
// registrations queued behind a busy database committed together and
// answered only after their commit.
#include "node_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "show.h"

using namespace mgmtsim;

namespace {

// Runs the store against a real SQLite file in a fresh directory for each test, removed again at
// the end. Writes go through NodeStore::put, which returns once the record is committed, while
// checks mostly read back through the static load, which needs only the path and so works beside
// an open store or after it is gone. Closing and reopening a store on the same path stands for a
// server restart, and a nodes.json written beforehand stands for an older root.
class NodeStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mgmt-sim-store-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = nodeStorePath(dir_);
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::vector<NodeRecord> loadAll() {
    std::vector<NodeRecord> all;
    std::string why;
    EXPECT_TRUE(NodeStore::load(path_, &all, &why)) << why;
    return all;
  }
  // Writes records as the nodes.json of an older root.
  void writeNodeFile(const std::vector<NodeRecord>& recs) {
    std::ofstream(nodeFilePath(path_)) << renderNodesJson(recs);
  }

  std::string dir_, path_;
};

NodeRecord record(uint64_t id, const std::string& host) {
  NodeRecord r;
  r.node_id = id;
  r.hostname = host;
  r.public_key = std::string("\x00\x01\xff", 3);
  r.version = 513;
  r.primary_names = {host};
  r.connectivity_names = {"10.0.0.1"};
  r.accepted_at = "2026-01-01T00:00:00Z";
  return r;
}

TEST_F(NodeStoreTest, RecordsAreReplacedByNodeIdKeptInOrderAndAcrossARestart) {
  EXPECT_TRUE(loadAll().empty()) << "no store yet is an empty list";
  std::string why;
  {
    NodeStore store(path_);
    ASSERT_TRUE(store.put(record(0xb2, "b"), &why)) << why;
    // The top bit is set, so as a signed 64-bit integer, the kind SQLite stores, this ID would be
    // negative and sort first. The test expects it last.
    ASSERT_TRUE(store.put(record(0x80000000000000a1ull, "high"), &why)) << why;
    ASSERT_TRUE(store.put(record(0xa1, "a"), &why)) << why;
    ASSERT_TRUE(store.put(record(0xb2, "b-again"), &why)) << why;
    EXPECT_EQ(loadAll().size(), 3u) << "a reader sees what is committed while the server runs";
  }
  // The first store ended with its block, so this one has to find the three records on disk; its
  // own put makes four.
  NodeStore again(path_);
  NodeRecord withPartition = record(0xc3, "c");
  withPartition.has_partition = true;
  withPartition.partition = "005";
  ASSERT_TRUE(again.put(withPartition, &why)) << why;
  std::vector<NodeRecord> all = loadAll();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].node_id, 0xa1u);
  EXPECT_EQ(all[1].hostname, "b-again");
  EXPECT_EQ(all[1].public_key, std::string("\x00\x01\xff", 3));
  EXPECT_EQ(all[1].version, 513u);
  EXPECT_FALSE(all[1].has_partition);
  EXPECT_EQ(all[2].partition, "005");
  EXPECT_EQ(all[3].node_id, 0x80000000000000a1ull) << "node IDs order as unsigned numbers";
}

TEST_F(NodeStoreTest, NodesJsonOfAnOlderRootIsTakenOverOnce) {
  std::string why;
  {
    NodeStore store(path_);
    // Registered before the file is written, so the database already holds a1 when the next store
    // takes the file over. Of the file's two records only b2 is new, which with c3 makes three.
    ASSERT_TRUE(store.put(record(0xa1, "registered-later"), &why)) << why;
  }
  writeNodeFile({record(0xa1, "from-file"), record(0xb2, "b")});
  {
    NodeStore store(path_);
    ASSERT_TRUE(store.put(record(0xc3, "c"), &why)) << why;
  }
  std::vector<NodeRecord> all = loadAll();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].hostname, "registered-later") << "the database's record is newer than the file's";
  EXPECT_EQ(all[1].hostname, "b");
  EXPECT_FALSE(std::filesystem::exists(nodeFilePath(path_)));
  EXPECT_TRUE(std::filesystem::exists(nodeFilePath(path_) + ".imported"));

  // --show on an older root that no server has opened reads its nodes.json
  std::filesystem::remove(path_);
  // The database is gone and the earlier file stays behind under its .imported name. Just this new
  // file may be read, hence one record.
  writeNodeFile({record(0xd4, "d")});
  all = loadAll();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].hostname, "d");
}

TEST_F(NodeStoreTest, DamagedStoresAreNeitherReadNorOverwritten) {
  // Three degrees of damage: text that is not JSON, JSON whose "nodes" is not an array, and an
  // array with a record that lacks its other fields.
  for (const char* text : {"not json", R"({"nodes": {}})", R"({"nodes": [{"node_id": "0x1"}]})"}) {
    SCOPED_TRACE(text);
    std::ofstream(nodeFilePath(path_)) << text;
    std::vector<NodeRecord> all;
    std::string why;
    EXPECT_FALSE(NodeStore::load(path_, &all, &why));
    {
      NodeStore store(path_);
      EXPECT_FALSE(store.put(record(1, "x"), &why));
      EXPECT_NE(why.find("nodes.json"), std::string::npos) << why;
    }
    std::ifstream in(nodeFilePath(path_));
    std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(back, text);
    // Removes any database the failed put left behind, so that the next text is met under the same
    // conditions.
    std::filesystem::remove(path_);
  }
  // With the file out of the way, the refusals below can only come from the damaged database.
  std::filesystem::remove(nodeFilePath(path_));
  std::ofstream(path_) << std::string(4096, 'x');  // not a database
  std::vector<NodeRecord> all;
  std::string why;
  EXPECT_FALSE(NodeStore::load(path_, &all, &why));
  NodeStore store(path_);
  EXPECT_FALSE(store.put(record(1, "x"), &why));
  EXPECT_FALSE(why.empty());
}

TEST_F(NodeStoreTest, RegistrationAgainstTenThousandStoredNodes) {
  std::vector<NodeRecord> many;
  for (uint64_t id = 1; id <= 10000; ++id) many.push_back(record(id, "n" + std::to_string(id)));
  writeNodeFile(many);
  std::string why;
  {
    NodeStore store(path_);
    ASSERT_TRUE(store.put(record(10001, "new"), &why)) << why;
    ASSERT_TRUE(store.put(record(1234, "replaced"), &why)) << why;
    // The count covers the two registrations and not the takeover of the 10000 records from the
    // file.
    EXPECT_EQ(store.commits(), 2u) << "each registration writes its own row, not the store";
  }
  std::vector<NodeRecord> all = loadAll();
  ASSERT_EQ(all.size(), 10001u);
  // IDs start at 1 and the list is in ID order, so index 1233 holds node 1234. Its neighbour shows
  // that only that row was replaced.
  EXPECT_EQ(all[1233].hostname, "replaced");
  EXPECT_EQ(all[1234].hostname, "n1235");
  EXPECT_EQ(all.back().hostname, "new");
}

TEST_F(NodeStoreTest, ConcurrentRegistrationsAreNeitherLostNorDoubled) {
  constexpr int kThreads = 24, kEach = 20;
  NodeStore store(path_);
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string why;
      for (int i = 0; i < kEach; ++i) {
        // Each thread has its own block of 20 IDs: thread 0 starts at 0x1000, thread 1 at 0x1014.
        // The 480 IDs have no gaps, so after sorting the record at index i must be 0x1000 + i.
        const uint64_t id = 0x1000 + static_cast<uint64_t>(t * kEach + i);
        // every node registers twice, as a node that defines the server again
        if (!store.put(record(id, "first"), &why) || !store.put(record(id, "h" + std::to_string(id)), &why))
          ++failed;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failed.load(), 0);
  std::vector<NodeRecord> all = loadAll();
  ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].node_id, 0x1000 + i);
    EXPECT_EQ(all[i].hostname, "h" + std::to_string(all[i].node_id)) << "the later registration wins";
  }
}

TEST_F(NodeStoreTest, QueuedRegistrationsShareACommitAndWaitForIt) {
  constexpr int kPuts = 20;
  NodeStore store(path_);
  std::string why;
  ASSERT_TRUE(store.put(record(1, "before"), &why)) << why;
  const uint64_t before = store.commits();

  // Another writer holds the database: the store's writer waits for it.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
  // IMMEDIATE takes the write lock at once but leaves readers alone, so loadAll can still look at
  // the committed state while the puts are stuck.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::atomic<int> answered{0}, failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kPuts; ++i) {
    threads.emplace_back([&, i] {
      std::string w;
      if (!store.put(record(100 + static_cast<uint64_t>(i), "q"), &w)) ++failed;
      ++answered;
    });
  }
  // Waits up to about five seconds for the 20 puts to arrive. Releasing the lock earlier could let
  // some commit by themselves, and the commit count at the end would mean nothing.
  for (int spin = 0; spin < 5000 && store.unanswered() < kPuts; ++spin)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(store.unanswered(), static_cast<size_t>(kPuts));
  EXPECT_EQ(answered.load(), 0) << "a registration was answered before it was committed";
  EXPECT_EQ(loadAll().size(), 1u);
  // Gives the lock up without having changed anything. This must come before the joins, as the
  // threads return only when their records are committed.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  for (auto& th : threads) th.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(loadAll().size(), 1u + kPuts);
  // the one the writer took before it blocked, then all the others at once
  EXPECT_LE(store.commits() - before, 2u);
}

}  // namespace
