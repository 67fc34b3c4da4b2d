// ManagementServerRccp::invokeClassAction: routes the class actions (ids are
// the rows of classActions).
// "DoPrepdomnode" runs the peer-domain preparation command without a shell,
// with the node name (a text that cannot read as an option) as its one
// argument, for a bounded time (its own limit, or less when the requester
// stops waiting sooner): a command that hangs is killed and reaped, and the
// action answers an error rather than hold its thread.
// Thread-safety: runs on a request thread; takes no lock of its own (the
// keytab routine serialises its own runs).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "CmdExec.h"
#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "VESKAgentRMErrors.h"
#include "console_polling.h"
#include "ms_actions.h"
#include "qv_os.h"
#include "rmf/RMExceptions.h"
#include "rmf/RMResponses.h"
#include "veskkrb5.h"

namespace {

constexpr const char* kPrepdomnode = "/usr/bin/prepdomnode";

// The command's path under QV_ROOT.
std::string prepdomnodePath() {
  const char* root = getenv("QV_ROOT");
  std::string p = root ? root : "";
  while (!p.empty() && p.back() == '/') p.pop_back();
  return p + kPrepdomnode;
}

void acceptKey(tessel_rmf2v::RMActionResponse* response, qv_structured_data* input) {
  if (VESK_TRACE_INFO())
    pTrace->recordf(1, "ManagementServerRccp::invokeClassAction(%s) called", "AcceptKRB5Key");
  cu_error_t* err = nullptr;
  int rc = updatekeytab(&err, input);
  if (err == nullptr && rc != 0)
    err = pkg_error(tessel_rmf::RM_EINVALIDACTIONID, kMsgKeytabNullError, "invokeClassAction", nullptr);
  if (err != nullptr) {
    response->addError(MSA_AcceptKRB5Key, err);
    cu_rel_error(err);
  }
}

void prepdomnode(tessel_rmf2v::RMActionResponse* response, qv_structured_data* input, CmdExec& runner) {
  if (VESK_TRACE_INFO())
    pTrace->recordf(1, "ManagementServerRccp::invokeClassAction(%s) called", "DoPrepdomnode");
  if (input == nullptr || input->element_count != 1) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(
          0, "In ManagementServerRccp::invokeClassAction(%s) prepdomnode not invoked, missing NodeName",
          "DoPrepdomnode");
    cu_error_t* err = pkg_error(98310, kMsgBadActionInput, "invokeClassAction", nullptr, "DoPrepdomnode");
    response->addError(MSA_DoPrepdomnode, err);
    cu_rel_error(err);
    return;
  }
  // The node name reaches the command as its one argument: it must be a
  // non-empty text that does not begin with '-' (the command would read it
  // as an option).
  const qv_sd_element_t& e = input->elements[0];
  if (e.data_type != QV_CHAR_PTR || e.value.ptr_char == nullptr || e.value.ptr_char[0] == '\0' ||
      e.value.ptr_char[0] == '-') {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(
          0,
          "In ManagementServerRccp::invokeClassAction(%s) prepdomnode not invoked, NodeName is not "
          "a node name",
          "DoPrepdomnode");
    cu_error_t* err = pkg_error(98310, kMsgBadActionData, "invokeClassAction", nullptr, 0, "DoPrepdomnode");
    response->addError(MSA_DoPrepdomnode, err);
    cu_rel_error(err);
    return;
  }
  std::string nodeName = e.value.ptr_char;
  std::string command = prepdomnodePath();
  char* argv[] = {command.data(), nodeName.data(), nullptr};
  char* out = nullptr;
  char* errText = nullptr;
  const int64_t runMs =
      ms_actions::prepdomnodeRunMillis(ms_actions::prepdomnodeSeconds(getenv("QV_PREPDOMNODE_TIMEOUT")),
                                       response->deadline(), qv_os::env()->nowMicros());
  const int seconds = static_cast<int>((runMs + 999) / 1000);
  runner.setDeadline(std::chrono::milliseconds(runMs));
  int status = runner.Execute(command.data(), argv, 1, &out, &errText);
  free(out);
  free(errText);
  if (VESK_TRACE_INFO())
    pTrace->recordf(1, "Return code from prepdomnode %s is %d", nodeName.c_str(), status);
  if (runner.timedOut()) {
    // the runner has killed the command's process group and reaped it
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "In ManagementServerRccp::invokeClassAction(%s) prepdomnode stopped after %d s.",
                      "DoPrepdomnode", seconds);
    cu_error_t* err = pkg_error(25, kMsgPrepdomnodeTimedOut, "invokeClassAction", nullptr, seconds);
    response->addError(MSA_DoPrepdomnode, err);
    cu_rel_error(err);
  } else if (status != 0) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "In ManagementServerRccp::invokeClassAction(%s) prepdomnode resulted in error.",
                      "DoPrepdomnode");
    cu_error_t* err = pkg_error(25, kMsgPrepdomnodeFailed, "invokeClassAction", nullptr, status);
    response->addError(MSA_DoPrepdomnode, err);
    cu_rel_error(err);
  }
}

}  // namespace

int ms_actions::prepdomnodeSeconds(const char* text) {
  constexpr int kDefault = 90;
  if (text == nullptr || *text == '\0') return kDefault;
  char* end = nullptr;
  const long v = strtol(text, &end, 10);
  return (*end == '\0' && v >= 1 && v <= 3600) ? static_cast<int>(v) : kDefault;
}

int64_t ms_actions::prepdomnodeRunMillis(int limitS, int64_t requestDeadlineUs, int64_t nowUs) {
  int64_t ms = static_cast<int64_t>(limitS) * 1000;
  if (requestDeadlineUs > 0) ms = std::min(ms, (requestDeadlineUs - nowUs) / 1000);
  return std::max<int64_t>(ms, 1);
}

void ManagementServerRccp::invokeClassAction(tessel_rmf2v::RMActionResponse* response, int actionId,
                                             qv_structured_data* input) {
  CmdExec runner;
  switch (actionId) {
    case MSA_RefreshNodeInfo:
      ms_actions::refreshNodeInfo(*this, response, input);
      break;
    case MSA_SetRTASPollingInterval:
      polling()._SetRTASPollingInterval_Action(response, input);
      break;
    case MSA_AcceptKRB5Key:
      acceptKey(response, input);
      break;
    case MSA_DoPrepdomnode:
      prepdomnode(response, input, runner);
      break;
    default: {
      cu_error_t* err = pkg_common_error(tessel_rmf::RM_EINVALIDACTIONID, "invokeClassAction", nullptr);
      response->addError(actionId, err);
      cu_rel_error(err);
    }
  }
  response->done();
}
