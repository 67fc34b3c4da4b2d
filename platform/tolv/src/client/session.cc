// lv_* sessions: start (contacts or the local socket), end, and the
// blocking request round trip with its deadline.
// Thread-safety: see internal.h.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "cu.h"
#include "endpoint.h"
#include "host_proof.h"
#include "internal.h"
#include "qv_retry.h"
#include "sec.h"

namespace lvimpl {

namespace {

// Signing the host proof while another process makes the node key: two
// tries, 200 ms apart.
constexpr int kSignTries = 2;
constexpr int64_t kSignPauseMicros = 200 * 1000;

std::mutex g_sessions_mutex;  // guards g_sessions, g_groups, g_next_id
std::map<uintptr_t, std::shared_ptr<Session>> g_sessions;
std::map<uintptr_t, std::shared_ptr<Group>> g_groups;
// Handles are these numbers cast to pointer types, not addresses, so a stale handle simply misses
// in the map. Sessions and groups draw from the same counter: if a session gets 0x1000, the next
// group gets 0x1001, and a number is used in only one of the two maps.
uintptr_t g_next_id = 0x1000;

// The calling thread's bound of its blocking calls (max: none).
thread_local tolv::io::Deadline t_thread_deadline = tolv::io::Deadline::max();

// Reads the variable afresh on each call. It counts in seconds, so "5" gives 5000; an unset,
// empty, zero, negative or non-numeric value falls back to LV_DEFAULT_TIMEOUT_S.
int callTimeoutMs() {
  const char* e = getenv("QV_LV_TIMEOUT");
  if (e != nullptr && *e != '\0') {
    int v = atoi(e);
    if (v > 0) return v * 1000;
  }
  return LV_DEFAULT_TIMEOUT_S * 1000;
}

}  // namespace

// The returned shared_ptr keeps the Session alive after the lock is dropped, even if
// lv_end_session erases it meanwhile; such a caller then finds ended set in roundTrip.
std::shared_ptr<Session> findSession(lv_sess_hndl_t h) {
  std::lock_guard<std::mutex> lock(g_sessions_mutex);
  auto it = g_sessions.find(reinterpret_cast<uintptr_t>(h));
  return it == g_sessions.end() ? nullptr : it->second;
}

std::shared_ptr<Group> findGroup(lv_cmdgrp_hndl_t h) {
  std::lock_guard<std::mutex> lock(g_sessions_mutex);
  auto it = g_groups.find(reinterpret_cast<uintptr_t>(h));
  return it == g_groups.end() ? nullptr : it->second;
}

lv_cmdgrp_hndl_t addGroup(const std::shared_ptr<Group>& g) {
  std::lock_guard<std::mutex> lock(g_sessions_mutex);
  g->id = g_next_id++;
  g_groups[g->id] = g;
  return reinterpret_cast<lv_cmdgrp_hndl_t>(g->id);
}

// Lookup and removal share one lock, so when two threads take the same handle only one gets the
// group and the other gets null.
std::shared_ptr<Group> takeGroup(lv_cmdgrp_hndl_t h) {
  std::lock_guard<std::mutex> lock(g_sessions_mutex);
  auto it = g_groups.find(reinterpret_cast<uintptr_t>(h));
  if (it == g_groups.end()) return nullptr;
  auto g = it->second;
  g_groups.erase(it);
  return g;
}

// Hands code back so that callers can record the error and return in one statement. The text goes
// in as an argument of "%1$s", so a percent sign inside it is not read as a format.
int fail(int code, const std::string& text) {
  cu_set_error(code, nullptr, "qvlv.cat", 1, code, "%1$s", text.c_str());
  return code;
}

tolv::io::Deadline callDeadline(const Session& s) {
  const tolv::io::Deadline own = tolv::io::deadlineIn(s.timeout_ms);
  return t_thread_deadline < own ? t_thread_deadline : own;
}

uint32_t waitMsOf(tolv::io::Deadline d) {
  const int left = tolv::io::msLeft(d);
  return left < 1 ? 1u : static_cast<uint32_t>(left);
}

int roundTrip(Session& s, tolv::wire::Message&& req, tolv::wire::Message* rsp) {
  {
    std::lock_guard<std::mutex> lock(s.state_mutex);
    if (s.ended) return fail(LV_EBADSESS, "the session has ended");
    if (s.broken) return fail(LV_ECOMM, "the connection to the Tolv daemon is broken");
  }
  auto deadline = callDeadline(s);
  // a caller that has stopped waiting sends nothing: the daemon would work
  // on a request whose answer nobody reads
  if (tolv::io::msLeft(deadline) == 0) return fail(LV_ETIMEOUT, "the call's deadline has passed");
  req.kind = tolv::wire::Kind::Request;
  req.id = s.next_request++;
  const uint64_t id = req.id;
  std::lock_guard<std::mutex> call(s.call_mutex);
  // measured after the wait for the connection: what the caller still waits
  req.deadline_ms = waitMsOf(deadline);
  if (!s.channel->send(req, deadline)) {
    std::lock_guard<std::mutex> lock(s.state_mutex);
    s.broken = true;
    return fail(LV_ECOMM, "cannot send the request to the Tolv daemon");
  }
  for (;;) {
    tolv::wire::Message m;
    std::string why;
    auto st = s.channel->read(&m, deadline, &why);
    if (st == tolv::io::ReadStatus::Timeout)
      return fail(LV_ETIMEOUT,
                  "the Tolv daemon did not answer within " + std::to_string(req.deadline_ms) + " ms");
    if (st != tolv::io::ReadStatus::Ok) {
      std::lock_guard<std::mutex> lock(s.state_mutex);
      s.broken = true;
      s.channel->shutdown();
      return fail(st == tolv::io::ReadStatus::Bad ? LV_EPROTO : LV_ECOMM,
                  "connection to the Tolv daemon lost: " + why);
    }
    if (m.kind == tolv::wire::Kind::Response && m.id == id) {
      *rsp = std::move(m);
      return 0;
    }
    std::lock_guard<std::mutex> lock(s.state_mutex);
    s.queued.push_back(std::move(m));
  }
}

}  // namespace lvimpl

using namespace lvimpl;

extern "C" void lv_set_thread_deadline(int64_t ms) {
  constexpr int64_t kLongest = 0x7fffffff;  // the longest wait msLeft() tells
  t_thread_deadline = ms < 0
                          ? tolv::io::Deadline::max()
                          : tolv::io::Clock::now() + std::chrono::milliseconds(ms < kLongest ? ms : kLongest);
}

extern "C" int64_t lv_thread_deadline_left(void) {
  return t_thread_deadline == tolv::io::Deadline::max() ? -1 : tolv::io::msLeft(t_thread_deadline);
}

namespace {

// The user this session acts as: QV_SEC_USER (honoured by tolvd only for a
// root client, see tolv --as), else the effective user's name.
std::string sessionUser() {
  const char* as = getenv("QV_SEC_USER");
  if (as != nullptr && *as != '\0') return as;
  passwd pw{};
  passwd* found = nullptr;
  char buf[1024];
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr) return found->pw_name;
  return std::to_string(geteuid());
}

// Answers tolvd's challenge: signs the nonce, the daemon's node ID, the
// endpoint this session reached, the user and the claimed host names
// (QV_SEC_HOSTNAME, comma-separated; none: the client is known by its
// address) with this host's node key. The host key is used only for a
// challenge made for this very session: never in an unauthenticated or a
// local-socket session (tolvd asks neither; a peer that does wants a proof
// for someone else), and only when the challenge names the endpoint this
// session reached (a host that relays another daemon's challenge names that
// daemon's).
int answerChallenge(Session& s, const tolv::wire::Message& ch, bool local, tolv::io::Deadline deadline) {
  if (s.sec_mech == "none")
    return fail(LV_EAUTH, "the Tolv daemon asked an unauthenticated session for a host proof; not answered");
  if (local) return fail(LV_EAUTH, "the Tolv daemon asked a local session for a host proof; not answered");
  if (ch.acl.size() != tolv::wire::kNonceLen || ch.node_id == 0)
    return fail(LV_EPROTO, "the Tolv daemon sent a bad challenge");
  const std::string reached = tolv::io::peerEndpoint(s.channel->fd());
  if (reached.empty()) return fail(LV_ECOMM, "the address of the Tolv daemon cannot be read");
  if (ch.name != reached)
    return fail(LV_EAUTH, "the host proof asked for was made for a session with " +
                              (ch.name.empty() ? std::string("an unnamed endpoint") : ch.name) +
                              ", not for this one with " + reached + "; not answered");
  tolv::wire::Message proof;
  proof.kind = tolv::wire::Kind::Proof;
  std::string user = sessionUser();
  std::vector<std::string> names;
  if (const char* h = getenv("QV_SEC_HOSTNAME")) {
    std::string all = h;
    size_t a = 0;
    while (a <= all.size()) {
      size_t b = all.find(',', a);
      if (b == std::string::npos) b = all.size();
      if (b > a) names.push_back(all.substr(a, b - a));
      a = b + 1;
    }
  }
  std::string data = tolv::wire::hostProofData(ch.acl, ch.node_id, reached, user, names);
  sec_buffer_desc in{static_cast<int32_t>(data.size()), data.data()};
  sec_buffer_desc sig{0, nullptr};
  int rc = SEC_E_AGAIN;
  // another process may be making the key: once more after a pause
  qv_os::retry(qv_os::fixedPolicy(kSignTries, kSignPauseMicros), [&] {
    rc = sec_sign_with_node_key(&in, &sig);
    return rc == SEC_E_AGAIN ? qv_os::Attempt::Again : qv_os::Attempt::Done;
  });
  if (rc != SEC_S_OK)
    return fail(LV_EAUTH,
                "cannot prove this host to the Tolv daemon: the node key cannot be used (security code " +
                    std::to_string(rc) +
                    "); run as root, or start the session unauthenticated (QV_SEC_MECH=none)");
  proof.acl.assign(static_cast<const char*>(sig.value), static_cast<size_t>(sig.length));
  sec_release_buffer(&sig);
  proof.names.push_back(user);
  for (auto& n : names) proof.names.push_back(std::move(n));
  if (!s.channel->send(proof, deadline)) return fail(LV_ECOMM, "cannot send the proof to the Tolv daemon");
  return 0;
}

// mech: the security mechanism of the session ("none": unauthenticated).
int startSession(const qv_contact_t* contacts, uint32_t count, lv_session_opts_t opts, const char* mech,
                 lv_sess_hndl_t* handle) {
  if (handle == nullptr) return fail(LV_EINVAL, "lv_start_session: no place for the handle");
  *handle = nullptr;
  if (opts != LV_SESSION_OPTS_LOCAL_SCOPE && opts != LV_SESSION_OPTS_SR_SCOPE)
    return fail(LV_EINVAL,
                "lv_start_session: options must be LV_SESSION_OPTS_LOCAL_SCOPE or LV_SESSION_OPTS_SR_SCOPE");
  if (count > 0 && contacts == nullptr)
    return fail(LV_EINVAL, "lv_start_session: contact count without contacts");
  auto s = std::make_shared<Session>();
  s->timeout_ms = callTimeoutMs();
  s->sec_mech = mech ? mech : "";
  auto deadline = tolv::io::deadlineIn(s->timeout_ms < 30000 ? s->timeout_ms : 30000);
  std::string why, all;
  int fd = -1;
  if (count == 0) {
    std::string path = tolv::io::rootPath("/var/qv/soc/tolvd.sock");
    fd = tolv::io::connectUnix(path, deadline, &why);
    all = why;
  }
  for (uint32_t i = 0; i < count && fd < 0; ++i) {
    const qv_contact_t& c = contacts[i];
    if (c.type != QV_CONTACT_IP || c.point.ip.name == nullptr || c.point.ip.name[0] == '\0') {
      all += (all.empty() ? "" : "; ") + std::string("contact ") + std::to_string(i) +
             " is not an IP point with a name";
      continue;
    }
    if (c.point.ip.port > 65535) {
      all += (all.empty() ? "" : "; ") + std::string("contact port out of range");
      continue;
    }
    uint16_t port = c.point.ip.port == 0 ? tolv::io::tolvPort() : static_cast<uint16_t>(c.point.ip.port);
    fd = tolv::io::connectTcp(c.point.ip.name, port, deadline, &why);
    if (fd < 0) all += (all.empty() ? "" : "; ") + why;
  }
  if (fd < 0) return fail(LV_ENOCONTACT, "no Tolv daemon could be reached: " + all);
  s->channel = std::make_unique<tolv::io::Channel>(fd);

  tolv::wire::Message hello;
  hello.kind = tolv::wire::Kind::Hello;
  hello.name = s->sec_mech;
  hello.flags = opts;
  hello.op = tolv::wire::kProtocolVersion;
  // A local client is known by its peer credentials; QV_SEC_USER asks tolvd
  // to act as that user (granted to root only).
  if (count == 0 && s->sec_mech != "none") {
    const char* as = getenv("QV_SEC_USER");
    if (as != nullptr && *as != '\0') hello.names.push_back(as);
  }
  if (!s->channel->send(hello, deadline)) return fail(LV_ECOMM, "cannot greet the Tolv daemon");
  tolv::wire::Message ok;
  auto st = s->channel->read(&ok, deadline, &why);
  uint64_t challenged_by = 0;
  if (st == tolv::io::ReadStatus::Ok && ok.kind == tolv::wire::Kind::Challenge) {
    if (int rc = answerChallenge(*s, ok, count == 0, deadline)) return rc;
    challenged_by = ok.node_id;
    st = s->channel->read(&ok, deadline, &why);
  }
  if (st == tolv::io::ReadStatus::Timeout)
    return fail(LV_ETIMEOUT, "the Tolv daemon did not answer the session start");
  // a frame that does not decode is the peer's fault, not the network's
  if (st == tolv::io::ReadStatus::Bad) return fail(LV_EPROTO, "session start failed: " + why);
  if (st != tolv::io::ReadStatus::Ok) return fail(LV_ECOMM, "session start failed: " + why);
  if (ok.kind == tolv::wire::Kind::Refused && ok.error.errnum == TOLV_EBUSY)
    return fail(LV_EBUSY, "the Tolv daemon is busy: " + ok.error.msg);
  if (ok.kind == tolv::wire::Kind::Refused)
    return fail(LV_EAUTH, "the Tolv daemon refused the session: " + ok.error.msg);
  if (ok.kind != tolv::wire::Kind::HelloOk) return fail(LV_EPROTO, "unexpected answer to the session start");
  // The session is with the daemon whose challenge was answered.
  if (challenged_by != 0 && ok.node_id != challenged_by)
    return fail(LV_EPROTO, "the Tolv daemon's node ID changed between its challenge and the session start");
  s->node_id = ok.node_id;
  s->cluster = ok.cluster;
  {
    std::lock_guard<std::mutex> lock(g_sessions_mutex);
    s->id = g_next_id++;
    g_sessions[s->id] = s;
  }
  *handle = reinterpret_cast<lv_sess_hndl_t>(s->id);
  return 0;
}

}  // namespace

extern "C" {

int lv_start_session(const qv_contact_t* contacts, uint32_t contact_count, lv_session_opts_t opts,
                     lv_sess_hndl_t* handle) {
  return startSession(contacts, contact_count, opts, getenv("QV_SEC_MECH"), handle);
}

int lv_start_session_4(const qv_contact_t* contacts, uint32_t contact_count, lv_session_opts_t opts,
                       lv_sess_hndl_t* handle) {
  return startSession(contacts, contact_count, opts, getenv("QV_SEC_MECH"), handle);
}

int lv_start_session_mech(const qv_contact_t* contacts, uint32_t contact_count, lv_session_opts_t opts,
                          const char* mech, lv_sess_hndl_t* handle) {
  return startSession(contacts, contact_count, opts, mech, handle);
}

int lv_end_session(lv_sess_hndl_t handle) {
  std::shared_ptr<Session> s;
  {
    std::lock_guard<std::mutex> lock(g_sessions_mutex);
    auto it = g_sessions.find(reinterpret_cast<uintptr_t>(handle));
    if (it == g_sessions.end()) return fail(LV_EBADSESS, "lv_end_session: unknown session");
    s = it->second;
    g_sessions.erase(it);
    // Groups hold a shared_ptr to their session, so they are erased with it; otherwise they would
    // keep it alive and their handles would still resolve.
    for (auto g = g_groups.begin(); g != g_groups.end();) {
      if (g->second->session == s)
        g = g_groups.erase(g);
      else
        ++g;
    }
  }
  {
    // Set before the shutdown, so a call that starts afterwards gets LV_EBADSESS. The map lock is
    // already released here, so the two mutexes are not nested.
    std::lock_guard<std::mutex> lock(s->state_mutex);
    s->ended = true;
  }
  // Wakes a reader blocked on this session; the descriptor itself is closed
  // when the last holder lets go of the session.
  s->channel->shutdown();
  return 0;
}

// The text belongs to the Session and lives no longer than it does. It is the QV_SEC_MECH value
// read at start, or "" if that was unset.
const char* lv_session_sec_mech(lv_sess_hndl_t handle) {
  auto s = findSession(handle);
  return s ? s->sec_mech.c_str() : nullptr;
}

// Either output may be null when not wanted. The cluster name is a strdup copy that the caller
// must free.
int lv_session_node_info(lv_sess_hndl_t handle, uint64_t* node_id, char** cluster) {
  auto s = findSession(handle);
  if (!s) return fail(LV_EBADSESS, "unknown session");
  if (node_id) *node_id = s->node_id;
  if (cluster) {
    *cluster = strdup(s->cluster.c_str());
    if (*cluster == nullptr) return fail(LV_ENOMEM, "out of memory");
  }
  return 0;
}

}  // extern "C"
