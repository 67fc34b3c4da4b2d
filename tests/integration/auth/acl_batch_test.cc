// The batch ACL write of tolvd (lv_set_acls_ac): every ACL of the batch
// written and stored once, or none of them (a resource of another class or
// of none, a bad set on the wire, a class not defined); each kind of set
// allowed only to whom its single write is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cu.h"
#include "io.h"
#include "lv.h"
#include "qv_test_support.h"
#include "qv_values.h"
#include "rm_link.h"
#include "wire.h"

namespace {

using qvtest::ScopedEnv;
using qvtest::Tolvd;

const char* kProfile = R"({
  "node_id": "0x00000000000000b9",
  "classes": {
    "T.Class": {"persistent": {"Name": "QV_CHAR_PTR"}, "resources": [{"Name": "a"}]},
    "T.Other": {"persistent": {"Name": "QV_CHAR_PTR"}, "resources": [{"Name": "o"}]}
  }
})";

// One set of a batch: a class-level ACL, or the resource ACL of handle.
// REQUIRES: bytes outlive the set (literals, or a string kept).
lv_acl_set_t set(lv_acl_type_t type, std::string_view bytes, const qv_resource_handle_t& handle = {}) {
  lv_acl_set_t s{};
  s.lv_acl_type = type;
  s.lv_rsrc_hndl = handle;
  s.lv_acl_data = bytes.data();
  s.lv_acl_length = static_cast<uint32_t>(bytes.size());
  return s;
}

// Runs the batch in a local session as user (root: "root"); the error
// number of each answer, in order, or {-1} when the group could not run.
std::vector<int> runBatch(const Tolvd& host, const std::string& user, const char* cls,
                          const std::vector<lv_acl_set_t>& sets) {
  ScopedEnv root("QV_ROOT", host.root());
  ScopedEnv as("QV_SEC_USER", user);
  std::vector<int> got;
  lv_sess_hndl_t s = nullptr;
  lv_cmdgrp_hndl_t g = nullptr;
  if (lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s) != 0) return {-1};
  auto cb = [](lv_sess_hndl_t, lv_acl_rsp_t* rsp, void* arg) {
    static_cast<std::vector<int>*>(arg)->push_back(static_cast<int>(rsp->lv_error.lv_errnum));
    lv_free_response(rsp);
  };
  if (lv_start_cmd_grp(s, 0, &g) != 0 ||
      lv_set_acls_ac(g, cb, &got, cls, sets.data(), static_cast<uint32_t>(sets.size())) != 0 ||
      lv_send_cmd_grp(
          g, [](lv_sess_hndl_t h, int, void*) { lv_end_session(h); }, nullptr) != 0) {
    lv_end_session(s);
    return {-1};
  }
  lv_dispatch(s, 1);
  return got;
}

// The four kinds of ACL of cls as root reads them: class, initial, shared,
// then the first resource's own.
std::vector<std::string> readAcls(const Tolvd& host, const char* cls) {
  ScopedEnv root("QV_ROOT", host.root());
  ScopedEnv as("QV_SEC_USER", "root");
  std::vector<std::string> out(4);
  lv_sess_hndl_t s = nullptr;
  lv_cmdgrp_hndl_t g = nullptr;
  if (lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s) != 0 || lv_start_cmd_grp(s, 0, &g) != 0)
    return {};
  auto cb = [](lv_sess_hndl_t, lv_acl_rsp_t* rsp, void* arg) {
    auto* o = static_cast<std::vector<std::string>*>(arg);
    const size_t at = rsp->lv_acl_type == LV_ACL_TYPE_CLASS              ? 0
                      : rsp->lv_acl_type == LV_ACL_TYPE_RESOURCE_INITIAL ? 1
                      : rsp->lv_acl_type == LV_ACL_TYPE_RESOURCE_SHARED  ? 2
                                                                         : 3;
    if (rsp->lv_error.lv_errnum == 0 && rsp->lv_acl_data != nullptr)
      (*o)[at].assign(reinterpret_cast<const char*>(rsp->lv_acl_data), rsp->lv_acl_length);
    lv_free_response(rsp);
  };
  for (lv_acl_type_t t : {LV_ACL_TYPE_CLASS, LV_ACL_TYPE_RESOURCE_INITIAL, LV_ACL_TYPE_RESOURCE_SHARED})
    lv_class_get_acl_ac(g, cb, &out, cls, 0, 0, 0, t);
  lv_get_acl_select_ac(g, cb, &out, cls, nullptr);
  lv_send_cmd_grp(
      g, [](lv_sess_hndl_t h, int, void*) { lv_end_session(h); }, nullptr);
  lv_dispatch(s, 1);
  return out;
}

// The handle of the first resource of cls.
qv_resource_handle_t firstHandle(const Tolvd& host, const char* cls) {
  ScopedEnv root("QV_ROOT", host.root());
  qv_resource_handle_t h{};
  lv_sess_hndl_t s = nullptr;
  if (lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s) != 0) return h;
  lv_enumerate_rsp_t* r = nullptr;
  uint32_t n = 0;
  if (lv_enumerate_resources_bp(s, &r, &n, cls, nullptr) == 0 && n > 0 && r[0].lv_rsrc_handle_count > 0)
    h = r[0].lv_rsrc_handles[0];
  lv_free_response(r);
  lv_end_session(s);
  return h;
}

std::string storeText(const Tolvd& host) {
  return qvtest::readFile(host.root() + "/var/qv/cfg/tolvd-acls.json");
}

TEST(AclBatch, EverySetIsWrittenAndStoredOrNone) {
  Tolvd host({kProfile, "127.0.0.1", {}});
  const qv_resource_handle_t a = firstHandle(host, "T.Class");
  const qv_resource_handle_t o = firstHandle(host, "T.Other");
  qv_resource_handle_t gone = a;
  gone.id3 += 100;
  const std::vector<lv_acl_set_t> all = {
      set(LV_ACL_TYPE_CLASS, "c1"), set(LV_ACL_TYPE_RESOURCE_INITIAL, "i1"),
      set(LV_ACL_TYPE_RESOURCE_SHARED, "s1"), set(LV_ACL_TYPE_RESOURCE, "r1", a)};
  ASSERT_EQ(runBatch(host, "root", "T.Class", all), std::vector<int>({0, 0, 0, 0}));
  const std::vector<std::string> written = {"c1", "i1", "s1", "r1"};
  EXPECT_EQ(readAcls(host, "T.Class"), written);
  const std::string stored = storeText(host);
  for (const char* hex : {"6331", "6931", "7331", "7231"})  // each ACL's bytes in the store
    EXPECT_NE(stored.find(hex), std::string::npos) << hex << " not in " << stored;

  struct Case {
    const char* why;
    const char* cls;
    std::vector<lv_acl_set_t> sets;
    std::vector<int> want;
  } cases[] = {
      {.why = "a resource of another class: nothing of the batch is written",
       .cls = "T.Class",
       .sets = {set(LV_ACL_TYPE_CLASS, "c2"), set(LV_ACL_TYPE_RESOURCE, "x2", o)},
       .want = {TOLV_EINTERNAL, TOLV_ERSRCNOTDEF}},
      {.why = "a resource that is not defined, after sets that would pass",
       .cls = "T.Class",
       .sets = {set(LV_ACL_TYPE_RESOURCE, "r2", a), set(LV_ACL_TYPE_RESOURCE_SHARED, "s2"),
                set(LV_ACL_TYPE_RESOURCE, "x2", gone)},
       .want = {TOLV_EINTERNAL, TOLV_EINTERNAL, TOLV_ERSRCNOTDEF}},
      {.why = "a class not defined: one answer",
       .cls = "T.None",
       .sets = {set(LV_ACL_TYPE_CLASS, "c2")},
       .want = {TOLV_ECLASSNOTDEF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(runBatch(host, "root", c.cls, c.sets), c.want);
    EXPECT_EQ(readAcls(host, "T.Class"), written);
    EXPECT_EQ(storeText(host), stored);
  }
  // A store that cannot be written (a folder where its file goes): the
  // ACLs already changed in memory are put back.
  const std::string path = host.root() + "/var/qv/cfg/tolvd-acls.json";
  ASSERT_EQ(std::remove(path.c_str()), 0);
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  EXPECT_EQ(
      runBatch(host, "root", "T.Class", {set(LV_ACL_TYPE_CLASS, "c3"), set(LV_ACL_TYPE_RESOURCE, "r3", a)}),
      std::vector<int>({TOLV_EINTERNAL, TOLV_EINTERNAL}));
  EXPECT_EQ(readAcls(host, "T.Class"), written);
  ASSERT_EQ(rmdir(path.c_str()), 0);
  host.tempRoot().writeFile("/var/qv/cfg/tolvd-acls.json", stored);
  // The client library sends no set of a type that is not an ACL's.
  EXPECT_EQ(runBatch(host, "root", "T.Class", {set(LV_ACL_TYPE_CLASS + 1, "x")}), std::vector<int>({-1}));
  // What was written outlives tolvd.
  host.restart();
  EXPECT_EQ(readAcls(host, "T.Class"), written);
}

// Each part of a batch needs what its single write needs: the class-level
// sets the ACL file's class write and the class ACL's "a", each resource
// set its resource's "a"; one part refused refuses the whole batch.
TEST(AclBatch, EachPartNeedsWhatItsSingleWriteNeeds) {
  const std::string file =
      "T.Class\n"
      "\t alice@LOCALHOST\tR rw # resource writes only\n"
      "\t       LOCALHOST\t* rw\n";
  Tolvd host({kProfile, "127.0.0.1", {}}, {file, {}});
  const qv_resource_handle_t a = firstHandle(host, "T.Class");
  for (const auto& [type, text] : std::vector<std::pair<std::string, std::string>>{
           {"class", "user unix eve@LOCALHOST a\nuser unix alice@LOCALHOST a\n"},
           {"resource", "user unix eve@LOCALHOST r\nuser unix alice@LOCALHOST a\n"}}) {
    std::vector<std::string> args = {"setacl", "T.Class", "--type", type};
    if (type == "resource") args.insert(args.end(), {"-s", "Name==\"a\""});
    args.push_back(text);
    auto r = host.tolv(args);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  const std::string own = readAcls(host, "T.Class")[3];  // a's own ACL, written back unchanged
  ASSERT_FALSE(own.empty());
  struct Case {
    const char* why;
    const char* user;
    std::vector<lv_acl_set_t> sets;
    int want;
  } cases[] = {
      {.why = "the class ACL gives eve a",
       .user = "eve",
       .sets = {set(LV_ACL_TYPE_RESOURCE_SHARED, "s")},
       .want = 0},
      {.why = "a's ACL does not give eve a: her class-level set is not written either",
       .user = "eve",
       .sets = {set(LV_ACL_TYPE_RESOURCE_SHARED, "s2"), set(LV_ACL_TYPE_RESOURCE, own, a)},
       .want = TOLV_EACCESS},
      {.why = "a's ACL and the file's R w let alice write it",
       .user = "alice",
       .sets = {set(LV_ACL_TYPE_RESOURCE, own, a)},
       .want = 0},
      {.why = "the file gives alice no class write",
       .user = "alice",
       .sets = {set(LV_ACL_TYPE_RESOURCE_SHARED, "s2")},
       .want = TOLV_EACCESS},
      {.why = "nor with a resource set she may write",
       .user = "alice",
       .sets = {set(LV_ACL_TYPE_RESOURCE, own, a), set(LV_ACL_TYPE_RESOURCE_SHARED, "s2")},
       .want = TOLV_EACCESS},
      {.why = "the file lets mallory, the class ACL does not name her",
       .user = "mallory",
       .sets = {set(LV_ACL_TYPE_RESOURCE_SHARED, "s2")},
       .want = TOLV_EACCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + ": " + c.why);
    std::vector<int> got = runBatch(host, c.user, "T.Class", c.sets);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], c.want);
    EXPECT_EQ(readAcls(host, "T.Class")[2], "s") << "a refused batch writes nothing";
  }
}

// tolvd checks each set itself: a set the client library would not send
// (a resource ACL without a handle, a type past the class ACL, no sets)
// refuses the batch.
TEST(AclBatch, BadSetsOnTheWireRefuseTheBatch) {
  Tolvd host({kProfile, "127.0.0.1", {}});
  using tolv::wire::Item;
  using tolv::wire::Message;
  std::string why;
  const int fd =
      tolv::io::connectUnix(host.root() + "/var/qv/soc/tolvd.sock", tolv::io::deadlineIn(10000), &why);
  ASSERT_GE(fd, 0) << why;
  tolv::io::Channel ch(fd);
  Message hello, answer;
  hello.kind = tolv::wire::Kind::Hello;
  hello.op = tolv::wire::kProtocolVersion;
  ASSERT_TRUE(ch.send(hello, tolv::io::deadlineIn(10000)));
  ASSERT_EQ(ch.read(&answer, tolv::io::deadlineIn(10000), &why), tolv::io::ReadStatus::Ok) << why;
  auto item = [](uint32_t type, bool handle) {
    Item it;
    it.acl_type = type;
    it.has_handle = handle;
    it.has_acl = true;
    it.acl = "zz";
    return it;
  };
  struct Case {
    const char* why;
    std::vector<Item> items;
    std::vector<int> want;
  } cases[] = {
      {.why = "a resource ACL without a handle",
       .items = {item(LV_ACL_TYPE_CLASS, false), item(LV_ACL_TYPE_RESOURCE, false)},
       .want = {TOLV_EINTERNAL, TOLV_EBADARG}},
      {.why = "a class-level ACL with a handle",
       .items = {item(LV_ACL_TYPE_RESOURCE_SHARED, true), item(LV_ACL_TYPE_CLASS, false)},
       .want = {TOLV_EBADARG, TOLV_EINTERNAL}},
      {.why = "a type past the class ACL",
       .items = {item(LV_ACL_TYPE_CLASS + 1, false)},
       .want = {TOLV_EBADARG}},
      {.why = "no sets", .items = {}, .want = {}},
  };
  uint64_t id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Message req;
    req.kind = tolv::wire::Kind::Request;
    req.id = ++id;
    req.op = static_cast<uint32_t>(tolv::wire::Op::SetAcls);
    req.cls = "T.Class";
    req.items = c.items;
    ASSERT_TRUE(ch.send(req, tolv::io::deadlineIn(10000)));
    Message rsp;
    ASSERT_EQ(ch.read(&rsp, tolv::io::deadlineIn(10000), &why), tolv::io::ReadStatus::Ok) << why;
    std::vector<int> got;
    for (const auto& it : rsp.items) got.push_back(it.error.errnum);
    if (c.want.empty())
      EXPECT_EQ(got, std::vector<int>({TOLV_EBADARG}));
    else
      EXPECT_EQ(got, c.want);
  }
  EXPECT_EQ(readAcls(host, "T.Class")[0], "") << "nothing of a refused batch is written";
}

// A manager of "T.Managed" with the one resource h1. Its handle check
// looks at the resource number only, so a handle of another class with
// that number passes it: tolvd's own check of the class must refuse it.
class Manager {
 public:
  explicit Manager(const Tolvd& host) {
    tolv::RmClassDef c;
    c.name = "T.Managed";
    c.persistent = {{"Name", 0, QV_CHAR_PTR, 0}};
    std::string why;
    link_ = tolv::RmLink::connect("T.RM", {c}, &why, 10000, host.root() + "/var/qv/soc/tolvd.sock");
    if (!link_) throw std::runtime_error("register: " + why);
    qv_make_handle(&h1_, qv_class_id_of("T.Managed"), link_->nodeId(), 1, 0);
    thread_ = std::thread([this] { loop(); });
  }
  ~Manager() {
    link_->close();
    thread_.join();
  }
  const qv_resource_handle_t& h1() const { return h1_; }

 private:
  void loop() {
    for (std::unique_ptr<tolv::RmRequest> r; link_->next(&r, -1) == tolv::RmWait::Request;) {
      tolv::RmResponse rsp;
      if (r->kind == tolv::RmRequestKind::Enumerate || r->kind == tolv::RmRequestKind::EnumerateSelect)
        rsp.addHandle(h1_);
      if (r->kind == tolv::RmRequestKind::ValidateHandles) {
        for (const auto& h : r->handles) {
          cu_error_t* e = nullptr;
          if (h.id3 != h1_.id3)
            cu_pkg_error(&e, TOLV_ERSRCNOTDEF, nullptr, nullptr, 1, 1, "no such resource");
          rsp.addHandle(h, e);
          cu_rel_error(e);
        }
      }
      link_->complete(r->id, rsp);
    }
  }
  std::unique_ptr<tolv::RmLink> link_;
  qv_resource_handle_t h1_{};
  std::thread thread_;
};

TEST(AclBatch, ManagerClassResourcesAreTheManagersOwn) {
  const std::string profile = R"({"node_id": 185, "rm_classes": ["T.Managed"], "classes": {
    "T.Class": {"persistent": {"Name": "QV_CHAR_PTR"}, "resources": [{"Name": "a"}]}}})";
  Tolvd host({profile, "127.0.0.1", {}});
  Manager rm(host);
  const qv_resource_handle_t local = firstHandle(host, "T.Class");
  ASSERT_EQ(local.id3, rm.h1().id3) << "the manager would take the local handle";
  qv_resource_handle_t gone = rm.h1();
  gone.id3 += 1;
  ASSERT_EQ(runBatch(host, "root", "T.Managed",
                     {set(LV_ACL_TYPE_CLASS, "c1"), set(LV_ACL_TYPE_RESOURCE, "r1", rm.h1())}),
            std::vector<int>({0, 0}));
  const std::vector<std::string> written = {"c1", "", "", "r1"};
  EXPECT_EQ(readAcls(host, "T.Managed"), written);
  struct Case {
    const char* why;
    std::vector<lv_acl_set_t> sets;
    std::vector<int> want;
  } cases[] = {
      {.why = "a resource the manager does not know",
       .sets = {set(LV_ACL_TYPE_RESOURCE, "r2", rm.h1()), set(LV_ACL_TYPE_RESOURCE, "x2", gone)},
       .want = {TOLV_EINTERNAL, TOLV_ERSRCNOTDEF}},
      {.why = "a resource of another class, though the manager takes its handle",
       .sets = {set(LV_ACL_TYPE_CLASS, "c2"), set(LV_ACL_TYPE_RESOURCE, "x2", local)},
       .want = {TOLV_EINTERNAL, TOLV_ERSRCNOTDEF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(runBatch(host, "root", "T.Managed", c.sets), c.want);
    EXPECT_EQ(readAcls(host, "T.Managed"), written);
  }
}

}  // namespace
