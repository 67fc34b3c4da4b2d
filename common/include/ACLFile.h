// Editor of the Tolv ACL stanza file: adds or replaces entries in one stanza,
// deletes named entries, or deletes a whole stanza, by copying the file into a
// work file and renaming it into place, so a reader sees the old or the new
// file and never a mix.
// Thread-safety: one object is used by one thread at a time; edits by any
// number of objects and threads are serialised by ACLFile::_file_mutex, and
// edits by other processes by a write lock on the lock file. Lock order:
// ManagementServerRccp::ACLMutex -> ACLFile::_file_mutex -> file lock.
#ifndef VESK_ACLFILE_H
#define VESK_ACLFILE_H

#include <stdio.h>

#include <string>
#include <vector>

#include "qv_mutex.h"

// Complete in StanzaEntry.h, which callers of the edits include.
struct StanzaEntry;

class ACLFile {
 public:
  // Fixed underlying type: a record may carry any other value, written as "".
  enum PermissionType : int { CLASS = 0, RESOURCE = 1, BOTH = 2 };
  enum PermissionLevel : int { NONE = 0, READ = 1, WRITE = 2, READ_WRITE = 3 };

  // Letters written for a type: "C", "R", "*"; "" for any other value.
  static const char* get_permission_type(int type);
  // Letters written for a level: "", "r", "w", "rw"; "" for any other value.
  static const char* get_permission_level(int level);

  // The ACL file, the default copy and the lock file, each resolved under
  // the QV_ROOT environment variable (empty or unset: the real paths).
  static std::string defaultACLFilePath();
  static std::string defaultCopyPath();
  static std::string lockFilePath();

  // Number of times any ACLFile object of this process has swapped a work
  // file into place (one per successful edit).
  static unsigned long rewriteCount();

  // Whether a swap also syncs the file's folder (by default it does). Off
  // only for edits that a later start makes again: without the folder sync a
  // power loss may bring the file before the swap back.
  void setFolderSync(bool on) { _sync_folder = on; }

  // Keeps fileName (at most 512 characters; a null fileName means
  // defaultACLFilePath()). Opens nothing.
  explicit ACLFile(const char* fileName = nullptr);
  // Frees the line buffer; an object holds no file or lock between calls.
  ~ACLFile();
  ACLFile(const ACLFile&) = delete;
  ACLFile& operator=(const ACLFile&) = delete;

  // Each edit answers 0 on success; 1 the ACL file or the work file cannot
  // be opened (also a missing or empty file whose default copy failed); 2 the
  // locks cannot be had (lock file busy for three attempts a second apart,
  // or not openable); 3 a read or write error while copying; 4 the swap
  // failed or a stanza header could not be written. On any non-zero answer
  // the ACL file is unchanged. The first successful swap through an object
  // leaves "<file>.orig" as a hard link to the file as it was before. The
  // file, a file made from the default copy and the backup are at most
  // 0640: the mode they come from, without world and group-write bits.

  // Writes the count entries into the first stanza named stanza (exact,
  // case-sensitive match), right after its header, replacing for each entry
  // the first old line of the same identity (case-insensitive). An absent
  // stanza is appended at the end of the file with the entries and then the
  // two local defaults "root@LOCALHOST" (rw) and "LOCALHOST" (r).
  // REQUIRES: entries points at count records (count may be 0).
  int AddOrUpdateEntries(const char* stanza, const StanzaEntry* entries, int count);
  // Removes from the first stanza named stanza the first line of each of the
  // count identities. An absent stanza leaves the file as it was (answer 0).
  // Answers -1 when the matching records cannot be allocated.
  int DeleteEntries(const char* stanza, const char* const* names, int count);
  // Removes the first stanza named stanza: its header, its entry and empty
  // lines; its comment lines stay. An absent stanza answers 0.
  int DeleteStanza(const char* stanza);

  // One edit of a batch: operation 1 adds or updates entries (as
  // AddOrUpdateEntries), 0 deletes the entries' identities (as
  // DeleteEntries; only HostName is used).
  struct Edit {
    int operation;
    std::string stanza;
    std::vector<StanzaEntry> entries;
  };
  // Applies the edits in order in one rewrite of the file: the result is
  // the file that the same AddOrUpdateEntries / DeleteEntries calls one
  // after the other would leave, but either all edits take effect or none.
  // Answers as the single edits do (an operation other than 0 or 1: 1).
  int ApplyEdits(const std::vector<Edit>& edits);

 private:
  enum CopyResult { FOUND = 0, AT_EOF = 1, READ_ERR = 2, WRITE_ERR = 3 };
  using EntryList = std::vector<const StanzaEntry*>;  // does not own the entries

  int _processFile(const char* stanza, const StanzaEntry* entries, int count, int operation);
  // 0: holds _file_mutex and the lock file; else holds neither.
  int _aquireFileLocks() TRY_ACQUIRE(0, _file_mutex);
  int _releaseFileLocks() RELEASE(_file_mutex);
  int _openFiles();
  int _fileExists();
  int _copyDefaultFile();
  int _closeFiles();
  int _SwapFiles();
  CopyResult _copy_till_stanza_found(const char* stanza);
  CopyResult _copy_stanza_to_outfile(EntryList& list, bool deleteAll);
  int _print_all_entries(const EntryList& list);
  int _print_entry(const StanzaEntry* entry);
  int _printToFile(FILE* stream, const char* format, ...) __attribute__((format(printf, 3, 4)));
  int _copyCurrentLine();
  int _endOutputLine();
  int _readLine();
  bool _lineIsStanzaHeader() const;
  bool _lineIsComment() const;
  int _first_token(std::string* token) const;
  static bool _entry_exists(EntryList& list, const char* name, bool remove);
  void _cleanup() RELEASE(_file_mutex);

  FILE* _input_file_ptr;
  FILE* _output_file_ptr;
  int _lock_file_fd;
  // Descriptors under the two streams (owned by the streams).
  int _input_fd;
  int _output_fd;
  // The line last read, with its newline (the last line may lack it), of
  // any length: getline's buffer, owned by the object.
  char* _currentLine;
  size_t _currentCap;
  size_t _currentLen;
  // The last byte written to the work file was a newline (or nothing was
  // written), so a new line may start there.
  bool _atLineStart;
  char _input_file_name[513];
  char _output_file_name[513];
  bool _backup_file_created;
  bool _created_new_acl_file;
  bool _sync_folder = true;

  static qv::Mutex _file_mutex;
};

#endif  // VESK_ACLFILE_H
