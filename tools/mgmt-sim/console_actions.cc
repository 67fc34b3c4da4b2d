// The console actions of "ZARN.NodeAuthenticate": setACL (grant a node,
// answer the console's key signed with the shared key), clearACL (withdraw
// a grant) and setupMMPeerDomain. Every request comes from the network:
// each element is checked for presence and type before it is read, and the
// digest must verify with the shared key.
// Thread-safety: see node_auth.h.
#include <string>
#include <vector>

#include "SDSigning.h"
#include "answers.h"
#include "lv.h"
#include "node_auth.h"
#include "sim_trace.h"

namespace mgmtsim {

using tessel_rmf2v::RMActionResponse;

namespace {

bool typed(const qv_structured_data* sd, uint32_t i, qv_data_type_t t) {
  return sd != nullptr && i < sd->element_count && sd->elements[i].data_type == t &&
         (t < QV_CHAR_PTR || sd->elements[i].value.ptr_char != nullptr);
}

std::string text(const qv_structured_data* sd, uint32_t i) { return sd->elements[i].value.ptr_char; }

std::vector<std::string> names(const qv_structured_data* sd, uint32_t i) {
  std::vector<std::string> out;
  const qv_array_t* a = sd->elements[i].value.ptr_array;
  for (uint32_t k = 0; a != nullptr && k < a->element_count; ++k)
    out.emplace_back(a->elements[k].ptr_char ? a->elements[k].ptr_char : "");
  return out;
}

// Checks the shape: element 0 a digest, then the types of want from 1 on;
// count must be one of counts. false with *why naming the element.
bool shape(const qv_structured_data* sd, const std::vector<uint32_t>& counts,
           const std::vector<qv_data_type_t>& want, std::string* why) {
  bool countOk = false;
  for (uint32_t c : counts) countOk = countOk || (sd != nullptr && sd->element_count == c);
  if (!countOk) {
    *why = "wrong number of elements (" + std::to_string(sd ? sd->element_count : 0) + ")";
    return false;
  }
  if (!typed(sd, 0, QV_BINARY_PTR)) {
    *why = "element 0 (MessageDigest) must be QV_BINARY_PTR";
    return false;
  }
  for (uint32_t i = 0; i < want.size() && i + 1 < sd->element_count; ++i)
    if (!typed(sd, i + 1, want[i])) {
      *why = "element " + std::to_string(i + 1) + " has the wrong type";
      return false;
    }
  return true;
}

// The digest in element 0 over elements 1..count under the shared key.
bool digestVerifies(const qv_structured_data* sd, int count, const std::string& key) {
  if (key.empty()) return false;
  std::string k = key;
  sec_buffer_s kb{static_cast<int32_t>(k.size()), k.data()};
  sec_buffer_s d{0, nullptr};
  VESK_COMMON::binary2sec(sd->elements[0].value.ptr_binary, &d);
  return VESK_COMMON::verifySD(&sd->elements[1], count, &kb, &d) == 0;
}

void answerData(RMActionResponse* response, const std::vector<qv::SdPtr>& data) {
  for (const auto& sd : data) response->addResult(sd.get());
  response->done();
}

}  // namespace

void NodeAuthRccp::setAcl(RMActionResponse* response, int actionId, const ActionFault& fault,
                          const qv_structured_data* input) {
  std::string why;
  if (!shape(input, {5, 7},
             {QV_CHAR_PTR, QV_CHAR_PTR, QV_BINARY_PTR, QV_CHAR_PTR, QV_CHAR_PTR_ARRAY, QV_CHAR_PTR_ARRAY},
             &why)) {
    SIM_ERR("setACL refused: %s", why.c_str());
    answerError(response, actionId, TOLV_EBADARG, "setACL: " + why);
    return;
  }
  if (!digestVerifies(input, 4, _cfg.shared_key)) {
    SIM_ERR("setACL refused: the digest does not verify");
    answerError(response, actionId, TOLV_EAUTHFAIL1, "setACL: the request's digest does not verify");
    return;
  }
  GrantRecord rec;
  rec.lpar = text(input, 1);
  rec.mtms = text(input, 2);
  const qv_binary* pk = input->elements[3].value.ptr_binary;
  rec.public_key.assign(reinterpret_cast<const char*>(pk->data), pk->length);
  rec.hostname = text(input, 4);
  if (input->element_count == 7) {
    rec.primary_names = names(input, 5);
    rec.connectivity_names = names(input, 6);
  }
  std::vector<qv::SdPtr> answer;
  if (!setAclAnswer(_cfg, fault, _serverKey, &answer, &why)) {
    SIM_ERR("setACL: %s", why.c_str());
    answerError(response, actionId, TOLV_EINTERNAL, "setACL: " + why);
    return;
  }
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
  std::string why;
  if (!shape(input, {4, 6}, {QV_CHAR_PTR, QV_CHAR_PTR, QV_CHAR_PTR, QV_CHAR_PTR_ARRAY, QV_CHAR_PTR_ARRAY},
             &why)) {
    SIM_ERR("clearACL refused: %s", why.c_str());
    answerError(response, actionId, TOLV_EBADARG, "clearACL: " + why);
    return;
  }
  if (!digestVerifies(input, 3, _cfg.shared_key)) {
    SIM_ERR("clearACL refused: the digest does not verify");
    answerError(response, actionId, TOLV_EAUTHFAIL1, "clearACL: the request's digest does not verify");
    return;
  }
  bool removed = false;
  if (!_console->revoke(text(input, 3), &removed, &why)) {
    SIM_ERR("clearACL: %s", why.c_str());
    answerError(response, actionId, TOLV_EINTERNAL, "clearACL: the grant cannot be removed");
    return;
  }
  SIM_INFO("clearACL: %s", removed ? "grant removed" : "no such grant");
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
  if (!shape(input, {3}, {QV_CHAR_PTR, QV_UINT64}, &why)) {
    SIM_ERR("setupMMPeerDomain refused: %s", why.c_str());
    answerError(response, actionId, TOLV_EBADARG, "setupMMPeerDomain: " + why);
    return;
  }
  if (!digestVerifies(input, 2, _cfg.shared_key) || fault.bad_digest) {
    SIM_ERR("setupMMPeerDomain refused: the digest does not verify");
    answerError(response, actionId, TOLV_EAUTHFAIL1,
                "setupMMPeerDomain: the request's digest does not verify");
    return;
  }
  const uint64_t node = input->elements[2].value.val_uint64;
  if (!_console->peerDomainAsked(node, text(input, 1), &why)) {
    SIM_ERR("setupMMPeerDomain: %s", why.c_str());
    answerError(response, actionId, TOLV_EINTERNAL, "setupMMPeerDomain: the request cannot be stored");
    return;
  }
  SIM_INFO("setupMMPeerDomain: node 0x%016llx, answering %d", static_cast<unsigned long long>(node),
           _cfg.peer_domain_result);
  answerData(response, peerDomainAnswer(_cfg.peer_domain_result, fault));
}

}  // namespace mgmtsim
