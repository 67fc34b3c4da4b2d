// The grant journal's text form and its file; see ms_journal.h.
//
//   QVGJ 1
//   entry define 00000000.0000000a.00000001.00000002.00000003 1
//                       (kind define, undefine or refresh; handle; type)
//   host 127.0.0.2
//   node 0x00000000000000b1
//   acl <name>          one per ACL file stanza / Tolv ACL name
//   listener <name>     one per listener entry
//   listeners           the listener script was (or is about to be) run
//   key <name>          one per trusted-host entry that was new
//   end
//
// A name is written with every byte outside '!'..'~' and '%' as %XX, so that
// a line always holds whole tokens. The file holds that text in frames
// appended one after another:
//
//   QVGF <length of the text, decimal> <FNV-1a 64 of the text, 16 hex>
//   <the text>
// Thread-safety: see ms_journal.h.

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "ms_journal.h"
#include "qv_frames.h"
#include "qv_os.h"

namespace ms_journal {

namespace {

constexpr const char* kHeader = "QVGJ 1";
constexpr std::string_view kFrameTag = "QVGF";

std::string escape(const std::string& s) {
  std::string out;
  for (unsigned char ch : s) {
    if (ch > ' ' && ch <= '~' && ch != '%') {
      out += static_cast<char>(ch);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", ch);
      out += buf;
    }
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A name token back to its bytes: false for a raw byte that escape() never
// writes, a broken %XX, a NUL or an empty name.
bool unescape(std::string_view t, std::string& out) {
  out.clear();
  for (size_t i = 0; i < t.size(); ++i) {
    const unsigned char ch = static_cast<unsigned char>(t[i]);
    if (ch == '%') {
      if (t.size() - i < 3) return false;
      const int hi = hexDigit(t[i + 1]), lo = hexDigit(t[i + 2]);
      if (hi < 0 || lo < 0) return false;
      const char b = static_cast<char>(hi * 16 + lo);
      if (b == '\0') return false;
      out += b;
      i += 2;
    } else if (ch > ' ' && ch <= '~') {
      out += static_cast<char>(ch);
    } else {
      return false;
    }
  }
  return !out.empty();
}

// Exactly `digits` hexadecimal digits at most (at least one) into v.
bool parseHex(std::string_view t, size_t digits, uint64_t& v) {
  if (t.empty() || t.size() > digits) return false;
  v = 0;
  for (char c : t) {
    const int d = hexDigit(c);
    if (d < 0) return false;
    v = v * 16 + static_cast<uint64_t>(d);
  }
  return true;
}

bool parseHandle(std::string_view t, qv_resource_handle& h) {
  uint32_t* words[5] = {&h.header, &h.id1, &h.id2, &h.id3, &h.id4};
  for (int i = 0; i < 5; ++i) {
    const size_t dot = t.find('.');
    const std::string_view part = i < 4 ? t.substr(0, dot) : t;
    if (i < 4 && dot == std::string_view::npos) return false;
    uint64_t v = 0;
    if (!parseHex(part, 8, v)) return false;
    *words[i] = static_cast<uint32_t>(v);
    if (i < 4) t.remove_prefix(dot + 1);
  }
  return true;
}

// The blank-separated tokens of one line.
std::vector<std::string_view> tokens(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

struct Parser {
  std::vector<Entry>& out;
  std::string* why;
  Entry cur;
  bool open = false;

  bool bad(const std::string& what, size_t lineNo) {
    if (why) *why = "line " + std::to_string(lineNo) + ": " + what;
    return false;
  }

  bool addName(std::vector<std::string>& list, std::string_view t, size_t n) {
    std::string name;
    if (!unescape(t, name)) return bad("bad name", n);
    if (list.size() >= kMaxNames) return bad("too many names", n);
    list.push_back(std::move(name));
    return true;
  }

  bool startEntry(const std::vector<std::string_view>& t, size_t n) {
    if (open) return bad("entry inside an entry", n);
    if (t.size() != 4) return bad("entry needs kind, handle and type", n);
    if (out.size() >= kMaxEntries) return bad("too many entries", n);
    cur = Entry();
    if (t[1] == "define")
      cur.kind = Kind::Define;
    else if (t[1] == "undefine")
      cur.kind = Kind::Undefine;
    else if (t[1] == "refresh")
      cur.kind = Kind::Refresh;
    else
      return bad("unknown kind", n);
    if (!parseHandle(t[2], cur.handle)) return bad("bad handle", n);
    if (t[3] != "0" && t[3] != "1") return bad("bad manager type", n);
    cur.managerType = t[3] == "1" ? 1 : 0;
    open = true;
    return true;
  }

  bool field(const std::vector<std::string_view>& t, size_t n) {
    const std::string_view k = t[0];
    if (k == "entry") return startEntry(t, n);
    if (!open) return bad("field outside an entry", n);
    if (k == "end") {
      if (t.size() != 1) return bad("end takes nothing", n);
      if (cur.hostname.empty()) return bad("entry without host", n);
      out.push_back(std::move(cur));
      cur = Entry();
      open = false;
      return true;
    }
    if (k == "listeners") {
      if (t.size() != 1) return bad("listeners takes nothing", n);
      cur.grants.listenersAdded = true;
      return true;
    }
    if (t.size() != 2) return bad("field needs one value", n);
    if (k == "host") {
      if (!cur.hostname.empty()) return bad("second host", n);
      return unescape(t[1], cur.hostname) || bad("bad host", n);
    }
    if (k == "node") {
      uint64_t v = 0;
      if (t[1].size() < 3 || t[1].substr(0, 2) != "0x" || !parseHex(t[1].substr(2), 16, v))
        return bad("bad node ID", n);
      cur.grants.nodeId.val_uint64 = v;
      return true;
    }
    if (k == "acl") return addName(cur.grants.acl, t[1], n);
    if (k == "key") return addName(cur.grants.keys, t[1], n);
    if (k == "listener") {
      std::string name;
      if (!unescape(t[1], name)) return bad("bad name", n);
      if (cur.grants.listeners.size() >= kMaxNames) return bad("too many names", n);
      cur.grants.listeners.insert(std::move(name));
      return true;
    }
    return bad("unknown field", n);
  }
};

}  // namespace

std::string handleText(const qv_resource_handle& h) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%08x.%08x.%08x.%08x.%08x", h.header, h.id1, h.id2, h.id3, h.id4);
  return buf;
}

bool sameHandle(const qv_resource_handle& a, const qv_resource_handle& b) {
  return a.header == b.header && a.id1 == b.id1 && a.id2 == b.id2 && a.id3 == b.id3 && a.id4 == b.id4;
}

std::string encode(const std::vector<Entry>& entries) {
  std::string s = std::string(kHeader) + "\n";
  for (const Entry& e : entries) {
    const char* kind = e.kind == Kind::Define     ? "define "
                       : e.kind == Kind::Undefine ? "undefine "
                                                  : "refresh ";
    s += std::string("entry ") + kind + handleText(e.handle) + (e.managerType == 1 ? " 1\n" : " 0\n");
    s += "host " + escape(e.hostname) + "\n";
    char node[32];
    std::snprintf(node, sizeof node, "0x%016" PRIx64, static_cast<uint64_t>(e.grants.nodeId.val_uint64));
    s += std::string("node ") + node + "\n";
    for (const std::string& n : e.grants.acl) s += "acl " + escape(n) + "\n";
    for (const std::string& n : e.grants.listeners) s += "listener " + escape(n) + "\n";
    if (e.grants.listenersAdded) s += "listeners\n";
    for (const std::string& n : e.grants.keys) s += "key " + escape(n) + "\n";
    s += "end\n";
  }
  return s;
}

int decode(std::string_view text, std::vector<Entry>& out, std::string* why) {
  out.clear();
  if (text.size() > kMaxBytes) {
    if (why) *why = "larger than " + std::to_string(kMaxBytes) + " bytes";
    return 1;
  }
  Parser p{out, why, Entry(), false};
  size_t lineNo = 0;
  bool header = false;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      p.bad("last line not ended", lineNo + 1);
      out.clear();
      return 1;
    }
    const std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl + 1);
    ++lineNo;
    if (!header) {
      if (line != kHeader) {
        p.bad("not a grant journal", lineNo);
        out.clear();
        return 1;
      }
      header = true;
      continue;
    }
    const std::vector<std::string_view> t = tokens(line);
    if (t.empty() || !p.field(t, lineNo)) {
      if (t.empty()) p.bad("empty line", lineNo);
      out.clear();
      return 1;
    }
  }
  if (!header || p.open) {
    p.bad(header ? "entry not ended" : "empty file", lineNo);
    out.clear();
    return 1;
  }
  return 0;
}

std::string frame(const std::vector<Entry>& entries) { return qv_os::frameOf(kFrameTag, encode(entries)); }

int decodeFile(std::string_view file, std::vector<Entry>& out, std::string* why) {
  out.clear();
  if (file.size() > kMaxBytes) {
    if (why) *why = "larger than " + std::to_string(kMaxBytes) + " bytes";
    return 1;
  }
  if (file.empty()) return 0;
  if (!qv_os::startsWithFrame(file, kFrameTag)) return decode(file, out, why);  // the text alone
  // a frame cut short, or whose bytes did not all reach the disk, is where a
  // write stopped: nothing after it was ever flushed
  const qv_os::FrameScan scan = qv_os::scanFrames(file, kFrameTag);
  std::vector<Entry> last;
  for (std::string_view body : scan.bodies)
    if (decode(body, last, why) != 0) return 1;
  out = std::move(last);
  return 0;
}

std::string encodeRecord(const Entry& e) { return encode({e}); }

int decodeRecord(std::string_view text, Entry& out, std::string* why) {
  std::vector<Entry> all;
  if (decode(text, all, why) != 0) return 1;
  if (all.size() != 1) {
    if (why) *why = "not one entry";
    return 1;
  }
  out = std::move(all.front());
  return 0;
}

std::string defaultPath() { return qv_os::rootPath("/var/qv/ZARN.VESKAgentRM/grants.journal"); }

GrantJournal::GrantJournal(std::string path)
    : path_(std::move(path)), file_(path_, std::string(kFrameTag), 0600, kCompactBytes, 0) {}

int GrantJournal::load(std::vector<Entry>& out, std::string* why) {
  qv::MutexLock l(mu_);
  entries_.clear();
  out.clear();
  std::string last;
  std::vector<std::string> all;
  const int rc = file_.load(kMaxBytes, &last, &all);
  if (rc == EFBIG) {
    if (why) *why = "larger than " + std::to_string(kMaxBytes) + " bytes";
    return 1;
  }
  if (rc != 0) return rc;
  // every whole frame decodes, or the file is refused
  for (const std::string& body : all)
    if (decode(body, out, why) != 0) return 1;
  entries_ = out;
  return 0;
}

int GrantJournal::writeLocked(const std::vector<Entry>& entries, bool durable) {
  if (entries.empty()) return file_.truncate(durable);
  const int mk = qv_os::makeDirs(qv_os::dirName(path_), 0700);
  if (mk != 0) return mk;
  return file_.write(encode(entries), durable);
}

int GrantJournal::record(const Entry& e) {
  qv::MutexLock l(mu_);
  std::vector<Entry> next = entries_;
  bool replaced = false;
  for (Entry& x : next)
    if (x.kind == e.kind && sameHandle(x.handle, e.handle)) {
      x = e;
      replaced = true;
    }
  if (!replaced) next.push_back(e);
  const int rc = writeLocked(next, true);
  if (rc == 0) entries_ = std::move(next);
  return rc;
}

int GrantJournal::clear(Kind kind, const qv_resource_handle& h) {
  qv::MutexLock l(mu_);
  std::vector<Entry> next;
  for (const Entry& x : entries_)
    if (!(x.kind == kind && sameHandle(x.handle, h))) next.push_back(x);
  if (next.size() == entries_.size()) return 0;
  // The removal need not survive a power loss: an entry that comes back is
  // one whose row was committed (dropped at start-up) or whose grants are
  // gone already (withdrawn again, which changes nothing). The next
  // record's flush of the file makes the removal durable anyway.
  const int rc = writeLocked(next, false);
  if (rc == 0) entries_ = std::move(next);
  return rc;
}

std::vector<Entry> GrantJournal::entries() const {
  qv::MutexLock l(mu_);
  return entries_;
}

int GrantJournal::reset(std::vector<Entry> keep) {
  qv::MutexLock l(mu_);
  const int rc = writeLocked(keep, true);
  if (rc == 0) entries_ = std::move(keep);
  return rc;
}

}  // namespace ms_journal
