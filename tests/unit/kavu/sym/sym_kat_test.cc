// Published AES and DES vectors, run through every implementation, both
// directions, in place and split into two chained calls.
#include <gtest/gtest.h>

#include <functional>

#include "kat_reader.h"
#include "kavu_obj.h"
#include "kavu_sym.h"

namespace {

// One cipher call: (direction, iv, in, out, len) -> result.
using Cipher = std::function<int32_t(int32_t, uint8_t*, const uint8_t*, uint8_t*, int32_t)>;

// Checks one record with `run`, whose block is `block` bytes.
void checkRecord(const KatRecord& r, const Cipher& run, int32_t block) {
  const auto pt = r.bytes("pt"), ct = r.bytes("ct"), iv0 = r.bytes("iv");
  const bool cbc = r.text("mode") == "CBC";
  // Everything below uses one length for both texts. A failed ASSERT returns from this function
  // only, so the caller still goes on to dispose its key.
  ASSERT_EQ(pt.size(), ct.size());
  const int32_t n = int32_t(pt.size());
  for (int32_t dir : {KAVU_ENCRYPT, KAVU_DECRYPT}) {
    SCOPED_TRACE(dir == KAVU_ENCRYPT ? "encrypt" : "decrypt");
    const auto& src = dir == KAVU_ENCRYPT ? pt : ct;
    const auto& want = dir == KAVU_ENCRYPT ? ct : pt;
    std::vector<uint8_t> iv = iv0, out(n);
    // A null iv selects the mode without chaining. The call returns the block size on success, not
    // the number of bytes written.
    ASSERT_EQ(run(dir, cbc ? iv.data() : nullptr, src.data(), out.data(), n), block);
    EXPECT_EQ(toHex(out), toHex(want));
    if (cbc) {
      // In CBC the next chaining value is the last ciphertext block, whichever the direction, so
      // both directions are compared with the tail of ct. A CBC record must therefore hold at
      // least one block.
      EXPECT_EQ(toHex(iv), toHex(ct.data() + n - block, block)) << "iv not brought forward";
    }

    std::vector<uint8_t> inplace = src;
    // The first run moved iv along the chain, so each further run has to start from iv0 again.
    iv = iv0;
    ASSERT_EQ(run(dir, cbc ? iv.data() : nullptr, inplace.data(), inplace.data(), n), block);
    EXPECT_EQ(toHex(inplace), toHex(want)) << "in place";

    if (cbc && n >= 2 * block) {
      // Two calls over the halves continue one chain.
      const int32_t half = (n / block / 2) * block;
      // The split falls on a block boundary: with 48 bytes and blocks of 16, half is 48 / 16 / 2 =
      // 1 block, and the second call takes the other 32 bytes.
      iv = iv0;
      std::vector<uint8_t> split(n);
      ASSERT_EQ(run(dir, iv.data(), src.data(), split.data(), half), block);
      ASSERT_EQ(run(dir, iv.data(), src.data() + half, split.data() + half, n - half), block);
      EXPECT_EQ(toHex(split), toHex(want)) << "split";
      // out null writes nothing but still moves the chain.
      iv = iv0;
      ASSERT_EQ(run(dir, iv.data(), src.data(), nullptr, half), block);
      ASSERT_EQ(run(dir, iv.data(), src.data() + half, split.data() + half, n - half), block);
      // Only the second half is compared, as the first call had nowhere to write. It comes out
      // right only if that call left the proper chaining value in iv.
      EXPECT_EQ(toHex(split.data() + half, n - half), toHex(want.data() + half, n - half)) << "out null";
    }
  }
}

TEST(AesKnownAnswers, EveryImplementation) {
  const auto records = readKatFile("kavu/aes_kat.txt");
  ASSERT_FALSE(records.empty());
  // The portable code and the automatic choice run everywhere. The other two are added only when
  // the processor reports support, so a machine without them still passes.
  std::vector<int32_t> impls = {KAVU_AES_PORTABLE, KAVU_AES_AUTO};
  if (Kavu_aesHaveNI()) impls.push_back(KAVU_AES_NI);
  if (Kavu_aesHaveVaes()) impls.push_back(KAVU_AES_VAES);
  for (const auto& r : records) {
    SCOPED_TRACE("record at line " + std::to_string(r.line));
    const auto key = r.bytes("key");
    void* k = nullptr;
    ASSERT_EQ(Kavu_aesKey(&k, nullptr, 0, key.data(), int32_t(key.size()), 16), 0);
    for (int32_t impl : impls) {
      SCOPED_TRACE("implementation " + std::to_string(impl));
      // The lambda captures impl and k by reference, which holds because checkRecord finishes with
      // it before either changes.
      checkRecord(
          r,
          [&](int32_t d, uint8_t* iv, const uint8_t* in, uint8_t* out, int32_t len) {
            return Kavu_aesWith(impl, k, d, iv, in, out, len);
          },
          16);
    }
    Kavu_dispose(&k);
    // Dispose takes the address of the handle and must clear it.
    EXPECT_EQ(k, nullptr);
  }
}

TEST(DesKnownAnswers, SingleAndTriple) {
  const auto records = readKatFile("kavu/des_kat.txt");
  ASSERT_FALSE(records.empty());
  for (const auto& r : records) {
    SCOPED_TRACE("record at line " + std::to_string(r.line));
    const auto key = r.bytes("key");
    void* k = nullptr;
    // The key length in the record, 8, 16 or 24 bytes, decides between single, two-key and
    // three-key DES, so one loop serves them all.
    ASSERT_EQ(Kavu_desKey(&k, nullptr, 0, key.data(), int32_t(key.size())), 0);
    checkRecord(
        r,
        [&](int32_t d, uint8_t* iv, const uint8_t* in, uint8_t* out, int32_t len) {
          return Kavu_des(k, d, iv, in, out, len);
        },
        8);
    Kavu_dispose(&k);
  }
}

}  // namespace
