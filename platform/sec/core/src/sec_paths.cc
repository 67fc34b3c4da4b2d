// File helpers of the security library stand-in: the state folder, whole-file
// reads and atomic replacement.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "sec_internal.h"

namespace qv_sec {

std::string stateDir() {
  const char* root = std::getenv("QV_ROOT");
  std::string dir = root ? root : "";
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  return dir + "/var/qv/IW/sec";
}

int ensureStateDir() {
  std::string dir = stateDir();
  // Parents: created as needed with the usual 0755.
  for (size_t pos = 1; (pos = dir.find('/', pos)) != std::string::npos; ++pos) {
    std::string part = dir.substr(0, pos);
    if (::mkdir(part.c_str(), 0755) < 0 && errno != EEXIST) return SEC_E_IO;
  }
  if (::mkdir(dir.c_str(), 0700) < 0 && errno != EEXIST) return SEC_E_IO;
  struct stat st;
  if (::lstat(dir.c_str(), &st) < 0 || !S_ISDIR(st.st_mode)) return SEC_E_IO;
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), st.st_mode & 0700) < 0) return SEC_E_IO;
  return SEC_S_OK;
}

int readFile(const std::string& path, size_t maxBytes, std::vector<unsigned char>& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? SEC_E_NOTFOUND : SEC_E_IO;
  out.clear();
  unsigned char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || out.size() + static_cast<size_t>(n) > maxBytes) {
      wipe(chunk, sizeof chunk);
      ::close(fd);
      return SEC_E_IO;
    }
    if (n == 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  wipe(chunk, sizeof chunk);
  ::close(fd);
  return SEC_S_OK;
}

int writeFileAtomic(const std::string& path, const unsigned char* data, size_t n) {
  std::string tmpl = path + ".tmpXXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return SEC_E_IO;
  bool ok = true;
  for (size_t done = 0; ok && done < n;) {
    ssize_t w = ::write(fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0)
      ok = false;
    else
      done += static_cast<size_t>(w);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(name.data(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(name.data());
    return SEC_E_IO;
  }
  std::string dir = path.substr(0, path.rfind('/'));
  int dfd = ::open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return SEC_S_OK;
}

int fillBuffer(sec_buffer_t buf, const unsigned char* data, size_t n) {
  buf->length = 0;
  buf->value = nullptr;
  void* p = std::malloc(n > 0 ? n : 1);
  if (p == nullptr) return SEC_E_NOMEM;
  if (n > 0) std::memcpy(p, data, n);
  buf->value = p;
  buf->length = static_cast<int32_t>(n);
  return SEC_S_OK;
}

void wipe(void* p, size_t n) {
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  while (n--) *v++ = 0;
}

}  // namespace qv_sec

extern "C" void sec_release_buffer(sec_buffer_t buf) {
  if (buf == nullptr) return;
  if (buf->value != nullptr && buf->length > 0) qv_sec::wipe(buf->value, static_cast<size_t>(buf->length));
  std::free(buf->value);
  buf->value = nullptr;
  buf->length = 0;
}
