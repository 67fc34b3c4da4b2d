// The ACL store of tolvd.
// Thread-safety: see acl_store.h.
#include "acl_store.h"

#include <cerrno>
#include <cstring>

#include "io.h"
#include "json_values.h"
#include "qv_frames.h"
#include "qv_mutex.h"
#include "qv_os.h"

namespace tolvd {

using tolv::json::Json;

namespace {

// Larger than any store tolvd writes (ACLs of every class and resource).
constexpr size_t kMaxStore = 256u << 20;
// The file is rewritten as one frame when it would pass 1 MiB and 16 frames.
constexpr size_t kCompactBytes = 1u << 20;
constexpr size_t kCompactFrames = 16;

// The store's file as this process last left it. Writers may hold
// State::mutex shared only, so the file has a lock of its own (a leaf).
struct StoreFile {
  qv::Mutex mu;
  std::unique_ptr<qv_os::FrameFile> file GUARDED_BY(mu);
  std::string path GUARDED_BY(mu);
};

StoreFile& storeFile() {
  static StoreFile* s = new StoreFile;  // never destroyed: used until exit
  return *s;
}

// The writer of path (a new one when QV_ROOT moved, as between tests).
qv_os::FrameFile& fileFor(StoreFile& s, const std::string& path) REQUIRES(s.mu) {
  if (!s.file || s.path != path) {
    s.file = std::make_unique<qv_os::FrameFile>(path, "QVAF", 0600, kCompactBytes, kCompactFrames);
    s.path = path;
  }
  return *s.file;
}

Json aclJson(const Acl& a) {
  return Json{{"data", tolv::json::toHex(a.data.data(), a.data.size())}, {"flags", a.flags}};
}

bool aclFrom(const Json& j, Acl* a) {
  if (!j.is_object() || !j.contains("data") || !j["data"].is_string() || !j.contains("flags") ||
      !j["flags"].is_number_unsigned())
    return false;
  Acl out;
  if (!tolv::json::fromHex(j["data"].get<std::string>(), &out.data)) return false;
  out.flags = j["flags"].get<uint32_t>();
  out.present = !out.data.empty() || out.flags != 0;
  *a = std::move(out);
  return true;
}

}  // namespace

std::string aclStorePath() { return tolv::io::rootPath("/var/qv/cfg/tolvd-acls.json"); }

bool saveAcls(const State& st, std::string* why) {
  Json doc = Json::object();
  for (const auto& [name, c] : st.classes) {
    Json cj = {{"class", aclJson(c->class_acl)},
               {"resource_initial", aclJson(c->initial_acl)},
               {"resource_shared", aclJson(c->shared_acl)}};
    Json rs = Json::object();
    for (const auto& r : c->resources)
      if (r.has_acl) rs[handleText(r.handle)] = aclJson(r.acl);
    for (const auto& [h, a] : c->rm_acls) rs[h] = aclJson(a);
    cj["resources"] = std::move(rs);
    doc[name] = std::move(cj);
  }
  std::string path = aclStorePath();
  // One frame appended and synced; a cut frame leaves the one before it.
  StoreFile& s = storeFile();
  qv::MutexLock l(s.mu);
  int err = qv_os::makeDirs(qv_os::dirName(path), 0755);
  if (err == 0) err = fileFor(s, path).write(doc.dump());
  if (err != 0) {
    *why = "store " + path + ": " + std::strerror(err);
    return false;
  }
  return true;
}

bool loadAcls(State* st, std::string* why) {
  std::string text;
  const std::string path = aclStorePath();
  StoreFile& s = storeFile();
  qv::MutexLock l(s.mu);
  qv_os::FrameFile& file = fileFor(s, path);
  int err = file.load(kMaxStore, &text);
  if (err == 0 && text.empty()) return true;  // nothing written yet
  if (err != 0) {
    *why = aclStorePath() + ": " + std::strerror(err);
    return false;
  }
  if (!loadAclsText(text, st, why)) {
    *why = aclStorePath() + ": " + *why;
    return false;
  }
  return true;
}

bool loadAclsText(const std::string& text, State* st, std::string* why) {
  Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    *why = "not a JSON object";
    return false;
  }
  // Everything is checked before anything is applied.
  struct Change {
    ClassInfo* c;
    Acl cls, initial, shared;
    std::map<std::string, Acl> resources;
  };
  std::vector<Change> changes;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    ClassInfo* c = st->find(it.key());
    if (c == nullptr) continue;
    const Json& cj = it.value();
    Change ch{c, {}, {}, {}, {}};
    if (!cj.is_object() || !cj.contains("class") || !aclFrom(cj["class"], &ch.cls) ||
        !cj.contains("resource_initial") || !aclFrom(cj["resource_initial"], &ch.initial) ||
        !cj.contains("resource_shared") || !aclFrom(cj["resource_shared"], &ch.shared) ||
        !cj.contains("resources") || !cj["resources"].is_object()) {
      *why = "class " + it.key() + " is not a stored ACL set";
      return false;
    }
    for (auto r = cj["resources"].begin(); r != cj["resources"].end(); ++r) {
      Acl a;
      qv_resource_handle_t h;
      if (qv_handle_from_text(r.key().c_str(), &h) != 0 || !aclFrom(r.value(), &a)) {
        *why = "resource ACL " + r.key() + " of " + it.key() + " is bad";
        return false;
      }
      ch.resources[r.key()] = std::move(a);
    }
    changes.push_back(std::move(ch));
  }
  for (auto& ch : changes) {
    ch.c->class_acl = ch.cls;
    ch.c->initial_acl = ch.initial;
    ch.c->shared_acl = ch.shared;
    for (auto& [h, a] : ch.resources) {
      if (!ch.c->from_profile) {
        ch.c->rm_acls[h] = a;
        continue;
      }
      qv_resource_handle_t hd;
      qv_handle_from_text(h.c_str(), &hd);
      if (Resource* r = ch.c->findResource(hd)) {
        r->acl = a;
        r->has_acl = true;
      }
    }
  }
  return true;
}

}  // namespace tolvd
