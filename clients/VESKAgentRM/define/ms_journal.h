// The grant journal: what a define is about to grant to a management server
// (ACL file stanzas, Tolv ACLs, listener entries, trusted-host keys), and what
// an undefine is about to withdraw, made durable before the first change, so
// that the class can take back at start-up what a killed daemon left without
// a registry row. The file is outside input on disk: its decoder
// bounds-checks every field.
// Thread-safety: encode/decode keep no state; a GrantJournal serialises its
// own calls (one internal mutex, a leaf lock).
#ifndef VESK_MS_JOURNAL_H
#define VESK_MS_JOURNAL_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ms_internal.h"
#include "qv_frames.h"
#include "qv_mutex.h"
#include "qv_types.h"

namespace ms_journal {

// The largest journal file read, the most entries it holds and the most names
// of one list of an entry.
constexpr size_t kMaxBytes = 1u << 20;
constexpr size_t kMaxEntries = 256;
constexpr size_t kMaxNames = 512;
// A journal file longer than this is rewritten as one frame.
constexpr size_t kCompactBytes = 64u << 10;

// Define: a new row's grants; Undefine: a row's withdrawal; Refresh: a
// re-registration of an existing row (what it held before and what it is
// about to be granted now).
enum class Kind { Define, Undefine, Refresh };

// One define, undefine or refresh in progress, keyed by (kind, handle). The
// same form is a row's grant record (kind Define): what the row holds.
struct Entry {
  Kind kind = Kind::Define;
  qv_resource_handle handle{};
  std::string hostname;  // the server as its row names it ("Hostname")
  int managerType = 0;   // PELK_TYPE 0, VESK_TYPE 1
  // What is granted (define) or withdrawn (undefine); grants.nodeId holds the
  // server's node ID in val_uint64.
  ms_internal::NodeGrants grants;
};

// The handle as text, "header.id1.id2.id3.id4" in hexadecimal.
std::string handleText(const qv_resource_handle& h);
bool sameHandle(const qv_resource_handle& a, const qv_resource_handle& b);

// The file's text of entries (a header line, then one block per entry).
std::string encode(const std::vector<Entry>& entries);
// Parses text into out: 0; 1 when it is not a journal or a field is bad (out
// cleared, *why says what, when given). Never reads past text.
int decode(std::string_view text, std::vector<Entry>& out, std::string* why = nullptr);

// The file's form: frames appended one after another, each
// "QVGF <length> <checksum>\n" and the journal's text of every entry at that
// moment; the last whole frame holds the entries. A frame cut short or with
// a wrong checksum ends the file (a write a crash or power loss cut); a
// file in the text form alone (of an earlier version) is read as it is.
std::string frame(const std::vector<Entry>& entries);
// 0 with out set (no entries for an empty file); 1 when it is neither form
// or a whole frame does not decode (out cleared, *why set).
int decodeFile(std::string_view file, std::vector<Entry>& out, std::string* why = nullptr);

// A row's grant record: one entry in the journal's text form, and back.
// decodeRecord: 0 with out set; 1 when text is not exactly one entry.
std::string encodeRecord(const Entry& e);
int decodeRecord(std::string_view text, Entry& out, std::string* why = nullptr);

// The journal file: "$QV_ROOT/var/qv/ZARN.VESKAgentRM/grants.journal".
std::string defaultPath();

// The journal's entries in memory and on disk. A change appends a frame of
// every entry to the file and, where it must survive, flushes it (one sync:
// the file exists, only its length and bytes change); a kill or power loss
// at any moment leaves the last whole frame. The file is created once (its
// folder synced then), emptied without a sync when the last entry goes, and
// rewritten atomically into one frame when it passes kCompactBytes.
class GrantJournal {
 public:
  explicit GrantJournal(std::string path);
  GrantJournal(const GrantJournal&) = delete;
  GrantJournal& operator=(const GrantJournal&) = delete;

  // Reads the file into out (and into the journal): 0, also when there is no
  // file (no entries); 1 when it cannot be decoded (*why set; the journal
  // stays empty); an errno value when it cannot be read.
  int load(std::vector<Entry>& out, std::string* why) EXCLUDES(mu_);
  // Adds e, or replaces the entry of the same kind and handle, durably: 0,
  // or an errno value with the journal as it was.
  int record(const Entry& e) EXCLUDES(mu_);
  // Drops the entry of kind and handle: 0 (no write when there is none), or
  // an errno value with the entry kept. The drop is not flushed (a kill
  // cannot undo it; a power loss may, and replaying that entry again is
  // harmless); the next record flushes it with its own frame.
  int clear(Kind kind, const qv_resource_handle& h) EXCLUDES(mu_);
  // Replaces every entry with keep, durably (an empty journal empties the
  // file): 0 or an errno value.
  int reset(std::vector<Entry> keep) EXCLUDES(mu_);
  // A copy of the entries now recorded.
  std::vector<Entry> entries() const EXCLUDES(mu_);
  const std::string& path() const { return path_; }

 private:
  // Makes entries the file's: appended as a frame (flushed when durable),
  // the file emptied when there are none, rewritten as one frame when long.
  // On failure the file's last whole frame is entries_ again, as far as the
  // disk lets.
  int writeLocked(const std::vector<Entry>& entries, bool durable) REQUIRES(mu_);

  const std::string path_;
  mutable qv::Mutex mu_;
  qv_os::FrameFile file_ GUARDED_BY(mu_);
  std::vector<Entry> entries_ GUARDED_BY(mu_);
};

}  // namespace ms_journal

#endif  // VESK_MS_JOURNAL_H
