// The library configuration, the transfer log's rotation and the keytab
// path's folders.
#include <string>

#include "krb5_fixture.h"
#include "krb5_test_util.h"
#include "krb5lib.h"

using namespace krb5test;

namespace {

struct Log {
  FILE* fp = nullptr;
  std::string path;
  explicit Log(const std::string& root) : path(root + "/cfg.log") { fp = fopen(path.c_str(), "w"); }
  ~Log() {
    if (fp) fclose(fp);
  }
  std::string text() {
    fflush(fp);
    return readFile(path);
  }
};

TEST_F(Krb5Test, ConfigurationCases) {
  const std::string krb5 = findLibrary("/usr/lib/*/libkrb5.so.3");
  const std::string adm = findLibrary("/usr/lib/*/libkadm5clnt_mit.so.*");
  const std::string heim = findLibrary("/usr/lib/*/libkrb5.so.26");
  ASSERT_FALSE(krb5.empty() || adm.empty() || heim.empty());
  struct Case {
    const char* why;
    const char* conf;         // text of veskkrb5.conf, null: absent
    const char* confDefault;  // text of the ".default", null: absent
    int rc;
    std::string wantKrb5, wantAdm, logHas;
  } cases[] = {
      {"neither file: both names in message 53", nullptr, nullptr, 1, "", "",
       "2657-032 The " + root_ + "/etc/opt/vesk/veskkrb5.conf  and the " + root_ +
           "/etc/opt/vesk/veskkrb5.conf.default configuration files do not exist."},
      {"only the default file is used", nullptr, "[libs]\nKRB5\nADM\n", 0, krb5, adm, ""},
      {"the main file wins over the default", "[libs]\nKRB5\nADM\n", "[libs]\n/nope/libkrb5.so\n", 0, krb5,
       adm, ""},
      {"lines before the section are ignored", "/x/libkrb5.so.3\nnot a path\n[libs]\nKRB5\nADM\n", nullptr, 0,
       krb5, adm, ""},
      {"reading stops once both are found", "[libs]\nKRB5\nADM\nno slash here\n", nullptr, 0, krb5, adm, ""},
      {"a later line replaces an earlier one", "[libs]\nHEIM\nKRB5 trailing words\nADM\n", nullptr, 0, krb5,
       adm, ""},
      {"a path that does not exist is skipped, then 52", "[libs]\n/nonexistent/libkrb5.so.3\nADM\n", nullptr,
       1, "", adm, "2657-031 Could not find the libkrb5* shared library."},
      {"no administration library: 52 with its name", "[libs]\nKRB5\n", nullptr, 1, krb5, "",
       "2657-031 Could not find the libkrb5admclnt* shared library."},
      {"an empty line after the section is a syntax error", "[libs]\n\nKRB5\nADM\n", nullptr, 1, "", "",
       "2657-036"},
      {"a comment without a slash is a syntax error", "[libs]\n# libraries\nKRB5\nADM\n", nullptr, 1, "", "",
       "2657-036"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    remove((root_ + "/etc/opt/vesk/veskkrb5.conf").c_str());
    remove((root_ + "/etc/opt/vesk/veskkrb5.conf.default").c_str());
    auto fill = [&](std::string t) {
      for (auto [k, v] : {std::pair{"KRB5", krb5}, {"ADM", adm}, {"HEIM", heim}})
        for (size_t p; (p = t.find(k)) != std::string::npos;) t.replace(p, strlen(k), v);
      return t;
    };
    if (c.conf) writeConf(fill(c.conf));
    if (c.confDefault) writeConf(fill(c.confDefault), "veskkrb5.conf.default");
    Log log(root_);
    EXPECT_EQ(find_linux_libkrb5(log.fp), c.rc);
    EXPECT_EQ(std::string(krb5libname), c.wantKrb5);
    EXPECT_EQ(std::string(krb5admlibname), c.wantAdm);
    std::string text = log.text();
    if (c.logHas.empty())
      EXPECT_EQ(text, "");
    else
      EXPECT_NE(text.find(c.logHas), std::string::npos) << text;
  }
}

TEST_F(Krb5Test, LibrariesAreRecognisedAsMitOrHeimdal) {
  Log log(root_);
  useMit();
  writableops = 0;
  ASSERT_EQ(secLoadKRB5Lib(log.fp), 0) << log.text();
  EXPECT_EQ(writableops, 1);
  ASSERT_EQ(secLoadKRB5AdminLib(log.fp), 0) << log.text();
  EXPECT_EQ(writableops, 1);
  EXPECT_EQ(policy, 1);

  useHeimdal();
  writableops = 0;
  ASSERT_EQ(secLoadKRB5Lib(log.fp), 0) << log.text();
  ASSERT_EQ(secLoadKRB5AdminLib(log.fp), 0) << log.text();
  EXPECT_EQ(writableops, 2);

  writeConf("[libs]\n" + findLibrary("/usr/lib/*/libkrb5.so.3") + "\n/usr/bin/true/libkadm5clnt.so\n");
  writeFile(root_ + "/libkadm5clnt.so", "not a library");
  writeConf("[libs]\n" + findLibrary("/usr/lib/*/libkrb5.so.3") + "\n" + root_ + "/libkadm5clnt.so\n");
  ASSERT_EQ(secLoadKRB5Lib(log.fp), 0);
  EXPECT_EQ(secLoadKRB5AdminLib(log.fp), 1);
  EXPECT_NE(log.text().find("2657-009 Error on dlopen of library: " + root_ + "/libkadm5clnt.so"),
            std::string::npos);
}

TEST_F(Krb5Test, LogIsRotatedFrom300000Bytes) {
  for (size_t size : {299999u, 300000u}) {
    SCOPED_TRACE(size);
    remove(log_.c_str());
    remove((root_ + "/var/log/vesk/process_krb5_key.bak").c_str());
    writeFile(log_, std::string(size, 'x'));
    FILE* fp = nullptr;
    ASSERT_EQ(SetupLog(&fp, "process_krb5_key"), 0);
    fputs("next\n", fp);
    fclose(fp);
    bool rotated = size >= 300000;
    EXPECT_EQ(exists(root_ + "/var/log/vesk/process_krb5_key.bak"), rotated);
    EXPECT_EQ(readFile(log_).size(), rotated ? 5u : size + 5);
    EXPECT_EQ(modeOf(log_) & 0133, 0);
  }
}

TEST_F(Krb5Test, LinePrefixCarriesTheProcessId) {
  FILE* fp = nullptr;
  ASSERT_EQ(SetupLog(&fp, "process_krb5_key"), 0);
  LogErrorMsg(fp, -5, "krb5_kt_resolve");
  fclose(fp);
  std::string want = std::to_string(getpid()) + " 2657-007 Call to krb5_kt_resolve had error return: -5.\n";
  std::string text = readFile(log_);
  ASSERT_GE(text.size(), want.size());
  EXPECT_EQ(text.substr(text.size() - want.size()), want);
}

TEST_F(Krb5Test, CheckpathMakesOnlyTheMissingFolders) {
  Log log(root_);
  std::string name = "WRFILE:" + root_ + "/a/b/c/krb5.keytab";
  EXPECT_EQ(checkpath(log.fp, name.c_str()), 0);
  EXPECT_TRUE(exists(root_ + "/a/b/c"));
  EXPECT_FALSE(exists(root_ + "/a/b/c/krb5.keytab"));
  EXPECT_EQ(modeOf(root_ + "/a/b"), 0700);
  EXPECT_EQ(checkpath(log.fp, name.c_str()), 0);
  EXPECT_EQ(checkpath(log.fp, "no-slash"), 0);
  writeFile(root_ + "/file", "");
  std::string under = root_ + "/file/x/krb5.keytab";
  EXPECT_EQ(checkpath(log.fp, under.c_str()), 1);
  EXPECT_NE(log.text().find("2657-011 Could not create the directory: " + root_ + "/file/x"),
            std::string::npos);
}

}  // namespace
