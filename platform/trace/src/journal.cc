// The journal sink of the trace: the fields of a record and sending them
// in the journal's native protocol (one datagram per record, or a sealed
// memory file passed on the socket when the record is too large for one).
#include "journal.h"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string_view>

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

std::string encode(const std::vector<std::string>& fields) {
  std::string out;
  for (const std::string& f : fields) {
    const size_t eq = f.find('=');
    // the journal refuses a record with a nameless field: send none
    if (eq == 0 || eq == std::string::npos) return "";
    const std::string_view name(f.data(), eq), value(f.data() + eq + 1, f.size() - eq - 1);
    if (value.find('\n') == std::string_view::npos) {
      out += f;
    } else {
      out.append(name);
      out += '\n';
      uint64_t n = value.size();
      for (int i = 0; i < 8; ++i, n >>= 8) out += static_cast<char>(n & 0xff);
      out.append(value);
    }
    out += '\n';
  }
  return out;
}

namespace {

// Sends record as a sealed memory file on fd: what the journal takes when a
// record does not fit in one datagram.
bool sendAsFile(int fd, const sockaddr_un& sa, socklen_t len, const std::string& record) {
  const int mem = memfd_create("journal-record", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (mem < 0) return false;
  size_t done = 0;
  while (done < record.size()) {
    const ssize_t w = write(mem, record.data() + done, record.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  bool ok = done == record.size() &&
            fcntl(mem, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
  if (ok) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr_un*>(&sa);
    msg.msg_namelen = len;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &mem, sizeof(int));
    ssize_t r;
    do r = sendmsg(fd, &msg, MSG_NOSIGNAL);
    while (r < 0 && errno == EINTR);
    ok = r >= 0;
  }
  close(mem);
  return ok;
}

}  // namespace

bool sendTo(const std::string& socketPath, const std::vector<std::string>& fields) {
  const std::string record = encode(fields);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (record.empty() || socketPath.empty() || socketPath.size() >= sizeof(sa.sun_path)) return false;
  memcpy(sa.sun_path, socketPath.data(), socketPath.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketPath.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ssize_t r;
  do r = sendto(fd, record.data(), record.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa), len);
  while (r < 0 && errno == EINTR);
  bool ok = r >= 0;
  if (!ok && (errno == EMSGSIZE || errno == ENOBUFS)) ok = sendAsFile(fd, sa, len, record);
  close(fd);
  return ok;
}

void send(const std::vector<std::string>& fields) { sendTo("/run/systemd/journal/socket", fields); }

}  // namespace tessel_base::journal
