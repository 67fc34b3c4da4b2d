// Frame files: see qv_frames.h.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "qv_frames.h"
#include "qv_os.h"

namespace qv_os {

namespace {

// The body's length takes at most 10 digits (a file is read whole, so far
// below that in practice), the checksum exactly 16 hex digits.
constexpr size_t kMaxLengthDigits = 10;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The header of the frame t begins with: false unless it is whole and well
// formed (tag, blank, 1 to 10 digits, blank, 16 lower-case hex digits, newline).
bool frameHeader(std::string_view t, std::string_view tag, size_t& headerLen, size_t& bodyLen,
                 uint64_t& sum) {
  if (!startsWithFrame(t, tag)) return false;
  const size_t start = tag.size() + 1;
  const size_t nl = t.substr(0, start + kMaxLengthDigits + 1 + 16 + 1).find('\n');
  if (nl == std::string_view::npos) return false;
  const std::string_view f = t.substr(start, nl - start);
  const size_t blank = f.find(' ');
  if (blank == 0 || blank == std::string_view::npos || blank > kMaxLengthDigits || f.size() - blank - 1 != 16)
    return false;
  bodyLen = 0;
  for (char c : f.substr(0, blank)) {
    if (c < '0' || c > '9') return false;
    bodyLen = bodyLen * 10 + static_cast<size_t>(c - '0');
  }
  sum = 0;
  for (char c : f.substr(blank + 1)) {
    const int d = hexDigit(c);
    if (d < 0) return false;
    sum = sum * 16 + static_cast<uint64_t>(d);
  }
  headerLen = nl + 1;
  return true;
}

}  // namespace

uint64_t fnv1a64(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string frameOf(std::string_view tag, std::string_view body) {
  char head[64];
  std::snprintf(head, sizeof head, " %zu %016" PRIx64 "\n", body.size(), fnv1a64(body));
  std::string out;
  out.reserve(tag.size() + 40 + body.size());
  out.append(tag).append(head).append(body);
  return out;
}

bool startsWithFrame(std::string_view file, std::string_view tag) {
  return file.size() > tag.size() && file.substr(0, tag.size()) == tag && file[tag.size()] == ' ';
}

FrameScan scanFrames(std::string_view file, std::string_view tag) {
  FrameScan out;
  std::string_view rest = file;
  while (!rest.empty()) {
    size_t headerLen = 0, bodyLen = 0;
    uint64_t sum = 0;
    if (!frameHeader(rest, tag, headerLen, bodyLen, sum)) break;
    if (rest.size() - headerLen < bodyLen) break;  // cut short
    const std::string_view body = rest.substr(headerLen, bodyLen);
    if (fnv1a64(body) != sum) break;
    out.bodies.push_back(body);
    rest.remove_prefix(headerLen + bodyLen);
    out.wholeBytes = file.size() - rest.size();
  }
  return out;
}

int FrameFile::load(size_t maxBytes, std::string* last, std::vector<std::string>* all) {
  last->clear();
  if (all != nullptr) all->clear();
  size_ = -1;
  lastFrame_.clear();
  std::string text;
  const int rc = readFile(path_, maxBytes, &text);
  if (rc == ENOENT) {
    size_ = 0;  // a new file: created by the first write
    return 0;
  }
  if (rc != 0) return rc;
  if (text.empty()) {
    size_ = 0;
    return 0;
  }
  if (!startsWithFrame(text, tag_)) {
    *last = text;  // an earlier format: the first write replaces it
    if (all != nullptr) all->push_back(text);
    return 0;
  }
  const FrameScan scan = scanFrames(text, tag_);
  if (all != nullptr)
    for (std::string_view b : scan.bodies) all->emplace_back(b);
  if (!scan.bodies.empty()) {
    *last = std::string(scan.bodies.back());
    lastFrame_ = frameOf(tag_, *last);
  }
  // a cut tail is replaced at the first write: a frame appended after it
  // would be lost to the reader
  if (scan.wholeBytes == text.size()) size_ = static_cast<off_t>(text.size());
  return 0;
}

int FrameFile::replace(std::string_view frame) {
  const int rc = writeFileAtomic(path_, frame, mode_);
  // on failure the file is as it was, which is what size_ says
  if (rc == 0) size_ = static_cast<off_t>(frame.size());
  return rc;
}

int FrameFile::write(std::string_view body, bool durable) {
  Env* os = env();
  std::string frame = frameOf(tag_, body);
  struct stat st {};
  const int known = os->stat(path_, &st);
  if (known != 0 && known != ENOENT) return known;
  const size_t limit = std::max(minCompact_, growth_ * frame.size());
  if (known == 0 &&
      (size_ < 0 || st.st_size != size_ || static_cast<size_t>(st.st_size) + frame.size() > limit)) {
    const int rc = replace(frame);
    if (rc == 0) lastFrame_ = std::move(frame);
    return rc;
  }
  int fd = -1;
  int rc = os->open(path_, O_WRONLY | O_APPEND | O_CREAT, mode_, &fd);
  if (rc != 0) return rc;
  rc = writeAll(fd, frame.data(), frame.size());
  if (rc == 0 && durable) rc = os->fsync(fd);
  const int closed = os->close(fd);
  if (rc == 0) rc = closed;
  // a new file is there for good once its folder is
  if (rc == 0 && known == ENOENT && durable) rc = os->syncDir(dirName(path_));
  if (rc == 0) {
    size_ = (known == ENOENT ? 0 : st.st_size) + static_cast<off_t>(frame.size());
    lastFrame_ = std::move(frame);
    return 0;
  }
  // what the failed append left (part of its frame, or all of it unsynced)
  // gives way to the frame before it
  size_ = -1;
  if (known == ENOENT)
    (void)os->unlink(path_);
  else
    (void)replace(lastFrame_);
  return rc;
}

int FrameFile::truncate(bool durable) {
  Env* os = env();
  int fd = -1;
  int rc = os->open(path_, O_WRONLY | O_TRUNC, 0, &fd);
  if (rc == ENOENT) {
    size_ = 0;
    return 0;
  }
  if (rc != 0) return rc;
  if (durable) rc = os->fsync(fd);
  const int closed = os->close(fd);
  if (rc == 0) rc = closed;
  size_ = rc == 0 ? 0 : -1;
  if (rc == 0) lastFrame_.clear();
  return rc;
}

}  // namespace qv_os
