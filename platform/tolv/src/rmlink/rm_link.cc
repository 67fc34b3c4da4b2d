// Resource-manager link to the local tolvd.
// Thread-safety: see rm_link.h; sends go through the channel's send lock.
#include "rm_link.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "cu.h"
#include "io.h"
#include "lv.h"
#include "qv_os.h"
#include "wire.h"

namespace tolv {

using wire::Item;
using wire::Message;

namespace {

// Bounds each send made by complete() and notify(); connect() works to its caller's timeout
// instead.
constexpr int kSendTimeoutMs = 10000;

// Flattens a cu_error into the wire form, with everything copied, so err stays the caller's. A
// null err gives an untouched ErrorInfo, which is how the add methods below record an item without
// an error.
wire::ErrorInfo toErrorInfo(const cu_error* err) {
  wire::ErrorInfo e;
  if (err == nullptr) return e;
  e.errnum = err->cu_error_id;
  if (e.errnum == 0) e.errnum = TOLV_EINTERNAL;  // an error object always reports a failure
  if (err->cu_ffdc_id) e.ffdc = err->cu_ffdc_id;
  char* msg = nullptr;
  if (cu_get_errmsg(err, &msg) == 0 && msg != nullptr) {
    e.msg = msg;
    // The text was allocated by cu_get_errmsg() and is released once e.msg has its copy.
    cu_rel_errmsg(msg);
  }
  for (uint32_t i = 0; i < err->cu_arg_cnt; ++i) {
    const cu_error_arg_t& a = err->cu_args[i];
    switch (a.cu_arg_type) {
      case CU_ARG_INT32:
        e.args.push_back(std::to_string(a.cu_arg_value.cu_arg_int32));
        break;
      case CU_ARG_UINT32:
        e.args.push_back(std::to_string(a.cu_arg_value.cu_arg_uint32));
        break;
      case CU_ARG_INT64:
        e.args.push_back(std::to_string(a.cu_arg_value.cu_arg_int64));
        break;
      case CU_ARG_UINT64:
        e.args.push_back(std::to_string(a.cu_arg_value.cu_arg_uint64));
        break;
      case CU_ARG_FLOAT64:
        e.args.push_back(std::to_string(a.cu_arg_value.cu_arg_float64));
        break;
      case CU_ARG_CHAR_STR:
        // A null string still adds an empty entry, so the arguments after it keep their positions.
        e.args.push_back(a.cu_arg_value.cu_arg_char_str ? a.cu_arg_value.cu_arg_char_str : "");
        break;
    }
  }
  return e;
}

// Appends to one shared list: connect() calls this four times per class, and afterwards only kind
// tells persistent, dynamic and class attributes apart.
void addDefs(const std::vector<RmAttrDef>& in, uint32_t kind, std::vector<wire::AttrDef>* out) {
  for (const auto& a : in)
    out->push_back(wire::AttrDef{a.name, a.id, static_cast<uint32_t>(a.type), kind, a.properties});
}

}  // namespace

// The names are found by the enum's number, so a new request kind needs its name at the matching
// position. Numbers past the table give "?", as does 0, which next() does not accept as a request.
const char* rmRequestKindName(RmRequestKind kind) {
  static const char* const names[] = {"?",
                                      "Enumerate",
                                      "EnumerateSelect",
                                      "ValidateHandles",
                                      "Define",
                                      "Undefine",
                                      "GetAttributes",
                                      "GetDynamicAttributes",
                                      "SetAttributes",
                                      "GetClassAttributes",
                                      "GetDynamicClassAttributes",
                                      "SetClassAttributes",
                                      "ClassAction",
                                      "ResourceAction",
                                      "EnablePersNotify",
                                      "DisablePersNotify",
                                      "StartMonitoring",
                                      "StopMonitoring",
                                      "RefreshConfig"};
  auto i = static_cast<uint32_t>(kind);
  return i < sizeof(names) / sizeof(names[0]) ? names[i] : "?";
}

// The request owns its values and its structured data, since next() released them from the
// message. A handler that wants to keep them longer must copy them.
RmRequest::~RmRequest() {
  for (auto& v : values) qv_value_free(v.rm_data_type, &v.rm_value);
  qv_sd_free(data);
}

// The items of one answer, in the order the add methods were called; complete() copies them into
// the response message.
struct RmResponse::Impl {
  std::vector<Item> items;
};

RmResponse::RmResponse() : impl_(std::make_unique<Impl>()) {}
RmResponse::~RmResponse() = default;
// A moved-from response has no Impl, and the add methods and itemCount() use it unchecked, so it
// must be assigned to again before further use.
RmResponse::RmResponse(RmResponse&&) noexcept = default;
RmResponse& RmResponse::operator=(RmResponse&&) noexcept = default;

// One item per handle. has_handle marks the handle as set, and a null err records the handle
// without an error.
void RmResponse::addHandle(const qv_resource_handle_t& h, const cu_error* err) {
  Item it;
  it.handle = h;
  it.has_handle = true;
  it.error = toErrorInfo(err);
  impl_->items.push_back(std::move(it));
}

// Puts all the values into a single item, so each call stands for one set of attributes. A count
// of 0 still adds an item, an empty one.
void RmResponse::addValues(const rm_attribute_value_t* values, uint32_t count) {
  Item it;
  for (uint32_t i = 0; i < count; ++i) {
    wire::Attr a;
    a.id = values[i].rm_attribute_id;
    a.value = qv::Value::copyOf(values[i].rm_data_type, values[i].rm_value);
    it.attrs.push_back(std::move(a));
  }
  impl_->items.push_back(std::move(it));
}

void RmResponse::addAttributeError(int32_t attr_id, const cu_error* err) {
  Item it;
  it.attr_id = attr_id;
  it.error = toErrorInfo(err);
  impl_->items.push_back(std::move(it));
}

// Gives the same item as addAttributeError(), but a null err is an expected input here and reports
// the attribute without an error.
void RmResponse::addAttributeResult(int32_t attr_id, const cu_error* err) {
  Item it;
  it.attr_id = attr_id;
  if (err != nullptr) it.error = toErrorInfo(err);
  impl_->items.push_back(std::move(it));
}

void RmResponse::addActionResult(const qv_structured_data_t* sd) {
  Item it;
  qv_value_t v;
  // The cast is needed only because the union's member is not const; the data is copied from, and
  // the caller keeps it.
  v.ptr_sd = const_cast<qv_structured_data_t*>(sd);
  if (sd != nullptr) {
    it.data.push_back(qv::Value::copyOf(QV_SD_PTR, v));
  } else {
    v.val_uint64 = 0;
    // Without data the item still carries one entry, a null QV_SD_PTR, so each action result has
    // exactly one.
    it.data.push_back(qv::Value(QV_SD_PTR, v));
  }
  impl_->items.push_back(std::move(it));
}

// The item has neither handle nor attribute id, so the error belongs to the request and not to one
// part of it.
void RmResponse::addError(const cu_error* err) {
  Item it;
  it.error = toErrorInfo(err);
  impl_->items.push_back(std::move(it));
}

size_t RmResponse::itemCount() const { return impl_->items.size(); }

// node_id and cluster are set in connect() before the link is handed out and not changed after
// that. connected goes true once, there, and then only false: a lost link is replaced by a new
// connect(), not revived. It is atomic because different threads may read and clear it.
struct RmLink::Impl {
  std::unique_ptr<io::Channel> channel;
  uint64_t node_id = 0;
  std::string cluster;
  std::atomic<bool> connected{false};
};

RmLink::RmLink(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RmLink::~RmLink() = default;

std::string localSocketPath() { return io::rootPath("/var/qv/soc/tolvd.sock"); }

std::unique_ptr<RmLink> RmLink::connect(const std::string& rm_name, const std::vector<RmClassDef>& classes,
                                        std::string* error, int timeout_ms, const std::string& socket_path) {
  // Lets the code below write through error without testing it each time.
  std::string dummy;
  if (error == nullptr) error = &dummy;
  if (rm_name.empty() || classes.empty()) {
    *error = "a manager name and at least one class are needed";
    return nullptr;
  }
  // One deadline spans connecting, sending and waiting for the answer: with 5000 ms, a connect
  // that takes 2000 leaves 3000 for the rest.
  auto deadline = io::deadlineIn(timeout_ms);
  std::string path = socket_path.empty() ? localSocketPath() : socket_path;
  int fd = io::connectUnix(path, deadline, error);
  if (fd < 0) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->channel = std::make_unique<io::Channel>(fd);
  Message reg;
  reg.kind = wire::Kind::Register;
  reg.name = rm_name;
  for (const auto& c : classes) {
    wire::ClassDef d;
    d.name = c.name;
    addDefs(c.persistent, LV_ATTR_PERSISTENT, &d.attrs);
    addDefs(c.dynamic, LV_ATTR_DYNAMIC, &d.attrs);
    addDefs(c.class_persistent, LV_ATTR_CLASS_PERSISTENT, &d.attrs);
    addDefs(c.class_dynamic, LV_ATTR_CLASS_DYNAMIC, &d.attrs);
    for (const auto& a : c.actions) {
      wire::ActionDef ad;
      ad.name = a.name;
      ad.kind = a.resource_action ? LV_ACTION_KIND_RESOURCE : LV_ACTION_KIND_CLASS;
      for (const auto& e : a.in) ad.in.push_back({e.name, static_cast<uint32_t>(e.type)});
      for (const auto& e : a.out) ad.out.push_back({e.name, static_cast<uint32_t>(e.type)});
      d.actions.push_back(std::move(ad));
    }
    reg.classes.push_back(std::move(d));
  }
  if (!impl->channel->send(reg, deadline)) {
    *error = "cannot send the registration to tolvd";
    return nullptr;
  }
  Message ok;
  auto st = impl->channel->read(&ok, deadline, error);
  if (st == io::ReadStatus::Timeout) {
    *error = "tolvd did not answer the registration in time";
    return nullptr;
  }
  // The reason is already in *error, which was passed to read().
  if (st != io::ReadStatus::Ok) return nullptr;
  if (ok.kind == wire::Kind::Refused) {
    *error = "tolvd refused the registration: " + ok.error.msg;
    return nullptr;
  }
  if (ok.kind != wire::Kind::HelloOk) {
    *error = "unexpected answer to the registration";
    return nullptr;
  }
  impl->node_id = ok.node_id;
  impl->cluster = ok.cluster.empty() ? "IW" : ok.cluster;
  // Set last, once tolvd has accepted the registration; next(), complete() and notify() refuse to
  // work without it.
  impl->connected = true;
  return std::unique_ptr<RmLink>(new RmLink(std::move(impl)));
}

uint64_t RmLink::nodeId() const { return impl_->node_id; }
const std::string& RmLink::clusterName() const { return impl_->cluster; }
bool RmLink::connected() const { return impl_->connected; }

// Ends the link but keeps the channel object, so a thread still inside next() has something valid
// to return from. The shutdown ends its read, and it reports Closed.
void RmLink::close() {
  impl_->connected = false;
  impl_->channel->shutdown();
}

// A negative timeout waits without limit. Timeout leaves the link up and next() can be called
// again; Closed is final. *out is set only when Request is returned.
RmWait RmLink::next(std::unique_ptr<RmRequest>* out, int timeout_ms) {
  if (!impl_->connected) return RmWait::Closed;
  auto deadline = timeout_ms < 0 ? io::Deadline::max() : io::deadlineIn(timeout_ms);
  for (;;) {
    Message m;
    std::string why;
    auto st = impl_->channel->read(&m, deadline, &why);
    if (st == io::ReadStatus::Timeout) return RmWait::Timeout;
    // The range test on op must precede the cast to RmRequestKind below, which would accept any
    // number.
    if (st != io::ReadStatus::Ok || m.kind != wire::Kind::Request || m.op == 0 ||
        m.op > static_cast<uint32_t>(RmRequestKind::RefreshConfig)) {
      // Anything else from tolvd means the stream cannot be trusted.
      impl_->connected = false;
      impl_->channel->shutdown();
      return RmWait::Closed;
    }
    auto r = std::make_unique<RmRequest>();
    r->id = m.id;
    r->kind = static_cast<RmRequestKind>(m.op);
    r->class_name = m.cls;
    r->handles = m.handles;
    r->attr_ids = m.ids;
    for (auto& a : m.attrs) {
      rm_attribute_value_t v;
      v.rm_attribute_id = a.id;
      // The type is read before release(), which gives up the value; from then on ~RmRequest()
      // frees it by this type.
      v.rm_data_type = a.value.type();
      v.rm_value = a.value.release();
      r->values.push_back(v);
    }
    for (const auto& [id, interval] : m.monitoring) r->monitoring.push_back({id, interval});
    r->has_select = m.has_select;
    r->select = m.select;
    r->action = m.action;
    // Data of another type stays in m and goes away with it, leaving r->data unset.
    if (m.data.type() == QV_SD_PTR) r->data = m.data.release().ptr_sd;
    r->node_names = m.names;
    r->client_sec_mech = m.name;
    // The wire carries the time left, not a clock reading, so it is turned into a local point in
    // time: 1500 ms becomes now plus 1,500,000 us. The product is taken in 64 bits, as 5,000,000
    // ms would already overflow 32. With 0 no deadline is set.
    if (m.deadline_ms != 0) r->deadline_us = qv_os::env()->nowMicros() + int64_t{m.deadline_ms} * 1000;
    *out = std::move(r);
    return RmWait::Request;
  }
}

// Answers the request whose id next() delivered. Returns 0 when the answer was sent, -2 when an
// error record went out in its place, and -1 when the link is down or the send failed.
int RmLink::complete(uint64_t id, const RmResponse& response) {
  if (!impl_->connected) return -1;
  Message m;
  m.kind = wire::Kind::Response;
  m.id = id;
  m.items = response.impl().items;
  // Encoded before anything is sent, so an oversized answer is noticed while the stream is still
  // intact and another frame can take its place.
  std::string frame = wire::encodeFrame(m);
  int rc = 0;
  if (frame.empty()) {
    // The answer does not fit one frame: that request alone gets an error
    // record, and the link stays up for every other request.
    Message too_big;
    too_big.kind = wire::Kind::Response;
    too_big.id = id;
    Item it;
    it.error.errnum = TOLV_EINTERNAL;
    it.error.msg = "the resource manager's answer is larger than the " +
                   std::to_string(wire::kMaxFrame >> 20) + " MiB frame limit";
    too_big.items.push_back(std::move(it));
    frame = wire::encodeFrame(too_big);
    rc = -2;
  }
  if (!impl_->channel->sendFrame(frame, io::deadlineIn(kSendTimeoutMs))) {
    // sendFrame shut the socket down: tolvd sees the manager leave at once.
    impl_->connected = false;
    return -1;
  }
  return rc;
}

// Sends an event that answers no request, so the message gets no id. Null handles or values are
// left out whatever their count says. The return codes are those of complete(), except that on -2
// nothing is sent.
int RmLink::notify(RmNoticeKind kind, const std::string& class_name, const qv_resource_handle_t* handles,
                   uint32_t handle_count, const rm_attribute_value_t* values, uint32_t value_count) {
  if (!impl_->connected) return -1;
  Message m;
  m.kind = wire::Kind::Event;
  m.op = static_cast<uint32_t>(kind);
  m.cls = class_name;
  if (handles != nullptr) m.handles.assign(handles, handles + handle_count);
  for (uint32_t i = 0; values != nullptr && i < value_count; ++i) {
    wire::Attr a;
    a.id = values[i].rm_attribute_id;
    a.value = qv::Value::copyOf(values[i].rm_data_type, values[i].rm_value);
    m.attrs.push_back(std::move(a));
  }
  std::string frame = wire::encodeFrame(m);
  if (frame.empty()) return -2;  // over the frame limit: dropped, the link stays up
  if (!impl_->channel->sendFrame(frame, io::deadlineIn(kSendTimeoutMs))) {
    // Later calls now return -1 at once, and next() reports Closed.
    impl_->connected = false;
    return -1;
  }
  return 0;
}

}  // namespace tolv
