// File helpers of the security library stand-in: the state folder, whole-file
// reads and atomic replacement (through the OS seam).
// Thread-safety: safe on any thread.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "qv_os.h"
#include "sec_internal.h"

namespace qv_sec {

std::string stateDir() { return qv_os::rootPath("/var/qv/IW/sec"); }

int ensureStateDir() {
  std::string dir = stateDir();
  struct stat st;
  // There already, a folder, owner-only: nothing to make or change.
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 077) == 0) return SEC_S_OK;
  // Parents: created as needed with the usual 0755.
  if (qv_os::makeDirs(qv_os::dirName(dir), 0755) != 0) return SEC_E_IO;
  int err = qv_os::env()->mkdir(dir, 0700);
  if (err != 0 && err != EEXIST) return SEC_E_IO;
  if (::lstat(dir.c_str(), &st) < 0 || !S_ISDIR(st.st_mode)) return SEC_E_IO;
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), st.st_mode & 0700) < 0) return SEC_E_IO;
  return SEC_S_OK;
}

int readFile(const std::string& path, size_t maxBytes, std::vector<unsigned char>& out) {
  std::string text;
  int err = qv_os::readFile(path, maxBytes, &text, O_NOFOLLOW);
  out.clear();
  if (err == 0) out.assign(text.begin(), text.end());
  wipe(text.data(), text.size());
  if (err == ENOENT) return SEC_E_NOTFOUND;
  return err == 0 ? SEC_S_OK : SEC_E_IO;
}

int writeFileAtomic(const std::string& path, const unsigned char* data, size_t n) {
  std::string_view bytes(reinterpret_cast<const char*>(data), n);
  return qv_os::writeFileAtomic(path, bytes, 0600) == 0 ? SEC_S_OK : SEC_E_IO;
}

int fillBuffer(sec_buffer_t buf, const unsigned char* data, size_t n) {
  buf->length = 0;
  buf->value = nullptr;
  // malloc(0) may return null, which would look like a lack of memory.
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
