// Append-only files of checksummed frames: each write appends one whole
// frame (a header line with the body's length and FNV-1a 64 checksum, then
// the body), so that a write costs one sync of the file and no folder sync,
// and a reader takes the last whole frame. A frame cut short or whose
// checksum does not match is where a write stopped (a kill or a power loss):
// nothing after it was ever flushed.
//
//   <tag> <length of the body, decimal> <FNV-1a 64 of the body, 16 hex>\n
//   <body>
//
// Thread-safety: the functions keep no state; one FrameFile is used by one
// writer at a time (its owner's lock).
#ifndef QV_FRAMES_H
#define QV_FRAMES_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv_os {

// FNV-1a, 64 bits: tells a frame whose bytes a cut write left unwritten or
// short from a whole one (the files are their writer's own, not signed).
uint64_t fnv1a64(std::string_view s);

// One frame holding body. tag is a few printable bytes without blanks.
std::string frameOf(std::string_view tag, std::string_view body);

// True when file begins with a frame header of tag (whole or not).
bool startsWithFrame(std::string_view file, std::string_view tag);

// The whole frames at the start of file, in order (views into file), and
// the bytes they take: wholeBytes < file.size() when the file ends in a cut
// or damaged frame (or anything that is not a frame).
struct FrameScan {
  std::vector<std::string_view> bodies;
  size_t wholeBytes = 0;
};
FrameScan scanFrames(std::string_view file, std::string_view tag);

// The writer of one frame file. write() appends a frame when the file is
// the one this writer last left (or load() found it a clean run of frames),
// with one fsync of the file; the first frame of a new file also syncs its
// folder. A file that would pass max(minCompact, 16 * the frame) bytes, or
// that is not as the writer left it (cut tail, an earlier format, changed by
// someone else), is replaced atomically by the frame alone (work file,
// fsync, rename, folder fsync). A failed write leaves the last whole frame
// the one before it: the earlier frame is written again atomically.
class FrameFile {
 public:
  FrameFile(std::string path, std::string tag, mode_t mode, size_t minCompact, size_t growth)
      : path_(std::move(path)), tag_(std::move(tag)), mode_(mode), minCompact_(minCompact), growth_(growth) {}

  // Reads the file (at most maxBytes: EFBIG beyond) and returns in *last the
  // body of its last whole frame, or the whole text when it does not begin
  // with a frame (an earlier format, read as one body); "" and 0 when the
  // file is absent or empty. *all, when not null, gets every whole body.
  int load(size_t maxBytes, std::string* last, std::vector<std::string>* all = nullptr);

  // Makes body the file's last whole frame; durable: synced before the
  // return (otherwise it may be lost to a power loss, never torn for the
  // reader). 0 or an errno value.
  int write(std::string_view body, bool durable = true);

  // Empties the file in place (absent stays absent): the reader then finds
  // no frame. 0 or an errno value.
  int truncate(bool durable);

  const std::string& path() const { return path_; }

 private:
  int replace(std::string_view frame);

  const std::string path_;
  const std::string tag_;
  const mode_t mode_;
  const size_t minCompact_;
  const size_t growth_;
  // The file's size as this writer left it (-1: unknown) and its last frame.
  off_t size_ = -1;
  std::string lastFrame_;
};

}  // namespace qv_os

#endif  // QV_FRAMES_H
