// Ownership of grants: what of a row's grant record a withdrawal takes away
// when other holders hold some of it, the union a refresh journals, and the
// record's text form (one journal entry, nothing else).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ms_journal.h"
#include "ms_own.h"

namespace {

using ms_internal::NodeGrants;

// Builds a record whose listeners are the same names as its access list, with listenersAdded true
// exactly when there are any. Keys are given apart, so a test can make a record with a key but no
// access.
NodeGrants grants(uint64_t node, std::vector<std::string> acl, std::vector<std::string> keys) {
  NodeGrants g;
  g.nodeId.val_uint64 = node;
  g.acl = acl;
  // Reads the parameter again, so the line above must copy acl; moving it would leave the
  // listeners empty and the flag false.
  g.listeners.insert(acl.begin(), acl.end());
  g.listenersAdded = !acl.empty();
  g.keys = std::move(keys);
  return g;
}

// Each case takes the record h, with names and keys h and g under node 0xb2, and subtracts what
// the others hold. Access names, keys and the node ID are judged separately: another holder of key
// h alone keeps that key, yet access for both h and g is still withdrawn.
TEST(GrantOwnership, WithdrawalLeavesWhatOthersHold) {
  const NodeGrants h = grants(0xb2, {"h", "g"}, {"h", "g"});
  struct Case {
    const char* name;
    std::vector<NodeGrants> others;
    std::vector<std::string> acl, keys;
    // A set, so the expected listeners come out sorted, while acl and keys must keep the order of
    // the record.
    std::set<std::string> listeners;
    bool nodeId;
  } cases[] = {
      {.name = "nobody else",
       .others = {},
       .acl = {"h", "g"},
       .keys = {"h", "g"},
       .listeners = {"g", "h"},
       .nodeId = true},
      {.name = "a name and its key shared",
       .others = {grants(0xb1, {"g"}, {"g"})},
       .acl = {"h"},
       .keys = {"h"},
       .listeners = {"h"},
       .nodeId = true},
      {.name = "the node ID shared",
       .others = {grants(0xb2, {"x"}, {})},
       .acl = {"h", "g"},
       .keys = {"h", "g"},
       .listeners = {"g", "h"},
       .nodeId = false},
      {.name = "every name held, the node ID not",
       .others = {grants(0xb1, {"h", "g"}, {"h", "g"})},
       .acl = {},
       .keys = {},
       .listeners = {},
       .nodeId = true},
      {.name = "a key without access held",
       .others = {grants(0, {}, {"h"})},
       .acl = {"h", "g"},
       .keys = {"g"},
       .listeners = {"g", "h"},
       .nodeId = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ms_own::Holdings held;
    for (const NodeGrants& o : c.others) held.add("other", o);
    const ms_own::Withdrawal w = ms_own::unheld(h, held);
    EXPECT_EQ(w.grants.acl, c.acl);
    EXPECT_EQ(w.grants.keys, c.keys);
    EXPECT_EQ(w.grants.listeners, c.listeners);
    // The flag follows the listeners that are left: when others hold both names it turns false,
    // though h itself had it true.
    EXPECT_EQ(w.grants.listenersAdded, !c.listeners.empty());
    // This flag alone says whether the node ID goes. The ID stays 0xb2 in the withdrawn grants
    // even when it is shared, so a nonzero ID there is no sign that it may be removed.
    EXPECT_EQ(w.nodeId, c.nodeId);
    EXPECT_EQ(w.grants.nodeId.val_uint64, 0xb2u);
  }
}

TEST(GrantOwnership, HoldingsNameTheFirstHolder) {
  ms_own::Holdings held;
  held.add("g.example", grants(0xb1, {"g"}, {"g"}));
  held.add("h.example", grants(0xb2, {"g", "h"}, {"g"}));
  // Both records hold key g, and the second add does not replace the first holder; name h and node
  // 0xb2 are new with the second record, so they go to h.example.
  EXPECT_EQ(held.keys.at("g"), "g.example");
  EXPECT_EQ(held.names.at("h"), "h.example");
  EXPECT_EQ(held.nodeIds.at(0xb2), "h.example");
  // a record of keys only holds no node ID entries
  held.add("k.example", grants(0xb3, {}, {"k"}));
  // The record carries a nonzero node ID but no access names, so 0xb3 is not entered.
  EXPECT_EQ(held.nodeIds.count(0xb3), 0u);
}

// The order of the arguments matters: the older record's names come first, then those only the
// newer one has, and the node ID is the newer one's. Key old stays although the newer record lacks
// it.
TEST(GrantOwnership, MergedHoldsBothOnceUnderTheNewNodeId) {
  const NodeGrants m =
      ms_own::merged(grants(0xb1, {"g", "old"}, {"g", "old"}), grants(0xb2, {"g", "new"}, {"g"}));
  EXPECT_EQ(m.acl, (std::vector<std::string>{"g", "old", "new"}));
  EXPECT_EQ(m.keys, (std::vector<std::string>{"g", "old"}));
  EXPECT_EQ(m.listeners, (std::set<std::string>{"g", "new", "old"}));
  EXPECT_TRUE(m.listenersAdded);
  EXPECT_EQ(m.nodeId.val_uint64, 0xb2u);
}

// The host comes first, then the primary names that are not yet in the list: p1 is added, the
// second h is dropped and the null element is skipped.
TEST(GrantOwnership, DerivedRecordIsTheHostAndPrimaryNames) {
  qv_array* primary = qv_array_new(3);
  primary->elements[0].ptr_char = const_cast<char*>("p1");
  primary->elements[1].ptr_char = const_cast<char*>("h");
  primary->elements[2].ptr_char = nullptr;
  const NodeGrants g = ms_own::derivedRecord("h", primary, 0xb1);
  free(primary);
  EXPECT_EQ(g.acl, (std::vector<std::string>{"h", "p1"}));
  EXPECT_EQ(g.keys, g.acl);
  EXPECT_EQ(g.listeners, (std::set<std::string>{"h", "p1"}));
  EXPECT_EQ(g.nodeId.val_uint64, 0xb1u);
}

TEST(GrantOwnership, RecordIsExactlyOneEntry) {
  ms_journal::Entry e;
  e.hostname = "g";
  e.grants = grants(0xb1, {"g"}, {"g"});
  ms_journal::Entry back;
  // Kind, handle and manager type keep their defaults here, so a record with those must encode to
  // text the decoder accepts.
  ASSERT_EQ(ms_journal::decodeRecord(ms_journal::encodeRecord(e), back), 0);
  EXPECT_EQ(back.grants.acl, e.grants.acl);
  EXPECT_EQ(back.grants.nodeId.val_uint64, 0xb1u);
  std::string why;
  // Two entries are valid journal text, so it is the count that gets this refused; an empty
  // journal is refused too.
  EXPECT_EQ(ms_journal::decodeRecord(ms_journal::encode({e, e}), back, &why), 1);
  EXPECT_EQ(why, "not one entry");
  EXPECT_EQ(ms_journal::decodeRecord(ms_journal::encode({}), back, &why), 1);
  EXPECT_EQ(ms_journal::decodeRecord("QVGJ 1\nentry", back, &why), 1);
}

}  // namespace
