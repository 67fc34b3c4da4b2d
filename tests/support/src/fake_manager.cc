// The one-class resource manager of the tolvd waiting tests.
#include <stdexcept>

#include "qv_fake_manager.h"
#include "qv_os.h"

namespace qvtest {

// Connects to a resource manager link with one class and serves its requests on a thread of its
// own: a class action gets its data echoed, anything else an empty response. "Hold" actions stay
// unanswered until release(), which completes them and lets later ones through at once. mutex_
// guards the state that the test thread reads.
FakeManager::FakeManager(const FakeManagerOptions& o) {
  tolv::RmClassDef c;
  c.name = o.class_name;
  c.persistent = {{o.attribute, 0, QV_CHAR_PTR, 0}};
  for (const std::string& a : o.actions) {
    tolv::RmActionDef d;
    d.name = a;
    c.actions.push_back(d);
  }
  std::string why;
  link_ = tolv::RmLink::connect(o.name, {c}, &why, 10000, o.socket);
  if (!link_) throw std::runtime_error("register: " + why);
  thread_ = std::thread([this] { loop(); });
}

FakeManager::~FakeManager() {
  // Closing comes first because loop() ends only when next() stops returning requests; join()
  // would otherwise hang.
  link_->close();
  thread_.join();
}

int FakeManager::held() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts every action ever held; release() does not lower it.
  return heldCount_;
}

void FakeManager::release() {
  std::lock_guard<std::mutex> lock(mutex_);
  released_ = true;
  for (uint64_t id : held_) link_->complete(id, tolv::RmResponse());
  held_.clear();
}

std::vector<int64_t> FakeManager::waits() {
  std::lock_guard<std::mutex> lock(mutex_);
  return waits_;
}

void FakeManager::loop() {
  for (;;) {
    std::unique_ptr<tolv::RmRequest> r;
    if (link_->next(&r, -1) != tolv::RmWait::Request) return;
    const bool action = r->kind == tolv::RmRequestKind::ClassAction;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Milliseconds left on arrival, or 0 without a deadline: 2,500,000 µs ahead gives 2500.
      waits_.push_back(r->deadline_us == 0 ? 0 : (r->deadline_us - qv_os::env()->nowMicros()) / 1000);
      if (action && r->action == "Hold" && !released_) {
        held_.push_back(r->id);
        ++heldCount_;
        continue;
      }
    }
    tolv::RmResponse rsp;
    if (action && r->action != "Hold") rsp.addActionResult(r->data);
    link_->complete(r->id, rsp);
  }
}

}  // namespace qvtest
