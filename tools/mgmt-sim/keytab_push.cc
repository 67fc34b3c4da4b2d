// mgmt-sim push-keytab: encryption for the node's key and the action call.
// OpenSSL stands in for the management server's security service here (a
// test tool, not the node's code).
#include "keytab_push.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "cu.h"
#include "lv.h"
#include "qv_values.h"

namespace mgmtsim {

// Builds an encrypted message for a node's RSA key, looks up the record of a node by any of its
// names, and delivers a message through a class action. The functions share no state: a caller
// finds the record, passes its public key to encryptForNode() and gives the result to
// sendKeytab(). Failures are told by an empty string, a null pointer or a non-zero code, with the
// text in *why except for the lookup. Padding is off in OpenSSL because the block layout is built
// here by hand.
std::string encryptForNode(const std::string& spkiDer, const std::string& plain, std::string* why) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(spkiDer.data());
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(d2i_PUBKEY(nullptr, &p, (long)spkiDer.size()),
                                                          &EVP_PKEY_free);
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    *why = "the node's public key is not an RSA key";
    return "";
  }
  const size_t k = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                  &EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) <= 0) {
    *why = "RSA encryption is not available";
    return "";
  }
  std::string msg(1, '\x01');
  const uint32_t len = static_cast<uint32_t>(plain.size());
  // Most significant byte first: 300 bytes of plain give 00 00 01 2c.
  for (int shift = 24; shift >= 0; shift -= 8) msg.push_back(static_cast<char>(len >> shift));
  const size_t payload = k - 2;
  // Rounds up, and empty input still gets one block. With a 2048-bit key, k is 256 and payload
  // 254, so 300 bytes need 2 blocks and the message is 1 + 4 + 512 = 517 bytes.
  const size_t blocks = plain.empty() ? 1 : (plain.size() + payload - 1) / payload;
  std::string block(k, '\0'), out(k, '\0');
  for (size_t b = 0; b < blocks; ++b) {
    // Cleared each time, so a short last block does not carry the tail of the one before.
    std::fill(block.begin(), block.end(), '\0');
    const size_t off = b * payload;
    // Writing starts at index 1: the zero byte in front keeps the block's value below the modulus,
    // which unpadded RSA requires. In the 300-byte example the second block holds 46 bytes, then
    // zeros up to the final 0xFF.
    if (off < plain.size()) block.replace(1, std::min(payload, plain.size() - off), plain, off, payload);
    block.resize(k);
    block[k - 1] = '\xff';
    size_t outLen = k;
    if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &outLen,
                         reinterpret_cast<const unsigned char*>(block.data()), k) <= 0 ||
        outLen != k) {
      *why = "RSA encryption failed";
      return "";
    }
    msg += out;
  }
  return msg;
}

// The comparison is exact, so an ID needs all 16 lower-case digits: 0x1f matches only as
// 0x000000000000001f. The first matching record wins, and the pointer is valid only while the
// vector is left unchanged.
const NodeRecord* findNode(const std::vector<NodeRecord>& nodes, const std::string& node) {
  char id[32];
  for (const NodeRecord& r : nodes) {
    snprintf(id, sizeof id, "0x%016llx", static_cast<unsigned long long>(r.node_id));
    if (node == id || node == r.hostname) return &r;
    for (const auto* list : {&r.primary_names, &r.connectivity_names})
      for (const std::string& n : *list)
        if (node == n) return &r;
  }
  return nullptr;
}

int sendKeytab(const std::string& address, const std::string& message, std::string* why) {
  qv_contact_t contact;
  contact.type = QV_CONTACT_IP;
  contact.point.ip.name = const_cast<char*>(address.c_str());
  contact.point.ip.port = 0;
  lv_sess_hndl_t s{};
  if (lv_start_session(&contact, 1, LV_SESSION_OPTS_LOCAL_SCOPE, &s) != 0) {
    cu_error_t* e = nullptr;
    char* text = nullptr;
    cu_get_error(&e);
    cu_get_errmsg(e, &text);
    *why = "no session to " + address + ": " + (text ? text : "");
    // Released only after *why has its own copy of the text.
    cu_rel_errmsg(text);
    cu_rel_error(e);
    return 1;
  }
  qv_binary* bin = qv_binary_new(reinterpret_cast<const unsigned char*>(message.data()),
                                 static_cast<uint32_t>(message.size()));
  sdArray10 sd{};
  sd.element_count = 1;
  sd.elements[0].data_type = QV_BINARY_PTR;
  sd.elements[0].value.ptr_binary = bin;
  lv_class_action_rsp_2_t* rsp = nullptr;
  uint32_t count = 0;
  int rc = lv_invoke_class_action_bp(s, &rsp, &count, "ZARN.ManagementServer", "AcceptKRB5Key", nullptr, 0,
                                     reinterpret_cast<const qv_structured_data_t*>(&sd));
  // sd points to bin, so it is freed only once the call has returned.
  free(bin);
  // The order matters: rsp[0] is read only after the call succeeded and a response is known to
  // exist. The two later cases arrive with rc 0 and must set it to 1.
  if (rc != 0) {
    *why = "the action could not be invoked (" + std::to_string(rc) + ")";
  } else if (count == 0 || rsp == nullptr) {
    *why = "the node gave no answer";
    rc = 1;
  } else if (rsp[0].lv_error.lv_errnum != 0) {
    *why = rsp[0].lv_error.lv_error_msg ? rsp[0].lv_error.lv_error_msg : "the node refused the keytab";
    rc = 1;
  }
  // Comes after the error text was copied into *why, since that text belongs to the response.
  lv_free_response(rsp);
  lv_end_session(s);
  return rc;
}

}  // namespace mgmtsim
