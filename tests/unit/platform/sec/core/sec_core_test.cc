// Security library stand-in: node key pair and tokens, trusted-host list
// (restart, hostile names, atomicity), keyed digest.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qv_os_fault.h"
#include "qv_wait.h"
#include "sec.h"

namespace fs = std::filesystem;

namespace {

// A fresh QV_ROOT inside a fresh parent folder, so that writes outside the
// root can be seen.
class SecCore : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/qv-sec-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    parent = tmpl;
    root = parent + "/root";
    fs::create_directory(root);
    ::setenv("QV_ROOT", root.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("QV_ROOT");
    fs::remove_all(parent);
  }
  // Where the tests expect the library to keep its state below QV_ROOT. The library makes this
  // folder itself; SetUp creates no more than the root.
  std::string secDir() const { return root + "/var/qv/IW/sec"; }

  // Every path below the parent folder.
  std::vector<std::string> allPaths() const {
    // Directory iteration has no fixed order, so the list is sorted to let two snapshots be
    // compared with ==.
    std::vector<std::string> v;
    for (const auto& e : fs::recursive_directory_iterator(parent)) v.push_back(e.path().string());
    std::sort(v.begin(), v.end());
    return v;
  }

  std::string parent, root;
};

// Copies the bytes so they can be compared after the buffer is released; an empty buffer gives an
// empty vector.
std::vector<unsigned char> bytesOf(const sec_buffer_s& b) {
  auto* p = static_cast<unsigned char*>(b.value);
  return std::vector<unsigned char>(p, p + b.length);
}

TEST_F(SecCore, NodeKeyPairIsMadeOnceWithOwnerOnlyPermissions) {
  sec_buffer_s pub{0, nullptr}, prv{0, nullptr};
  ASSERT_EQ(sec_get_localhost_token(SEC_TOKEN_PUBLIC, &pub), SEC_S_OK);
  ASSERT_EQ(sec_get_localhost_token(SEC_TOKEN_PRIVATE, &prv), SEC_S_OK);

  struct stat st;
  ASSERT_EQ(::stat(secDir().c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and keeps the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((secDir() + "/node.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Private token: version 1, kind 0x2002, then PKCS#8 DER of an RSA-1024 key.
  ASSERT_GT(prv.length, SEC_TOKEN_HEADER_LEN);
  auto t = bytesOf(prv);
  EXPECT_EQ(std::vector<unsigned char>(t.begin(), t.begin() + 8),
            (std::vector<unsigned char>{0, 0, 0, 1, 0, 0, 0x20, 0x02}));
  // d2i functions move the pointer they are given past what they parsed, so a separate pointer is
  // passed. The DER starts after the 8 header bytes checked above.
  const unsigned char* p = t.data() + 8;
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, t.size() - 8);
  ASSERT_NE(info, nullptr);
  // The key is an object of its own, so the PKCS#8 structure can be freed right after the
  // conversion.
  EVP_PKEY* key = EVP_PKCS82PKEY(info);
  PKCS8_PRIV_KEY_INFO_free(info);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_bits(key), 1024);

  // Public token: SubjectPublicKeyInfo of the same key.
  const unsigned char* q = static_cast<unsigned char*>(pub.value);
  EVP_PKEY* pk = d2i_PUBKEY(nullptr, &q, pub.length);
  ASSERT_NE(pk, nullptr);
  // The answer must be exactly 1: 0 means different keys and negative values mean the two could
  // not be compared.
  EXPECT_EQ(EVP_PKEY_eq(key, pk), 1);
  EVP_PKEY_free(key);
  EVP_PKEY_free(pk);

  // A second request (and a new process) answers the same key.
  sec_buffer_s again{0, nullptr};
  ASSERT_EQ(sec_get_localhost_token(SEC_TOKEN_PUBLIC, &again), SEC_S_OK);
  EXPECT_EQ(bytesOf(again), bytesOf(pub));
  sec_release_buffer(&again);
  sec_release_buffer(&pub);
  sec_release_buffer(&prv);
  EXPECT_EQ(prv.value, nullptr);
  // 3 is neither of the two token kinds, so the call refuses it as a bad argument.
  EXPECT_EQ(sec_get_localhost_token(3, &again), SEC_E_ARG);
}

TEST_F(SecCore, MakingTheKeyLeavesAStoredOneAlone) {
  const std::string file = secDir() + "/node.key";
  // Opens the file anew on each call, so it shows what is on disk at that moment. A missing file
  // reads as an empty string.
  auto read = [&file] {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // none stored: made, owner-only, and the key every token comes from
  ASSERT_EQ(sec_make_localhost_key(), SEC_S_OK);
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Keeps the exact stored bytes. The later comparisons show that neither asking for a token nor
  // making the key again rewrites the file.
  const std::string made = read();
  sec_buffer_s pub{0, nullptr};
  ASSERT_EQ(sec_get_localhost_token(SEC_TOKEN_PUBLIC, &pub), SEC_S_OK);
  sec_release_buffer(&pub);
  EXPECT_EQ(read(), made);
  ASSERT_EQ(sec_make_localhost_key(), SEC_S_OK);
  EXPECT_EQ(read(), made);  // a stored key is kept
  // a damaged one is neither read nor replaced: the token's reader reports it
  {
    // Truncating replaces the whole content, and the end of the block closes the stream, so the
    // text is on file before the library looks at it.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "not a key";
  }
  EXPECT_EQ(sec_make_localhost_key(), SEC_S_OK);
  EXPECT_EQ(read(), "not a key");
  // Making the key reported success above because a file was there; the damage shows up here,
  // where the content has to be parsed.
  EXPECT_EQ(sec_get_localhost_token(SEC_TOKEN_PUBLIC, &pub), SEC_E_KEY);
}

TEST_F(SecCore, ConcurrentFirstStartsAgreeOnOneKey) {
  // Each child gets its own pipe, so the keys can be compared per process. The parent closes its
  // write end before the next fork, so no later child holds it open and reading ends when the one
  // writer exits.
  constexpr int kProcs = 4;
  int fds[kProcs][2];
  pid_t pids[kProcs];
  for (int i = 0; i < kProcs; ++i) {
    ASSERT_EQ(::pipe(fds[i]), 0);
    pids[i] = ::fork();
    ASSERT_GE(pids[i], 0);
    if (pids[i] == 0) {
      sec_buffer_s pub{0, nullptr};
      // If the retries run out, this value remains: the child then writes no key and exits with
      // the error as its status.
      int rc = SEC_E_AGAIN;
      // SEC_E_AGAIN while another process makes the key (bounded retries).
      qvtest::waitUntil(
          [&] {
            rc = sec_get_localhost_token(SEC_TOKEN_PUBLIC, &pub);
            return rc != SEC_E_AGAIN;
          },
          std::chrono::seconds(10), std::chrono::milliseconds(5));
      // Just the key bytes go into the pipe. The (void)! discards the result of write without a
      // compiler warning; a lost write shows up in the parent as a key that differs or is empty.
      if (rc == SEC_S_OK) (void)!::write(fds[i][1], pub.value, pub.length);
      ::_exit(rc);
    }
    ::close(fds[i][1]);
  }
  std::vector<std::vector<unsigned char>> keys(kProcs);
  for (int i = 0; i < kProcs; ++i) {
    // The size is merely the piece read at a time. The loop appends pieces until read returns 0 at
    // the end of the stream, so a longer key or a split write is still collected whole.
    unsigned char buf[512];
    ssize_t n;
    while ((n = ::read(fds[i][0], buf, sizeof buf)) > 0) keys[i].insert(keys[i].end(), buf, buf + n);
    ::close(fds[i][0]);
    int ws;
    // Waits after draining the pipe, so a child can never be stuck writing into a full pipe while
    // the parent waits for it.
    ASSERT_EQ(::waitpid(pids[i], &ws, 0), pids[i]);
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
  }
  for (int i = 1; i < kProcs; ++i) EXPECT_EQ(keys[i], keys[0]);
  // Without this check four empty results would be equal and pass the loop above.
  EXPECT_FALSE(keys[0].empty());
}

TEST_F(SecCore, TrustedHostListSurvivesARestart) {
  std::string key = "public-key-of-ms1";
  // The store happens in a child that exits, so nothing held in this process's memory can answer
  // the reads below; they have to come from disk.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {  // an earlier run of the daemon
    // The length is passed explicitly and leaves out the string's terminating null, so tokens are
    // compared as plain bytes.
    sec_buffer_s k{static_cast<int32_t>(key.size()), key.data()};
    ::_exit(sec_store_host_token("ms1.example", &k) == SEC_S_OK ? 0 : 1);
  }
  int ws;
  ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
  ASSERT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);

  sec_buffer_s got{0, nullptr};
  ASSERT_EQ(sec_get_host_token("ms1.example", &got), SEC_S_OK);
  EXPECT_EQ(std::string(static_cast<char*>(got.value), got.length), key);
  sec_release_buffer(&got);

  // Storing another token under the same name replaces the old one, and being shorter it would
  // also show leftover bytes of the longer one.
  std::string newer = "replaced";
  sec_buffer_s k2{static_cast<int32_t>(newer.size()), newer.data()};
  ASSERT_EQ(sec_store_host_token("ms1.example", &k2), SEC_S_OK);
  ASSERT_EQ(sec_get_host_token("ms1.example", &got), SEC_S_OK);
  EXPECT_EQ(std::string(static_cast<char*>(got.value), got.length), newer);
  sec_release_buffer(&got);

  EXPECT_EQ(sec_delete_host_token("ms1.example"), SEC_S_OK);
  // The second delete finds nothing and says so, unlike the first, so a caller can tell the two
  // apart.
  EXPECT_EQ(sec_delete_host_token("ms1.example"), SEC_E_NOTFOUND);
  EXPECT_EQ(sec_get_host_token("ms1.example", &got), SEC_E_NOTFOUND);
}

// Storing the token a name already has writes nothing; another token for
// the name is written.
TEST_F(SecCore, StoringTheSameTokenAgainWritesNothing) {
  std::string key = "public-key-of-ms1";
  sec_buffer_s k{static_cast<int32_t>(key.size()), key.data()};
  ASSERT_EQ(sec_store_host_token("ms1.example", &k), SEC_S_OK);
  // what the store's files look like: names, sizes and modification times
  // (not of the shared-memory index, which every reader touches)
  auto files = [&] {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(secDir())) {
      if (e.path().string().ends_with("-shm")) continue;
      struct stat st {};
      ::stat(e.path().c_str(), &st);
      // One line per file, as name, size and time in seconds and nanoseconds. A rewrite with the
      // same content would leave the size alone but still move the time.
      v.push_back(e.path().filename().string() + " " + std::to_string(st.st_size) + " " +
                  std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec));
    }
    std::sort(v.begin(), v.end());
    return v;
  };
  // Taken after the first store, so the files that store had to create are already part of it.
  const auto before = files();
  ASSERT_EQ(sec_store_host_token("ms1.example", &k), SEC_S_OK);
  EXPECT_EQ(files(), before);
  std::string other = "another-key-of-ms1";
  sec_buffer_s k2{static_cast<int32_t>(other.size()), other.data()};
  ASSERT_EQ(sec_store_host_token("ms1.example", &k2), SEC_S_OK);
  // The counterpart to the check above: a real change must be visible in the snapshot, otherwise
  // equality would prove nothing.
  EXPECT_NE(files(), before);
  sec_buffer_s got{0, nullptr};
  ASSERT_EQ(sec_get_host_token("ms1.example", &got), SEC_S_OK);
  EXPECT_EQ(std::string(static_cast<char*>(got.value), got.length), other);
  sec_release_buffer(&got);
}

// The names holding one key, in order; none for a key nobody holds.
TEST_F(SecCore, NamesWithAToken) {
  std::string a = "key-a", b = "key-b", none = "key-c";
  sec_buffer_s ka{static_cast<int32_t>(a.size()), a.data()}, kb{static_cast<int32_t>(b.size()), b.data()},
      kn{static_cast<int32_t>(none.size()), none.data()};
  // z is stored before a, so the expected order below comes from sorting by name and not from the
  // order of storing.
  ASSERT_EQ(sec_store_host_token("z.example", &ka), SEC_S_OK);
  ASSERT_EQ(sec_store_host_token("a.example", &ka), SEC_S_OK);
  ASSERT_EQ(sec_store_host_token("m.example", &kb), SEC_S_OK);
  char* names = nullptr;
  size_t length = 0;
  ASSERT_EQ(sec_host_names_with_token(&ka, &names, &length), SEC_S_OK);
  // Names come back one after another, each ended by a null byte. The explicit 20 is two times 9
  // characters plus a null; without it the string would stop at the first null.
  EXPECT_EQ(std::string(names, length), std::string("a.example\0z.example\0", 20));
  std::free(names);
  ASSERT_EQ(sec_host_names_with_token(&kn, &names, &length), SEC_S_OK);
  // No holder is a success with a null list and length 0, not SEC_E_NOTFOUND. The call must
  // overwrite names, which still holds the address just freed.
  EXPECT_EQ(names, nullptr);
  EXPECT_EQ(length, 0u);
  // Two forms of an empty token, with and without an address. The length decides, so both are
  // refused.
  sec_buffer_s empty{0, nullptr}, noBytes{0, a.data()};
  EXPECT_EQ(sec_host_names_with_token(&empty, &names, &length), SEC_E_ARG);
  EXPECT_EQ(sec_host_names_with_token(&noBytes, &names, &length), SEC_E_ARG);
  EXPECT_EQ(sec_store_host_token("n.example", &noBytes), SEC_E_ARG);
  EXPECT_EQ(sec_host_names_with_token(&ka, nullptr, &length), SEC_E_ARG);
}

// Several names in one change: all stored, or none when one is refused;
// a name that already holds the key keeps it and the others are added.
TEST_F(SecCore, SeveralNamesAreStoredAllOrNone) {
  std::string a = "key-a", b = "key-b";
  sec_buffer_s ka{static_cast<int32_t>(a.size()), a.data()}, kb{static_cast<int32_t>(b.size()), b.data()};
  ASSERT_EQ(sec_store_host_token("old.example", &kb), SEC_S_OK);
  // The bad name stands in the middle, so a library that stored names one by one would already
  // have written x.example when it was refused.
  const char* refused[] = {"x.example", "bad name", "y.example"};
  EXPECT_EQ(sec_store_host_tokens(refused, 3, &ka), SEC_E_ARG);
  EXPECT_EQ(sec_store_host_tokens(nullptr, 1, &ka), SEC_E_ARG);
  EXPECT_EQ(sec_store_host_tokens(refused, 0, &ka), SEC_E_ARG);
  sec_buffer_s got{0, nullptr};
  EXPECT_EQ(sec_get_host_token("x.example", &got), SEC_E_NOTFOUND);
  // x.example is given twice, which is allowed and yields one entry. old.example holds key-b at
  // this point and is moved to key-a.
  const char* names[] = {"x.example", "old.example", "y.example", "x.example"};
  ASSERT_EQ(sec_store_host_tokens(names, 4, &ka), SEC_S_OK);
  char* held = nullptr;
  size_t length = 0;
  ASSERT_EQ(sec_host_names_with_token(&ka, &held, &length), SEC_S_OK);
  // 32 bytes: old.example with its null is 12, and x.example and y.example are 10 each.
  EXPECT_EQ(std::string(held, length), std::string("old.example\0x.example\0y.example\0", 32));
  std::free(held);
  // the same names again: nothing to write, still all there
  ASSERT_EQ(sec_store_host_tokens(names, 4, &ka), SEC_S_OK);
  // old.example was the sole holder of key-b, so after the change nobody holds it and the list is
  // null.
  ASSERT_EQ(sec_host_names_with_token(&kb, &held, &length), SEC_S_OK);
  EXPECT_EQ(held, nullptr);
}

// Disk errors injected at each step the library takes: the call answers
// SEC_E_IO, nothing half-made stays behind, and the same call succeeds once
// the disk is back.
TEST_F(SecCore, DiskErrorsAreReportedAndLeaveNothingHalfMade) {
  using qv_os::Op;
  // Each row names the operation to fail and the path it concerns, in the order the steps are
  // taken: folder, lock file, temporary file written and synced, moved into place, then read back.
  struct Case {
    const char* what;
    Op op;
    const char* path;
    bool hostList;  // the trusted-host list (else the node key)
  } cases[] = {
      {"state folder not made", Op::Mkdir, "/IW/sec", true},
      {"state folder not made for the key", Op::Mkdir, "/IW/sec", false},
      {"key lock file not opened", Op::Open, "node.lock", false},
      {"key not written", Op::Write, "node.key.tmp", false},
      {"key not synced", Op::Fsync, "node.key.tmp", false},
      {"key not moved into place", Op::Rename, "node.key", false},
      {"key not read back", Op::Read, "node.key", false},
  };
  std::string key = "public-key-of-ms1";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts with no state at all. With a key or folder left from the row before, the
    // library would skip the step that is meant to fail.
    fs::remove_all(root + "/var");
    sec_buffer_s k{static_cast<int32_t>(key.size()), key.data()};
    sec_buffer_s got{0, nullptr};
    {
      // Lives in a block of its own, so the injected error is gone before the retry below.
      qv_os::FaultEnv fault;
      qv_os::ScopedEnv use(&fault);
      fault.failOn(c.op, EIO, c.path);
      if (c.hostList)
        EXPECT_EQ(sec_store_host_token("ms1.example", &k), SEC_E_IO);
      else
        EXPECT_EQ(sec_get_localhost_token(SEC_TOKEN_PUBLIC, &got), SEC_E_IO);
      // Proves that the chosen step was reached and failed once. Otherwise SEC_E_IO could have
      // come from somewhere else, or the library could have retried.
      EXPECT_EQ(fault.fired(), 1);
      EXPECT_EQ(got.value, nullptr);
    }
    // Looks for leftover temporary files in the whole tree. The dot matters: the parent folder is
    // itself under /tmp, which ".tmp" does not match.
    for (const auto& p : allPaths()) EXPECT_EQ(p.find(".tmp"), std::string::npos) << p;
    if (c.hostList) {
      // The failed store left no entry, and asking for it is answered as not found, not as an
      // error.
      EXPECT_EQ(sec_get_host_token("ms1.example", &got), SEC_E_NOTFOUND);
      ASSERT_EQ(sec_store_host_token("ms1.example", &k), SEC_S_OK);
    } else {
      // The same request now succeeds, so neither the lock file nor a partly finished key blocks
      // later calls.
      ASSERT_EQ(sec_get_localhost_token(SEC_TOKEN_PUBLIC, &got), SEC_S_OK);
      sec_release_buffer(&got);
    }
  }
}

TEST_F(SecCore, HostileNamesNeitherEscapeNorCorrupt) {
  std::string good = "key-of-good";
  sec_buffer_s g{static_cast<int32_t>(good.size()), good.data()};
  // Storing one good entry first makes the folder and the database, so the snapshot below already
  // has them and any later difference comes from a hostile name.
  ASSERT_EQ(sec_store_host_token("good.example", &g), SEC_S_OK);
  auto before = allPaths();

  // Names are data, not paths or SQL, so odd text is stored and found again unchanged. If the
  // first one were joined to the state folder, its four steps up would lead to "escape" directly
  // in the root, where allPaths would list it. Blanks, control characters, a leading dash and the
  // empty name are refused.
  struct Case {
    const char* name;
    int rc;  // of the store
  } cases[] = {
      {"../../../../escape", SEC_S_OK},  // stored as the text it is
      {"/etc/passwd", SEC_S_OK},
      {"a/../b", SEC_S_OK},
      {"x'; DROP TABLE host_tokens; --", SEC_E_ARG},  // has blanks: refused
      {"with blank", SEC_E_ARG},
      {"tab\there", SEC_E_ARG},
      {"new\nline", SEC_E_ARG},
      {"-option", SEC_E_ARG},
      {"", SEC_E_ARG},
      {"x';DROP/**/TABLE/**/host_tokens;--", SEC_S_OK},  // no blanks: stored as text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each key contains its own name, so an answer from another entry would be noticed.
    std::string key = std::string("key-of-") + c.name;
    sec_buffer_s k{static_cast<int32_t>(key.size()), key.data()};
    EXPECT_EQ(sec_store_host_token(c.name, &k), c.rc);
    sec_buffer_s got{0, nullptr};
    if (c.rc == SEC_S_OK) {
      ASSERT_EQ(sec_get_host_token(c.name, &got), SEC_S_OK);
      EXPECT_EQ(std::string(static_cast<char*>(got.value), got.length), key);
      sec_release_buffer(&got);
    } else {
      // Looking up a refused name gives the same argument error as storing it, not SEC_E_NOTFOUND.
      EXPECT_EQ(sec_get_host_token(c.name, &got), SEC_E_ARG);
    }
  }
  EXPECT_EQ(sec_store_host_token(nullptr, &g), SEC_E_ARG);
  // A string of 1025 characters is too long to be accepted as a name.
  EXPECT_EQ(sec_store_host_token(std::string(1025, 'a').c_str(), &g), SEC_E_ARG);

  // Nothing new anywhere, the other entry intact.
  EXPECT_EQ(allPaths(), before);
  sec_buffer_s got{0, nullptr};
  ASSERT_EQ(sec_get_host_token("good.example", &got), SEC_S_OK);
  EXPECT_EQ(std::string(static_cast<char*>(got.value), got.length), good);
  sec_release_buffer(&got);
  struct stat st;
  ASSERT_EQ(::stat((secDir() + "/thl.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SecCore, KeyedDigest) {
  std::string keyText = "shared-key", msg = "marshalled-bytes";
  sec_buffer_s key{static_cast<int32_t>(keyText.size()), keyText.data()};
  sec_buffer_s data{static_cast<int32_t>(msg.size()), msg.data()};
  sec_buffer_s digest{0, nullptr};
  ASSERT_EQ(sec_prepare_message(&key, SEC_OPT_KEYED_DIGEST, &data, &digest), SEC_S_OK);
  // The reference is computed directly with OpenSSL over the same key and data, so the test fixes
  // the algorithm as HMAC-SHA-256 and not just that the library agrees with itself.
  unsigned char ref[32];
  unsigned int n = 0;
  HMAC(EVP_sha256(), keyText.data(), keyText.size(), reinterpret_cast<const unsigned char*>(msg.data()),
       msg.size(), ref, &n);
  ASSERT_EQ(digest.length, 32);
  EXPECT_EQ(std::memcmp(digest.value, ref, 32), 0);
  EXPECT_EQ(sec_process_message(&key, SEC_OPT_KEYED_DIGEST, &data, &digest), SEC_S_OK);

  // The first three numbers are the index of the byte to change, with -1 for none. digestLen is
  // the length handed to the check, whatever the vector holds.
  struct Case {
    const char* what;
    int keyByte, dataByte, digestByte, digestLen;
    int rc;
  } cases[] = {
      {"unchanged", -1, -1, -1, 32, SEC_S_OK},
      {"changed key byte", 0, -1, -1, 32, SEC_E_DIGEST},
      {"changed data byte", -1, 5, -1, 32, SEC_E_DIGEST},
      {"changed digest byte", -1, -1, 31, 32, SEC_E_DIGEST},
      {"truncated digest", -1, -1, -1, 16, SEC_E_DIGEST},
      {"empty digest", -1, -1, -1, 0, SEC_E_DIGEST},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh copies for each row, so a change made for one case does not reach the next.
    std::string k = keyText, d = msg;
    std::vector<unsigned char> dg(static_cast<unsigned char*>(digest.value),
                                  static_cast<unsigned char*>(digest.value) + 32);
    // Flips the lowest bit, the smallest possible change: key byte 0 goes from 's' (0x73) to 'r'
    // (0x72).
    if (c.keyByte >= 0) k[c.keyByte] ^= 1;
    if (c.dataByte >= 0) d[c.dataByte] ^= 1;
    if (c.digestByte >= 0) dg[c.digestByte] ^= 1;
    sec_buffer_s kb{static_cast<int32_t>(k.size()), k.data()}, db{static_cast<int32_t>(d.size()), d.data()};
    // In the shortened rows the bytes passed are still correct, so they are refused for their
    // length alone. A matching 16-byte prefix is not enough, and neither is an empty digest.
    sec_buffer_s gb{c.digestLen, dg.data()};
    EXPECT_EQ(sec_process_message(&kb, SEC_OPT_KEYED_DIGEST, &db, &gb), c.rc);
  }
  // Key, data and digest are the valid ones, so the unknown option is the sole reason to refuse.
  EXPECT_EQ(sec_process_message(&key, 0x200000, &data, &digest), SEC_E_OPTION);
  sec_release_buffer(&digest);
  // An empty key is refused rather than used to compute a digest.
  sec_buffer_s noKey{0, nullptr};
  EXPECT_EQ(sec_prepare_message(&noKey, SEC_OPT_KEYED_DIGEST, &data, &digest), SEC_E_ARG);
  EXPECT_EQ(digest.value, nullptr) << "a failed call leaves no digest";
}

}  // namespace

namespace {

// A writer killed at random moments leaves every entry whole: old or new,
// never a part, and the other entries intact.
TEST_F(SecCore, KilledWriterLeavesWholeEntries) {
  // The children never write this entry, so any change to it would come from damage done by a
  // killed writer.
  std::string keep = "untouched";
  sec_buffer_s k{static_cast<int32_t>(keep.size()), keep.data()};
  ASSERT_EQ(sec_store_host_token("keep.example", &k), SEC_S_OK);
  // Lengths and letters both differ, so an entry cut short or mixed from the two equals neither
  // string.
  const std::string a(300, 'a'), b(700, 'b');
  // The process id varies the moments of the kill from run to run. Each delay is 1000 plus 0 to
  // 19999 microseconds, so the writer lives between 1 and about 21 milliseconds.
  unsigned seed = static_cast<unsigned>(::getpid());
  // The store is not cleared between rounds, so each new writer also has to work with what the
  // killed one before it left behind.
  for (int round = 0; round < 5; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Has no exit of its own: the child writes until SIGKILL ends it, so it never runs on into
      // the parent's checks.
      for (unsigned i = 0;; ++i) {
        const std::string& v = (i & 1) ? a : b;
        sec_buffer_s kb{static_cast<int32_t>(v.size()), const_cast<char*>(v.data())};
        sec_store_host_token(("h" + std::to_string(i % 8)).c_str(), &kb);
      }
    }
    ::usleep(1000 + rand_r(&seed) % 20000);
    ::kill(pid, SIGKILL);
    int ws;
    // SIGKILL takes effect asynchronously. Waiting here makes sure the writer is gone before its
    // entries are read.
    ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
    for (int h = 0; h < 8; ++h) {
      sec_buffer_s got{0, nullptr};
      int rc = sec_get_host_token(("h" + std::to_string(h)).c_str(), &got);
      // Not found is fine, since the writer may have died before reaching that name. Any other
      // code would mean the store can no longer be read properly.
      ASSERT_TRUE(rc == SEC_S_OK || rc == SEC_E_NOTFOUND) << rc;
      if (rc == SEC_S_OK) {
        std::string v(static_cast<char*>(got.value), got.length);
        EXPECT_TRUE(v == a || v == b) << "entry of " << v.size() << " bytes";
      }
      sec_release_buffer(&got);
    }
  }
  sec_buffer_s got{0, nullptr};
  // Checked once after all rounds, so it covers the damage that any of the kills could have done.
  ASSERT_EQ(sec_get_host_token("keep.example", &got), SEC_S_OK);
  EXPECT_EQ(std::string(static_cast<char*>(got.value), got.length), keep);
  sec_release_buffer(&got);
}

}  // namespace
