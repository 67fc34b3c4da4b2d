// The console actions of "ZARN.NodeAuthenticate": setACL (grant a node,
// answer the console's key signed with the shared key), clearACL (withdraw
// a grant) and setupMMPeerDomain. Every request comes from the network:
// each element is checked for presence and type before it is read, and the
// digest must verify with the shared key.
// Thread-safety: see node_auth.h.
#include <string>
#include <vector>

#include "answers.h"
#include "console_request.h"
#include "lv.h"
#include "node_auth.h"
#include "sim_trace.h"

namespace mgmtsim {

using tessel_rmf2v::RMActionResponse;

namespace {

// Serves three console requests along one path: decode the input, verify its digest with the
// shared key, act on the console state through _console, then answer. A step that fails logs the
// reason, sends one error answer and returns, so later steps may rely on the earlier ones. Answers
// with data go through answerData, which adds each value and then calls done() once; the vector
// still owns the values while they are added.
void answerData(RMActionResponse* response, const std::vector<qv::SdPtr>& data) {
  for (const auto& sd : data) response->addResult(sd.get());
  response->done();
}

}  // namespace

void NodeAuthRccp::setAcl(RMActionResponse* response, int actionId, const ActionFault& fault,
                          const qv_structured_data* input) {
  std::string why;
  GrantRecord rec;
  if (!decodeSetAcl(input, &rec, &why)) {
    SIM_ERR("setACL refused: %s", why.c_str());
    answerError(response, actionId, TOLV_EBADARG, "setACL: " + why);
    return;
  }
  if (!consoleDigestVerifies(input, kSetAclSigned, _cfg.shared_key)) {
    SIM_ERR("setACL refused: the digest does not verify");
    answerError(response, actionId, TOLV_EAUTHFAIL1, "setACL: the request's digest does not verify");
    return;
  }
  std::vector<qv::SdPtr> answer;
  // The answer is made before the grant is stored, so a failure to make its digest is reported
  // without leaving a grant behind.
  if (!setAclAnswer(_cfg, fault, _serverKey, &answer, &why)) {
    SIM_ERR("setACL: %s", why.c_str());
    answerError(response, actionId, TOLV_EINTERNAL, "setACL: " + why);
    return;
  }
  // The detailed reason goes only to the log; the requester gets a general text.
  if (!_console->grant(rec, &why)) {
    SIM_ERR("setACL: grant not stored: %s", why.c_str());
    answerError(response, actionId, TOLV_EINTERNAL, "setACL: the grant cannot be stored");
    return;
  }
  SIM_INFO("setACL: granted %zu-character host name", rec.hostname.size());
  answerData(response, answer);
}

void NodeAuthRccp::clearAcl(RMActionResponse* response, int actionId, const ActionFault& fault,
                            const qv_structured_data* input) {
  std::string why, hostname;
  if (!decodeClearAcl(input, &hostname, &why)) {
    SIM_ERR("clearACL refused: %s", why.c_str());
    answerError(response, actionId, TOLV_EBADARG, "clearACL: " + why);
    return;
  }
  if (!consoleDigestVerifies(input, kClearAclSigned, _cfg.shared_key)) {
    SIM_ERR("clearACL refused: the digest does not verify");
    answerError(response, actionId, TOLV_EAUTHFAIL1, "clearACL: the request's digest does not verify");
    return;
  }
  bool removed = false;
  // A missing grant is not an error: revoke then succeeds with removed still false, only the log
  // line differs, and the requester gets the same answer.
  if (!_console->revoke(hostname, &removed, &why)) {
    SIM_ERR("clearACL: %s", why.c_str());
    answerError(response, actionId, TOLV_EINTERNAL, "clearACL: the grant cannot be removed");
    return;
  }
  SIM_INFO("clearACL: %s", removed ? "grant removed" : "no such grant");
  // Whichever shape is configured, the data sent is one result of 0. A default ActionFault is
  // passed so that the shape is not applied to that value as well.
  if (fault.answer != AnswerShape::Normal) {
    // a console that answers data where none is due
    answerData(response, peerDomainAnswer(0, ActionFault{}));
    return;
  }
  response->done();
}

void NodeAuthRccp::peerDomain(RMActionResponse* response, int actionId, const ActionFault& fault,
                              const qv_structured_data* input) {
  std::string why;
  PeerDomainRequest req;
  if (!decodePeerDomainRequest(input, &req, &why)) {
    SIM_ERR("setupMMPeerDomain refused: %s", why.c_str());
    answerError(response, actionId, TOLV_EBADARG, "setupMMPeerDomain: " + why);
    return;
  }
  // This answer is a single integer without a digest, so bad_digest acts on the request instead:
  // one that verifies is refused as if it did not. Input that cannot be decoded has already been
  // answered with TOLV_EBADARG by then.
  if (!consoleDigestVerifies(input, kPeerDomainSigned, _cfg.shared_key) || fault.bad_digest) {
    SIM_ERR("setupMMPeerDomain refused: the digest does not verify");
    answerError(response, actionId, TOLV_EAUTHFAIL1,
                "setupMMPeerDomain: the request's digest does not verify");
    return;
  }
  // The request is recorded whatever result is configured, so a non-zero peer_domain_result still
  // leaves it stored.
  if (!_console->peerDomainAsked(req.node_id, req.mtms, &why)) {
    SIM_ERR("setupMMPeerDomain: %s", why.c_str());
    answerError(response, actionId, TOLV_EINTERNAL, "setupMMPeerDomain: the request cannot be stored");
    return;
  }
  SIM_INFO("setupMMPeerDomain: node 0x%016llx, answering %d", static_cast<unsigned long long>(req.node_id),
           _cfg.peer_domain_result);
  answerData(response, peerDomainAnswer(_cfg.peer_domain_result, fault));
}

}  // namespace mgmtsim
