// ACLFile edits: the copy of the ACL file into the work file with one stanza
// changed. Thread-safety: see ACLFile.h; all file work happens under the
// class-wide mutex and the file lock.
#include "ACLFile.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <new>

#include "ACLFileInternal.h"
#include "StanzaEntry.h"

namespace {

// The single edits here become an operation code and a list of entries, and one routine streams
// the input file line by line into a work file. It copies up to the named stanza, deals with its
// header, writes new entries directly under it, then filters the old lines against the list and
// copies the rest. One line is held at a time; a header that stops a copying loop is still
// unwritten, so the caller decides whether it survives. Locks are taken first and the swap comes
// last, so an edit that fails earlier is never moved into place.
constexpr int kOpDelete = 0;
constexpr int kOpAdd = 1;
constexpr int kOpDeleteStanza = 2;
using aclfile_internal::kIdentityCompare;
using aclfile_internal::kPrintBuffer;
using aclfile_internal::localDefaults;

}  // namespace

namespace aclfile_internal {

const StanzaEntry* localDefaults() {
  static StanzaEntry defaults[2];
  static bool made = [] {
    defaults[0].init("root@LOCALHOST", ACLFile::BOTH, ACLFile::READ_WRITE,
                     "root on this node always has access");
    defaults[1].init("LOCALHOST", ACLFile::BOTH, ACLFile::READ, "every one else on this node can read only");
    return true;
  }();
  (void)made;
  return defaults;
}

int formatEntry(const StanzaEntry& e, std::string* out) {
  char buffer[kPrintBuffer];
  int n = snprintf(buffer, sizeof buffer, "\t%30s\t%s %-2s # %s\n", e.HostName,
                   ACLFile::get_permission_type(e.PermType), ACLFile::get_permission_level(e.PermLevel),
                   e.Comment);
  if (n < 0) return 1;
  if (static_cast<size_t>(n) > kPrintBuffer - 1) return 2;
  out->assign(buffer, static_cast<size_t>(n));
  return 0;
}

// The scan is bounded by n as well as by a NUL, so text need not be terminated. A tab, hostA, a
// tab and R give "hostA"; a blank line gives false and an empty token.
bool firstToken(const char* text, size_t n, std::string* token) {
  size_t i = 0;
  while (i < n && text[i] != '\0' && isspace(static_cast<unsigned char>(text[i]))) ++i;
  size_t start = i;
  while (i < n && text[i] != '\0' && !isspace(static_cast<unsigned char>(text[i]))) ++i;
  token->assign(text + start, i - start);
  return i > start;
}

}  // namespace aclfile_internal

const char* ACLFile::get_permission_type(int type) {
  switch (type) {
    case CLASS:
      return "C";
    case RESOURCE:
      return "R";
    case BOTH:
      return "*";
    default:
      return "";
  }
}

const char* ACLFile::get_permission_level(int level) {
  switch (level) {
    case READ:
      return "r";
    case WRITE:
      return "w";
    case READ_WRITE:
      return "rw";
    default:
      return "";
  }
}

ACLFile::ACLFile(const char* fileName)
    : _input_file_ptr(nullptr),
      _output_file_ptr(nullptr),
      _lock_file_fd(-1),
      _currentLine(nullptr),
      _currentCap(0),
      _currentLen(0),
      _atLineStart(true),
      _backup_file_created(false),
      _created_new_acl_file(false) {
  // Declared outside the branch because fileName may point into it until the copy below is made.
  std::string def;
  if (fileName == nullptr) {
    def = defaultACLFilePath();
    fileName = def.c_str();
  }
  snprintf(_input_file_name, sizeof _input_file_name, "%s", fileName);
  _output_file_name[0] = '\0';
}

ACLFile::~ACLFile() { free(_currentLine); }

int ACLFile::AddOrUpdateEntries(const char* stanza, const StanzaEntry* entries, int count) {
  return _processFile(stanza, entries, count, kOpAdd);
}

int ACLFile::DeleteEntries(const char* stanza, const char* const* names, int count) {
  if (count < 0) count = 0;
  StanzaEntry* matching = new (std::nothrow) StanzaEntry[count > 0 ? count : 1];
  if (matching == nullptr) return -1;
  // A delete matches on HostName alone; type, level and comment are fillers.
  for (int i = 0; i < count; ++i) matching[i].init(names[i], BOTH, READ, "");
  int rc = _processFile(stanza, matching, count, kOpDelete);
  delete[] matching;
  return rc;
}

int ACLFile::DeleteStanza(const char* stanza) { return _processFile(stanza, nullptr, 0, kOpDeleteStanza); }

void ACLFile::_cleanup() {
  _closeFiles();
  _releaseFileLocks();
}

int ACLFile::_processFile(const char* stanza, const StanzaEntry* entries, int count, int operation) {
  if (stanza == nullptr || (count > 0 && entries == nullptr)) return 1;
  if (_aquireFileLocks() != 0) return 2;
  if (_openFiles() != 0) {
    _releaseFileLocks();
    return 1;
  }
  _atLineStart = true;
  _currentLen = 0;

  EntryList list;
  try {
    list.reserve(static_cast<size_t>(count > 0 ? count : 0) + 2);
  } catch (const std::bad_alloc&) {
    _cleanup();
    return 3;
  }
  for (int i = 0; i < count; ++i) list.push_back(&entries[i]);

  CopyResult found = _copy_till_stanza_found(stanza);
  if (found == READ_ERR || found == WRITE_ERR) {
    _cleanup();
    return 3;
  }
  if (found == AT_EOF) {
    if (operation == kOpAdd) {
      // A last line without a newline would otherwise carry the new header.
      if (_endOutputLine() != 0 || _printToFile(_output_file_ptr, "%s\n", stanza) != 0) {
        _cleanup();
        return 4;
      }
      _atLineStart = true;
      list.push_back(&localDefaults()[0]);
      list.push_back(&localDefaults()[1]);
      if (_print_all_entries(list) != 0) {
        _cleanup();
        return 3;
      }
    }
  } else {
    if (operation != kOpDeleteStanza) {
      if (_copyCurrentLine() != 0) {
        _cleanup();
        return 3;
      }
      if (operation == kOpAdd && (_endOutputLine() != 0 || _print_all_entries(list) != 0)) {
        _cleanup();
        return 3;
      }
    }
    CopyResult rest = _copy_stanza_to_outfile(list, operation == kOpDeleteStanza);
    if (rest == READ_ERR || rest == WRITE_ERR) {
      _cleanup();
      return 3;
    }
    if (rest == FOUND) {
      // The next stanza's header is held; everything after it is copied as is.
      if (_copyCurrentLine() != 0) {
        _cleanup();
        return 4;
      }
      if (_copy_till_stanza_found(nullptr) != AT_EOF) {
        _cleanup();
        return 3;
      }
    }
  }

  int swap = _SwapFiles();
  _closeFiles();
  _releaseFileLocks();
  return swap != 0 ? 4 : 0;
}

ACLFile::CopyResult ACLFile::_copy_till_stanza_found(const char* stanza) {
  std::string token;
  for (;;) {
    int r = _readLine();
    if (r == 1) return AT_EOF;
    if (r != 0) return READ_ERR;
    if (stanza != nullptr && _lineIsStanzaHeader() && _first_token(&token) == 0 && token == stanza) {
      return FOUND;
    }
    int c = _copyCurrentLine();
    if (c == 1) return WRITE_ERR;
    if (c != 0) return READ_ERR;
  }
}

ACLFile::CopyResult ACLFile::_copy_stanza_to_outfile(EntryList& list, bool deleteAll) {
  std::string token;
  for (;;) {
    int r = _readLine();
    if (r == 1) return AT_EOF;
    if (r != 0) return READ_ERR;
    if (_lineIsStanzaHeader()) return FOUND;
    bool drop = false;
    if (!_lineIsComment()) {
      drop = deleteAll || (_first_token(&token) == 0 && _entry_exists(list, token.c_str(), true));
    }
    if (drop) continue;
    int c = _copyCurrentLine();
    if (c == 1) return WRITE_ERR;
    if (c != 0) return READ_ERR;
  }
}

bool ACLFile::_entry_exists(EntryList& list, const char* name, bool remove) {
  if (name == nullptr) return false;
  for (auto it = list.begin(); it != list.end(); ++it) {
    // Case is ignored and at most 128 characters count, because HostName holds no more; a longer
    // token in the file still matches its shortened name.
    if (strncasecmp(name, (*it)->HostName, kIdentityCompare) == 0) {
      // Erasing makes each list item cancel one line: with hostA listed once and two hostA lines
      // in the stanza, the first is dropped and the second stays. The iterator is invalid
      // afterwards, hence the immediate return.
      if (remove) list.erase(it);
      return true;
    }
  }
  return false;
}

int ACLFile::_print_all_entries(const EntryList& list) {
  int rc = 0;
  for (const StanzaEntry* e : list) {
    if (_print_entry(e) != 0) rc = 1;
  }
  return rc;
}

int ACLFile::_print_entry(const StanzaEntry* e) {
  std::string line;
  int rc = aclfile_internal::formatEntry(*e, &line);
  if (rc != 0) return rc;
  if (fwrite(line.data(), 1, line.size(), _output_file_ptr) != line.size()) return 2;
  _atLineStart = true;
  return 0;
}

int ACLFile::_printToFile(FILE* stream, const char* format, ...) {
  char buffer[kPrintBuffer];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(buffer, sizeof buffer, format, ap);
  va_end(ap);
  if (n < 0) return 1;
  if (static_cast<size_t>(n) > kPrintBuffer - 1) return 2;
  // Buffered: the work file is flushed and synced once before the swap,
  // which is what makes the edit durable; a flush per line only cost time.
  if (fputs(buffer, stream) == EOF) return 2;
  return 0;
}

// Answers 0 for a line, 1 at the end of the file, 2 on a read error. The length is cleared first,
// so after a failure no stale line can be copied.
int ACLFile::_readLine() {
  _currentLen = 0;
  ssize_t n = getline(&_currentLine, &_currentCap, _input_file_ptr);
  if (n < 0) return ferror(_input_file_ptr) ? 2 : 1;
  _currentLen = static_cast<size_t>(n);
  return 0;
}

// Copies the held line, every byte of it: 0 done, 1 write error.
int ACLFile::_copyCurrentLine() {
  if (_currentLen == 0) return 0;
  if (fwrite(_currentLine, 1, _currentLen, _output_file_ptr) != _currentLen) return 1;
  _atLineStart = _currentLine[_currentLen - 1] == '\n';
  return 0;
}

// Ends an unterminated last output line, so that new text starts a line.
int ACLFile::_endOutputLine() {
  if (_atLineStart) return 0;
  if (_printToFile(_output_file_ptr, "\n") != 0) return 1;
  _atLineStart = true;
  return 0;
}

bool ACLFile::_lineIsStanzaHeader() const {
  return _currentLen > 0 && isalpha(static_cast<unsigned char>(_currentLine[0])) != 0;
}

// Only a # in the first column counts; an indented one is treated like an entry line.
bool ACLFile::_lineIsComment() const { return _currentLen > 0 && _currentLine[0] == '#'; }

int ACLFile::_first_token(std::string* token) const {
  return aclfile_internal::firstToken(_currentLine, _currentLen, token) ? 0 : 1;
}
