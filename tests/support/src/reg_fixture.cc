// The registration fixture: node and server tolvd processes, the class
// control point on an offline control point, and the TCP stand-ins.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ManagementServerDefs.h"
#include "SDSigning.h"
#include "VESKAgentRMErrors.h"
#include "qv_reg_fixture.h"
#include "qv_values.h"
#include "rmf/RMRegistry.h"
#include "sec.h"
#include "tolv_acl_reader.h"
#include "trace.h"

namespace {

// Lets a test drive the management server class inside its own process, against real tolvd
// processes. RegTest::SetUp starts the node's tolvd, points QV_ROOT at its root and builds the
// class control point on an offline control point that keeps its registry tree under that root.
// startServer then adds a second tolvd as the management server and sets QV_PORT to its port, with
// its answers described by authClassJson. StandIn takes a server's place on TCP, to fail in a
// chosen way or to relay to the real one. The remaining helpers add resources and read back access
// lists and stored keys.
class TreeRmcp : public tessel_rmf2v::RMRmcp {
 public:
  TreeRmcp() : RMRmcp("ZARN.VESKAgentRM", Offline{0xa1, "IW"}), tree_("/var/qv/IW/registry/local_tree") {}
  tessel_rmf::RMTree* getTree() override { return &tree_; }

 private:
  tessel_rmf::RMTree tree_;
};

sockaddr_in addrOf(const std::string& addr, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
  return sa;
}

}  // namespace

// A null error means success and leaves the result at its default values.
RegErr regErr(const cu_error_t* e) {
  RegErr r;
  if (e == nullptr) return r;
  r.id = e->cu_error_id;
  r.msg = e->cu_msg_num;
  return r;
}

std::ostream& operator<<(std::ostream& os, const RegErr& e) {
  return os << "{" << e.id << ", " << e.msg << "}";
}

// Builds one member for the "classes" object, name and colon included but without outer braces,
// which is the form startServer expects. For each action "out" declares the fields and "reply"
// gives their values, so a field must be added to both. The JSON type keeps the order of
// insertion, and with it the order of the fields.
std::string authClassJson(const ServerAnswers& a) {
  nlohmann::ordered_json actions = nlohmann::ordered_json::object();
  if (a.getSupportedProtocols) {
    nlohmann::ordered_json out = {{"version", "QV_UINT64"}};
    nlohmann::ordered_json reply = {{"version", a.version}};
    if (!a.oneElement) {
      out["mask"] = "QV_UINT64";
      reply["mask"] = a.mask;
    }
    actions["getSupportedProtocols"] = {{"out", out}, {"reply", reply}};
    if (a.protocolsPerResource) actions["getSupportedProtocols"]["resource"] = true;
  }
  if (a.requestNodeManagement) {
    nlohmann::ordered_json out = {
        {"digest", "QV_BINARY_PTR"}, {"nodeid", "QV_UINT64"}, {"key", "QV_BINARY_PTR"}};
    nlohmann::ordered_json reply = {{"digest", a.digestHex}, {"nodeid", a.nodeId}, {"key", a.keyHex}};
    // Each optional block adds a pair: a number that identifies it and then the value. They are
    // independent, so a test can leave out or combine them.
    if (a.primaryPair) {
      out["id9"] = "QV_UINT32";
      out["primary"] = "QV_CHAR_PTR_ARRAY";
      reply["id9"] = 9;
      reply["primary"] = a.primary;
    }
    if (a.connPair) {
      out["id1000"] = "QV_UINT32";
      out["conn"] = "QV_CHAR_PTR_ARRAY";
      reply["id1000"] = 1000;
      reply["conn"] = a.conn;
    }
    if (a.nodeIdPair) {
      out["id7"] = "QV_UINT32";
      out["pairnodeid"] = "QV_UINT64";
      reply["id7"] = 7;
      reply["pairnodeid"] = a.pairNodeId;
    }
    // Repeats the number 9 with another value. The field names have to differ from the first pair,
    // since an object holds a name just once.
    if (a.secondPrimaryPair) {
      out["id9again"] = "QV_UINT32";
      out["primaryagain"] = "QV_CHAR_PTR_ARRAY";
      reply["id9again"] = 9;
      reply["primaryagain"] = a.secondPrimary;
    }
    actions["RequestNodeManagement"] = {{"out", out}, {"reply", reply}};
  }
  nlohmann::ordered_json cls = {{"persistent", {{"Name", "QV_CHAR_PTR"}}}, {"actions", actions}};
  return "\"ZARN.NodeAuthenticate\": " + cls.dump();
}

// Binds and listens before the thread starts, so a client can connect as soon as the constructor
// returns; the connection then waits in the backlog until serve accepts it. A failed bind throws
// before there is a thread to join.
StandIn::StandIn(const std::string& addr, uint16_t port, Mode mode, int delay_s,
                 const std::string& relay_addr, int broken)
    : mode_(mode), delay_s_(delay_s), relay_addr_(relay_addr), port_(port), broken_(broken) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa = addrOf(addr, port);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(listen_fd_, 8) != 0)
    throw std::runtime_error("stand-in cannot listen on " + addr + ": " + strerror(errno));
  thread_ = std::thread([this] { serve(); });
}

// The thread polls the listening socket until it sees stop_, so the flag comes first, then the
// join, and the socket is closed last.
StandIn::~StandIn() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  close(listen_fd_);
}

void StandIn::serve() {
  std::vector<int> held;
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    int c = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    // Counted from zero, so broken_ = 2 makes the first two connections faulty and lets the third
    // through to the relay.
    const int nth = accepted_.fetch_add(1);
    if (mode_ == Silent) {
      // Kept open without an answer, so the client sees a connection that hangs and not one that
      // closes. They are closed when the loop ends.
      held.push_back(c);
      continue;
    }
    const bool faulty = mode_ != Late && nth < broken_;
    if (faulty && (mode_ == HangsUp || mode_ == Garbles)) {
      char hello[4096];
      pollfd pc{c, POLLIN, 0};
      // Waits for the client's first bytes, so that the connection breaks after the client has
      // begun to talk, not before. The limit of five seconds covers a client that sends nothing.
      if (poll(&pc, 1, 5000) > 0) (void)read(c, hello, sizeof hello);
      if (mode_ == Garbles) {
        // a length past any frame's limit; then the client's close
        const char junk[] = "\xff\xff\xff\xff";
        (void)write(c, junk, 4);
        if (poll(&pc, 1, 5000) > 0) (void)read(c, hello, sizeof hello);
      }
      close(c);
      continue;
    }
    qvtest::waitUntil([this] { return stop_.load(); }, std::chrono::seconds(delay_s_),
                      std::chrono::milliseconds(100));
    int r = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = addrOf(relay_addr_, port_);
    if (connect(r, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      close(r);
      close(c);
      continue;
    }
    char buf[65536];
    bool open = true;
    int sends = 0;  // reads from the client
    while (open && !stop_) {
      // Index 0 is the client and 1 the server, so ps[1 - i] below is always the other side.
      pollfd ps[2] = {{c, POLLIN, 0}, {r, POLLIN, 0}};
      if (poll(ps, 2, 100) <= 0) continue;
      for (int i = 0; i < 2 && open; ++i) {
        // A hang-up or an error counts as readable too, since the read that follows then returns
        // zero or less and ends the relay.
        if (!(ps[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = read(ps[i].fd, buf, sizeof buf);
        if (n <= 0) {
          // Set just when the client's side ends, so a test can tell this from a close by the
          // server.
          if (i == 0) closed_ = true;
          open = false;
          break;
        }
        // On a faulty connection the first read from the client is passed on and the second is
        // dropped, with both sides closed right after. What counts is reads, not messages: if the
        // client sends A, waits for the reply and sends B, the server gets A but not B.
        if (i == 0 && faulty && ++sends == 2) {
          open = false;  // the request goes down with the connection
          break;
        }
        if (write(ps[1 - i].fd, buf, static_cast<size_t>(n)) != n) open = false;
      }
    }
    close(r);
    close(c);
  }
  for (int c : held) close(c);
}

void RegTest::SetUp() {
  // The trace component is global to the process, so the first test makes it and later ones use it
  // again.
  if (pTrace == nullptr)
    pTrace = tessel_base::TraceManager::instance().newComponent("_VKD", traceCategories, numberOfCategories);
  const std::string lpcommands =
      "{\"node_id\": \"0x00000000000000a1\", \"classes\": {\"ZARN.LPCommands\": {\"persistent\": {\"Name\": "
      "\"QV_CHAR_PTR\"},"
      "\"acls\": {\"class\": \"\"}, \"resources\": [{\"Name\": \"cmd1\"}]}}}";
  qvtest::Tolvd::Options o;
  o.profile_json = lpcommands;
  local_ = std::make_unique<qvtest::Tolvd>(o);
  // Set before the control points are made, as the tree's path is meant to lie under the node's
  // root and not in the real file system.
  rootEnv_ = std::make_unique<qvtest::ScopedEnv>("QV_ROOT", local_->root());
  local_->tempRoot().writeFile("/var/qv/cfg/qvtolv.acls", "ZARN.ManagementServer\nDEFAULT\n");
  local_->tempRoot().writeFile("/var/qv/lck/.keep", "");
  rmcp_ = std::make_unique<TreeRmcp>();
  char cls[] = MS_CLASS_NAME;
  rccp_ = new ManagementServerRccp(cls, tessel_rmf2v::RM_OBJECT_BASIC, rmcp_.get());
}

// Takes things down in the reverse order of their making: the class control point before the
// control point it was built on, and each environment variable before the tolvd whose root or port
// it names.
void RegTest::TearDown() {
  delete rccp_;
  rccp_ = nullptr;
  rmcp_.reset();
  portEnv_.reset();
  server_.reset();
  rootEnv_.reset();
  local_.reset();
}

// May be called again within a test to replace the server. classesMembers is pasted between the
// braces of "classes", so it has to be a list of members as authClassJson returns it, or empty.
void RegTest::startServer(const std::string& classesMembers, const qvtest::Env& env) {
  // Without this reset the second call would make the new ScopedEnv first and destroy the old one
  // after it, and that destructor would put the earlier QV_PORT back over the new value.
  portEnv_.reset();
  server_.reset();
  qvtest::Tolvd::Options o;
  o.address = "127.0.0.2";
  o.env = env;
  o.profile_json = "{\"node_id\": \"0x00000000000000c3\", \"classes\": {" + classesMembers + "}}";
  // The server knows this node (its key, under the address it connects
  // from) and lets root on it work; unauthenticated sessions may too.
  qvtest::Tolvd::Access access;
  access.trust = {{"127.0.0.1", local_->root()}};
  access.acl_file = "DEFAULT\n\troot@127.0.0.1\t* rw # the node\nOTHER\n\tANYONE\t* rw # unauthenticated\n";
  server_ = std::make_unique<qvtest::Tolvd>(o, access);
  portEnv_ = std::make_unique<qvtest::ScopedEnv>("QV_PORT", std::to_string(server_->port()));
}

std::string RegTest::aclFile() const {
  std::ifstream in(local_->root() + "/var/qv/cfg/qvtolv.acls");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string RegTest::tolvAcls() const { return readClassAcls("ZARN.LPCommands").klass.text; }

// Returns the key stored for a host as hex text, or an empty string when there is none. QV_ROOT
// decides whose store is read, here the node's.
std::string RegTest::storedKey(const std::string& host) const {
  sec_buffer_desc b = {0, nullptr};
  if (sec_get_host_token(host.c_str(), &b) != SEC_S_OK) return "";
  char* hex = VESK_COMMON::SecBufferConvert::convertKeyToASCII(b.value, b.length);
  std::string out = hex ? hex : "";
  // The two buffers are released in different ways: the hex text with delete[], the token's bytes
  // with free.
  delete[] hex;
  free(b.value);
  return out;
}

// Puts a row into the class's table and then makes the resource control point for it, so a test
// gets a resource without defining it through tolvd.
ManagementServerRcp* RegTest::addResource(const std::string& host, const char* type, const char* localHost,
                                          uint64_t msNodeId, const std::vector<std::string>& conn) {
  qv_resource_handle h;
  // The running serial gives each resource of a test a handle of its own, and the row and the
  // object share it.
  qv_make_handle(&h, qv_class_id_of(MS_CLASS_NAME), 0xa1, serial_++, 7);
  qv_array* names = qv_array_new(static_cast<uint32_t>(conn.size()));
  // The elements just point into the strings of conn, which is why the free below releases the
  // array and not the names.
  for (size_t i = 0; i < conn.size(); ++i) names->elements[i].ptr_char = const_cast<char*>(conn[i].c_str());
  tessel_rmf::RMColumnValue cols[8];
  auto str = [](const char* s) {
    qv_value_t v;
    v.ptr_char = const_cast<char*>(s);
    return v;
  };
  qv_value_t hv, variety, id, arr;
  hv.ptr_rsrc_handle = &h;
  variety.val_uint64 = 1;
  id.val_uint64 = msNodeId;
  arr.ptr_array = names;
  cols[0] = {"ResourceHandle", QV_RSRC_HANDLE_PTR, hv};
  cols[1] = {"Name", QV_CHAR_PTR, str(host.c_str())};
  cols[2] = {"Hostname", QV_CHAR_PTR, str(host.c_str())};
  cols[3] = {"ManagerType", QV_CHAR_PTR, str(type)};
  cols[4] = {"LocalHostname", QV_CHAR_PTR, str(localHost)};
  cols[5] = {"Variety", QV_UINT32, variety};
  cols[6] = {"MgmtSvrNodeID", QV_UINT64, id};
  cols[7] = {"ConnectivityNames", QV_CHAR_PTR_ARRAY, arr};
  rccp_->getResourceTablePtr()->addRow(cols, 8);
  free(names);
  auto* rcp = new ManagementServerRcp(&h, rccp_, 1);
  return rcp;
}
