// stdio streams whose file operations go through the current Env
// (fopencookie).
// Thread-safety: a stream is as safe as stdio makes it; the Env it was
// opened with is used until it is closed.
#include <errno.h>
#include <stdio.h>

#include <new>

#include "qv_os.h"

namespace qv_os {
namespace {

struct Cookie {
  Env* os;
  int fd;
};

ssize_t cookieRead(void* c, char* buf, size_t n) {
  auto* k = static_cast<Cookie*>(c);
  size_t got = 0;
  if (const int e = k->os->read(k->fd, buf, n, &got); e != 0) {
    errno = e;
    return -1;
  }
  return static_cast<ssize_t>(got);
}

// stdio wants the bytes taken, 0 on an error (never a negative count).
ssize_t cookieWrite(void* c, const char* buf, size_t n) {
  auto* k = static_cast<Cookie*>(c);
  size_t put = 0;
  if (const int e = k->os->write(k->fd, buf, n, &put); e != 0) {
    errno = e;
    return 0;
  }
  return static_cast<ssize_t>(put);
}

int cookieClose(void* c) {
  auto* k = static_cast<Cookie*>(c);
  const int e = k->os->close(k->fd);
  delete k;
  if (e != 0) {
    errno = e;
    return -1;
  }
  return 0;
}

}  // namespace

FILE* openStream(const std::string& path, int flags, mode_t mode, const char* how) {
  Env* os = env();
  int fd = -1;
  if (const int e = os->open(path, flags, mode, &fd); e != 0) {
    errno = e;
    return nullptr;
  }
  auto* k = new (std::nothrow) Cookie{os, fd};
  FILE* f = k != nullptr ? fopencookie(k, how, {cookieRead, cookieWrite, nullptr, cookieClose}) : nullptr;
  if (f == nullptr) {
    const int e = k != nullptr ? errno : ENOMEM;
    delete k;
    os->close(fd);
    errno = e;
  }
  return f;
}

}  // namespace qv_os
