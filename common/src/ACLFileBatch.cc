// ACLFile::ApplyEdits: several adds and deletes applied to the file's lines
// in memory, by the same rules as the single edits, and written in one
// rewrite, or not at all when they change nothing. Thread-safety: as the single edits (mutex, then file
// lock).
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <new>
#include <string>
#include <vector>

#include "ACLFile.h"
#include "ACLFileInternal.h"
#include "StanzaEntry.h"

namespace {

using aclfile_internal::kIdentityCompare;

// A line with its newline (the last line of a file may lack it).
struct Lines {
  std::vector<std::string> text;

  static bool isHeader(const std::string& l) {
    return !l.empty() && isalpha(static_cast<unsigned char>(l[0]));
  }
  static bool isComment(const std::string& l) { return !l.empty() && l[0] == '#'; }
  static bool token(const std::string& l, std::string* t) {
    return aclfile_internal::firstToken(l.data(), l.size(), t);
  }
  // Index of the first header whose token is stanza, or -1.
  long find(const std::string& stanza) const {
    std::string t;
    for (size_t i = 0; i < text.size(); ++i) {
      if (isHeader(text[i]) && token(text[i], &t) && t == stanza) return static_cast<long>(i);
    }
    return -1;
  }
  static void endLine(std::string& l) {
    if (!l.empty() && l.back() != '\n') l += '\n';
  }
};

// Removes, in the stanza whose header is at index h, the first line of
// each identity of list (each identity cancels at most one line).
void cancelFirstLines(Lines& lines, size_t h, std::vector<const StanzaEntry*> list) {
  std::string t;
  for (size_t i = h + 1; i < lines.text.size() && !Lines::isHeader(lines.text[i]);) {
    const std::string& l = lines.text[i];
    bool drop = false;
    if (!Lines::isComment(l) && Lines::token(l, &t)) {
      for (auto it = list.begin(); it != list.end(); ++it) {
        if (strncasecmp(t.c_str(), (*it)->HostName, kIdentityCompare) == 0) {
          list.erase(it);
          drop = true;
          break;
        }
      }
    }
    if (drop)
      lines.text.erase(lines.text.begin() + static_cast<long>(i));
    else
      ++i;
  }
}

// One edit on the lines: 0, or 3 when an entry line cannot be formatted.
int applyOne(Lines& lines, const ACLFile::Edit& e) {
  std::vector<const StanzaEntry*> list;
  for (const StanzaEntry& s : e.entries) list.push_back(&s);
  long h = lines.find(e.stanza);
  if (h < 0) {
    if (e.operation != 1) return 0;
    if (!lines.text.empty()) Lines::endLine(lines.text.back());
    lines.text.push_back(e.stanza + "\n");
    list.push_back(&aclfile_internal::localDefaults()[0]);
    list.push_back(&aclfile_internal::localDefaults()[1]);
    for (const StanzaEntry* s : list) {
      std::string l;
      if (aclfile_internal::formatEntry(*s, &l) != 0) return 3;
      lines.text.push_back(std::move(l));
    }
    return 0;
  }
  size_t hi = static_cast<size_t>(h);
  cancelFirstLines(lines, hi, list);
  if (e.operation == 1) {
    Lines::endLine(lines.text[hi]);
    std::vector<std::string> added;
    for (const StanzaEntry* s : list) {
      std::string l;
      if (aclfile_internal::formatEntry(*s, &l) != 0) return 3;
      added.push_back(std::move(l));
    }
    lines.text.insert(lines.text.begin() + static_cast<long>(hi) + 1, added.begin(), added.end());
  }
  return 0;
}

}  // namespace

int ACLFile::ApplyEdits(const std::vector<Edit>& edits) {
  for (const Edit& e : edits) {
    if (e.operation != 0 && e.operation != 1) return 1;
  }
  if (_aquireFileLocks() != 0) return 2;
  if (_openFiles() != 0) {
    _releaseFileLocks();
    return 1;
  }
  int rc = 0;
  try {
    Lines lines;
    char* buf = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&buf, &cap, _input_file_ptr)) >= 0) {
      lines.text.emplace_back(buf, static_cast<size_t>(n));  // every byte, NULs too
    }
    free(buf);
    if (ferror(_input_file_ptr)) rc = 3;
    const std::vector<std::string> before = rc == 0 ? lines.text : std::vector<std::string>();
    for (size_t i = 0; rc == 0 && i < edits.size(); ++i) rc = applyOne(lines, edits[i]);
    if (rc == 0 && lines.text == before) {
      // the file already says what the edits ask (a name granted again): no
      // rewrite, no flush, and the work file goes
      _cleanup();
      return 0;
    }
    for (size_t i = 0; rc == 0 && i < lines.text.size(); ++i) {
      const std::string& l = lines.text[i];
      if (fwrite(l.data(), 1, l.size(), _output_file_ptr) != l.size()) rc = 3;
    }
  } catch (const std::bad_alloc&) {
    rc = 3;
  }
  if (rc != 0) {
    _closeFiles();
    _releaseFileLocks();
    return rc;
  }
  int swap = _SwapFiles();
  _closeFiles();
  _releaseFileLocks();
  return swap != 0 ? 4 : 0;
}
