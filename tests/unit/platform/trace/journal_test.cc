// The journal sink: which process sends (standard error is the journal's
// stream) and the fields of a record.
#include "journal.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using tessel_base::journal::CatalogueMessage;
using tessel_base::journal::fields;
using tessel_base::journal::stderrIsJournal;

bool has(const std::vector<std::string>& f, const std::string& field) {
  return std::find(f.begin(), f.end(), field) != f.end();
}

bool hasName(const std::vector<std::string>& f, const std::string& name) {
  return std::any_of(f.begin(), f.end(), [&](const std::string& x) { return x.rfind(name + "=", 0) == 0; });
}

TEST(JournalFields, PriorityFollowsTheCategory) {
  struct Row {
    const char* category;
    const char* priority;
  };
  const Row rows[] = {
      {.category = "Errors", .priority = "PRIORITY=3"},
      {.category = "Info", .priority = "PRIORITY=6"},
      {.category = "Detail", .priority = "PRIORITY=6"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.category);
    auto f = fields("tolvd", "TOLVD", r.category, "text", nullptr);
    EXPECT_TRUE(has(f, r.priority));
    EXPECT_TRUE(has(f, "MESSAGE=text"));
    EXPECT_TRUE(has(f, "COMPONENT=TOLVD"));
    EXPECT_TRUE(has(f, std::string("CATEGORY=") + r.category));
    EXPECT_TRUE(has(f, "SYSLOG_IDENTIFIER=tolvd"));
    EXPECT_FALSE(hasName(f, "MESSAGE_ID"));  // not a catalogue message
  }
}

TEST(JournalFields, CatalogueMessageCarriesItsId) {
  const CatalogueMessage m{"VESKAgentRM.cat", 1, 0x2a, 65543};
  auto f = fields("", "_VKD", "Errors", "class not served", &m);
  EXPECT_TRUE(has(f,
                  "MESSAGE_ID=6c8f1d2a9e4b4f3700000001"
                  "0000002a"));
  EXPECT_TRUE(has(f, "QV_CATALOGUE=VESKAgentRM.cat"));
  EXPECT_TRUE(has(f, "QV_MSG_SET=1"));
  EXPECT_TRUE(has(f, "QV_MSG_NUM=42"));
  EXPECT_TRUE(has(f, "QV_ERROR_ID=65543"));
  EXPECT_FALSE(hasName(f, "SYSLOG_IDENTIFIER"));  // no identifier given
  // another number, another id: one per catalogue message
  const CatalogueMessage other{"VESKAgentRM.cat", 1, 0x2b, 65543};
  auto g = fields("", "_VKD", "Errors", "x", &other);
  EXPECT_TRUE(has(g, "MESSAGE_ID=6c8f1d2a9e4b4f37000000010000002b"));
}

TEST(JournalStream, OnlyWhenStandardErrorIsTheNamedStream) {
  struct stat st;
  ASSERT_EQ(fstat(2, &st), 0);
  const std::string mine =
      std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" + std::to_string(st.st_ino);
  struct Row {
    const char* why;
    std::string value;  // "" unsets it
    bool journal;
  };
  const Row rows[] = {
      {.why = "unset: started by hand", .value = "", .journal = false},
      {.why = "standard error's own device and inode", .value = mine, .journal = true},
      {.why = "another inode: a child whose stderr was redirected",
       .value =
           std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" + std::to_string(st.st_ino + 1),
       .journal = false},
      {.why = "trailing text", .value = mine + "x", .journal = false},
      {.why = "no inode", .value = "12", .journal = false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    if (r.value.empty())
      unsetenv("JOURNAL_STREAM");
    else
      setenv("JOURNAL_STREAM", r.value.c_str(), 1);
    EXPECT_EQ(stderrIsJournal(), r.journal);
  }
  unsetenv("JOURNAL_STREAM");
}

}  // namespace
