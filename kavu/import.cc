// Recognition of DER key material and import of RSA keys (PKCS #1,
// PKCS #8, SubjectPublicKeyInfo). Pure functions of their arguments.
#include <cstring>

#include "internal.h"
#include "kavu_key.h"

namespace {

// Object identifier contents.
const uint8_t kOidRsa[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
const uint8_t kOidDsa[] = {0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x01};
const uint8_t kOidDh[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x03, 0x01};

// Pairs a KAVU_MAT_* code with the asn1_scan pattern that earns it; the n in a pattern's [n&] is
// the index in the caller's items array.
struct Form {
  int32_t code;
  const char* pattern;
};

// Tried in order; the first match wins.
const Form kForms[] = {
    {KAVU_MAT_RSA_PRIVATE, "30(020100 02[0&]02[1&]02[2&]02[3&]02[4&]02[5&]02[6&]02[7&])"},
    {KAVU_MAT_RSA_PRIVATE,
     "30(02010030(06092A864886F70D010101 0500)04(30(020100 02[0&]02[1&]02[2&]02[3&]02[4&]02[5&]02[6&]"
     "02[7&]))A0?:)"},
    {KAVU_MAT_RSA_PUBLIC, "30(30(06092A864886F70D010101 0500)03(0030(02[0&]02[1&])))"},
    {KAVU_MAT_DSA_PRIVATE, "30(020100 30(06072A8648CE380401 30(02[0&]02[1&]02[2&])) 04(02[3&]) A0?:)"},
    {KAVU_MAT_DSA_PUBLIC, "30(30(06072A8648CE380401 30(02[0&]02[1&]02[2&])) 03(00 02[3&]))"},
    {KAVU_MAT_DSA_PARAMS, "30(06072A8648CE380401 30(02[0&]02[1&]02[2&]))"},
    {KAVU_MAT_DH_PRIVATE, "30(020100 30(06092A864886F70D010301 30(02[0&]02[1&]02?:)) 04(02[2&]) A0?:)"},
    {KAVU_MAT_DH_PUBLIC, "30(30(06092A864886F70D010301 30(02[0&]02[1&]02?:)) 03(00 02[2&]))"},
    {KAVU_MAT_DH_PARAMS, "30(06092A864886F70D010301 30(02[0&]02[1&]02?:))"},
};

// Slot 0 is the version and slots 1 to 8 are the key's components. The version is captured rather
// than spelled 020100 as in kForms, so another version can be reported as KAVU_ERR_VERSION instead
// of a plain mismatch.
const char kRsaPrivateKey[] = "30(02[0]02[1]02[2]02[3]02[4]02[5]02[6]02[7]02[8])";
// Slots are not in encoding order: 4 is the version, 0 the identifier, 1 its parameters (one
// element of any tag must be there), 2 the OCTET STRING contents and 3 the optional A0 element.
const char kPkcs8[] = "30(02[4]30(06[0]X[1+])04[2]A0?[3])";
// The literal 00 demands a BIT STRING with no unused bits; slot 2 then begins at the key's own
// encoding.
const char kSpki[] = "30(30(06[0]X[1+])03(00*[2]))";
const char kRsaPublicKey[] = "30(02[0]02[1])";

// Accepts zero of any width, so contents 00 and 00 00 both pass.
bool isZeroInteger(const Kavu_asn1elem& e) {
  if (e.len < 1) return false;  // an INTEGER has at least one content byte
  for (int32_t i = 0; i < e.len; ++i)
    if (e.value[i] != 0) return false;
  return true;
}

// The length is compared first, so memcmp never reads past a shorter element; an absent one (len
// -1) turns into a huge size_t and cannot match.
bool oidIs(const Kavu_asn1elem& e, const uint8_t* oid, size_t len) {
  return static_cast<size_t>(e.len) == len && std::memcmp(e.value, oid, len) == 0;
}

Kavu_item item(const Kavu_asn1elem& e) { return Kavu_item{e.value, e.len}; }

// Imports a bare RSAPrivateKey of version 0 from data[0..len).
int32_t importRsaPrivateKey(void** key, void* ctx, const uint8_t* data, int32_t len) {
  Kavu_asn1elem el[9] = {};
  int32_t rc = asn1_scan(kRsaPrivateKey, data, len, el, nullptr);
  if (rc < 0) return rc;
  if (!isZeroInteger(el[0])) return KAVU_ERR_VERSION;
  Kavu_item comps[8];
  // Shifts past the version: comps[0] is el[1], the modulus, and comps[7] is el[8].
  for (int i = 0; i < 8; ++i) comps[i] = item(el[i + 1]);
  return rsa_buildPrivate(key, ctx, comps);
}

// DSA and Diffie-Hellman keys are recognised by Kavu_key_decodeMaterial but
// not made by this build; like any other identifier they are unsupported.
int32_t unsupportedAlgorithm(const Kavu_asn1elem& oid) {
  (void)(oidIs(oid, kOidDsa, sizeof(kOidDsa)) || oidIs(oid, kOidDh, sizeof(kOidDh)));
  return KAVU_ERR_ALGORITHM;
}

}  // namespace

int32_t Kavu_key_decodeMaterial(const uint8_t* der, int32_t length, Kavu_item* items) {
  if (items == nullptr) return KAVU_ERR_MATERIAL;
  // Cleared before der is checked, so every later failure leaves null items.
  for (int i = 0; i < KAVU_MAT_ITEMS; ++i) items[i] = Kavu_item{nullptr, 0};
  if (der == nullptr) return KAVU_ERR_MATERIAL;
  for (const Form& f : kForms) {
    // Fresh for each form, because a failed scan may leave captures behind; only a full match
    // reaches items.
    Kavu_item tmp[KAVU_MAT_ITEMS] = {};
    if (asn1_scan(f.pattern, der, length, nullptr, tmp) >= 0) {
      std::memcpy(items, tmp, sizeof(tmp));
      return f.code;
    }
  }
  return KAVU_ERR_MATERIAL;
}

int32_t Kavu_importKey(void** key, void* context, int32_t kind, const uint8_t* der, int32_t length) {
  if (key == nullptr || der == nullptr) return KAVU_ERR_ARG;
  // A null context has type 0 and is refused here too.
  if (Kavu_typeOf(context) != KAVU_T_SWCONTEXT) return KAVU_ERR_ARG;
  switch (kind) {
    case KAVU_IMPORT_RSA_PKCS1:
      return importRsaPrivateKey(key, context, der, length);
    case KAVU_IMPORT_PKCS8: {
      Kavu_asn1elem el[5] = {};
      int32_t rc = asn1_scan(kPkcs8, der, length, el, nullptr);
      if (rc < 0) return rc;
      if (!isZeroInteger(el[4])) return KAVU_ERR_VERSION;
      // The OCTET STRING holds a complete RSAPrivateKey with its own version, which is checked
      // again inside.
      if (oidIs(el[0], kOidRsa, sizeof(kOidRsa)))
        return importRsaPrivateKey(key, context, el[2].value, el[2].len);
      return unsupportedAlgorithm(el[0]);
    }
    case KAVU_IMPORT_SPKI: {
      Kavu_asn1elem el[3] = {};
      int32_t rc = asn1_scan(kSpki, der, length, el, nullptr);
      if (rc < 0) return rc;
      if (!oidIs(el[0], kOidRsa, sizeof(kOidRsa))) return unsupportedAlgorithm(el[0]);
      Kavu_asn1elem pub[2] = {};
      rc = asn1_scan(kRsaPublicKey, el[2].value, el[2].len, pub, nullptr);
      if (rc < 0) return rc;
      // Both items point into der, so it must stay valid through the build call.
      Kavu_item n = item(pub[0]), e = item(pub[1]);
      return rsa_buildPublic(key, context, &n, &e);
    }
    default:
      return KAVU_ERR_ARG;
  }
}
