// Trace components: default levels, settings, the file sink.
#include "trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using tessel_base::tr_category_description;
using tessel_base::TraceManager;

const tr_category_description kCats[] = {{0, "Errors", 1, 0}, {1, "Info", 1, 0}};

TEST(Trace, DefaultsAndSpecs) {
  auto& tm = TraceManager::instance();
  auto* c = tm.newComponent("_T1", kCats, 2);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(tm.newComponent("_T1", kCats, 2), c);  // same id, same component
  EXPECT_EQ(c->getDetailLevel(0), 1u);
  EXPECT_EQ(c->getDetailLevel(1), 1u);
  EXPECT_EQ(c->getDetailLevel(7), 0u);  // unknown category is off

  ASSERT_EQ(tm.applySpec("*:Errors=255,_RMF:Info=2,_T1:Info=3"), 0);
  EXPECT_EQ(c->getDetailLevel(0), 255u);
  EXPECT_EQ(c->getDetailLevel(1), 3u);
  // a setting names components not yet created: applied when they appear
  ASSERT_EQ(tm.applySpec("_LATE:1=8"), 0);
  auto* late = tm.newComponent("_LATE", kCats, 2);
  EXPECT_EQ(late->getDetailLevel(1), 8u);
  EXPECT_TRUE(TR_ON(late, 1, 8));
  EXPECT_FALSE(TR_ON(late, 1, 9));
  EXPECT_FALSE(TR_ON(static_cast<tessel_base::TraceComponent*>(nullptr), 0, 0));

  for (const char* bad : {"nocolon", "_T1:Info", "_T1:=3", ":Info=3", "_T1:Info=x", "_T1:Info="}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(tm.applySpec(bad), -1);
  }
  tm.resetToDefaults();
  EXPECT_EQ(c->getDetailLevel(0), 1u);
  EXPECT_EQ(c->getDetailLevel(1), 1u);
  EXPECT_EQ(tm.newComponent("_T0", kCats, 0), nullptr);
}

TEST(Trace, RecordsReachTheFile) {
  char dir[] = "/tmp/qvtraceXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/trace";
  auto& tm = TraceManager::instance();
  ASSERT_EQ(tm.openFile(path, 4096, 3 * 4096), 0);
  auto* c = tm.newComponent("_T2", kCats, 2);
  c->recordf(1, "%s called", "enumerateResources");
  const unsigned char bytes[] = {0x00, 0xab, 0xff};
  c->recordData(1, "digest", bytes, sizeof bytes);
  c->recordId(0, 83);
  tm.flush();
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string all = ss.str();
  EXPECT_NE(all.find("_T2:Info enumerateResources called"), std::string::npos) << all;
  EXPECT_NE(all.find("digest (3 bytes): 00abff"), std::string::npos) << all;
  EXPECT_NE(all.find("_T2:Errors [83]"), std::string::npos) << all;
  // rotation keeps the disk use bounded
  std::string filler(200, 'x');
  for (int i = 0; i < 200; ++i) c->recordf(1, "%s", filler.c_str());
  tm.closeFile();
  std::string cmd = "du -sb " + std::string(dir) + " | cut -f1 > " + dir + "/size";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream sz(std::string(dir) + "/size");
  long total = 0;
  sz >> total;
  EXPECT_LE(total, 3 * 4096 + 4096);
  std::system((std::string("rm -rf ") + dir).c_str());
}

}  // namespace
