// The journal sink of the trace: the fields of a record and sending them
// with libsystemd's sd_journal_sendv.
#include "journal.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace tessel_base::journal {

namespace {

// The first 64 bits of every MESSAGE_ID of the product's catalogue messages;
// the set and the number make the other 64.
constexpr const char* kMessageIdPrefix = "6c8f1d2a9e4b4f37";

}  // namespace

bool stderrIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long dev = 0, ino = 0;
  char rest = 0;
  if (std::sscanf(stream, "%llu:%llu%c", &dev, &ino, &rest) != 2) return false;
  struct stat st;
  if (::fstat(2, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == dev &&
         static_cast<unsigned long long>(st.st_ino) == ino;
}

std::vector<std::string> fields(const std::string& ident, const std::string& component,
                                const std::string& category, const std::string& text,
                                const CatalogueMessage* msg) {
  std::vector<std::string> out;
  out.push_back("MESSAGE=" + text);
  out.push_back(category == "Errors" ? "PRIORITY=3" : "PRIORITY=6");
  out.push_back("COMPONENT=" + component);
  out.push_back("CATEGORY=" + category);
  if (!ident.empty()) out.push_back("SYSLOG_IDENTIFIER=" + ident);
  if (msg != nullptr) {
    char id[40];
    std::snprintf(id, sizeof id, "%s%08" PRIx32 "%08" PRIx32, kMessageIdPrefix,
                  static_cast<uint32_t>(msg->set), static_cast<uint32_t>(msg->number));
    out.push_back(std::string("MESSAGE_ID=") + id);
    if (msg->catalogue != nullptr) out.push_back(std::string("QV_CATALOGUE=") + msg->catalogue);
    out.push_back("QV_MSG_SET=" + std::to_string(msg->set));
    out.push_back("QV_MSG_NUM=" + std::to_string(msg->number));
    out.push_back("QV_ERROR_ID=" + std::to_string(msg->errorId));
  }
  return out;
}

void send(const std::vector<std::string>& fields) {
  std::vector<iovec> iov;
  iov.reserve(fields.size());
  for (const std::string& f : fields) iov.push_back({const_cast<char*>(f.data()), f.size()});
  sd_journal_sendv(iov.data(), static_cast<int>(iov.size()));
}

}  // namespace tessel_base::journal
