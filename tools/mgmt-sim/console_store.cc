// The console's grants and peer-domain requests; see console_store.h.
// Thread-safety: see console_store.h.
#include "console_store.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "json_values.h"
#include "node_store.h"

namespace mgmtsim {

namespace {

using Json = nlohmann::ordered_json;

// Keeps the console's state in one JSON file and holds no copy of it in memory between calls. Each
// member takes the mutex, loads the whole document with readDoc(), edits it and hands it to
// writeDoc(). The lock has to span both the read and the write, or one thread's change could
// overwrite another's. A failed read returns before anything is written, and a file that cannot be
// opened counts as a document with two empty arrays.
bool readDoc(const std::string& path, Json* doc, std::string* why) {
  std::ifstream in(path);
  if (!in) {
    *doc = Json{{"grants", Json::array()}, {"peer_domain_requests", Json::array()}};
    return true;
  }
  std::stringstream s;
  s << in.rdbuf();
  *doc = Json::parse(s.str(), nullptr, false);
  // Parsing without exceptions yields a discarded value on bad input. is_object() must come before
  // the lookups, because [] with a string key throws on an array or a number; a missing key is
  // inserted as null and so fails is_array().
  if (doc->is_discarded() || !doc->is_object() || !(*doc)["grants"].is_array() ||
      !(*doc)["peer_domain_requests"].is_array()) {
    *why = path + " does not parse";
    return false;
  }
  return true;
}

bool writeDoc(const std::string& path, const Json& doc, std::string* why) {
  // The replace handler substitutes bytes that are not valid UTF-8, where the default one would
  // make dump() throw.
  return replaceFile(path, doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n", why);
}

}  // namespace

std::string consoleStorePath(const std::string& root) { return root + "/var/mgmt-sim/console.json"; }

bool ConsoleStore::grant(const GrantRecord& rec, std::string* why) {
  std::lock_guard<std::mutex> g(_mutex);
  Json doc;
  if (!readDoc(_path, &doc, why)) return false;
  Json grants = Json::array();
  for (const auto& e : doc["grants"])
    if (e.value("hostname", "") != rec.hostname) grants.push_back(e);
  // A renewed grant moves to the end of the list. The key is stored as hex because its raw bytes
  // need not be valid UTF-8.
  grants.push_back({{"hostname", rec.hostname},
                    {"lpar", rec.lpar},
                    {"mtms", rec.mtms},
                    {"public_key", tolv::json::toHex(rec.public_key.data(), rec.public_key.size())},
                    {"primary_names", rec.primary_names},
                    {"connectivity_names", rec.connectivity_names}});
  doc["grants"] = grants;
  return writeDoc(_path, doc, why);
}

bool ConsoleStore::revoke(const std::string& hostname, bool* removed, std::string* why) {
  std::lock_guard<std::mutex> g(_mutex);
  Json doc;
  if (!readDoc(_path, &doc, why)) return false;
  Json grants = Json::array();
  *removed = false;
  for (const auto& e : doc["grants"]) {
    if (e.value("hostname", "") == hostname) {
      *removed = true;
      continue;
    }
    grants.push_back(e);
  }
  // Without a match the same grants are written back and the call still succeeds, with *removed
  // false.
  doc["grants"] = grants;
  return writeDoc(_path, doc, why);
}

bool ConsoleStore::peerDomainAsked(uint64_t node_id, const std::string& mtms, std::string* why) {
  std::lock_guard<std::mutex> g(_mutex);
  Json doc;
  if (!readDoc(_path, &doc, why)) return false;
  // Earlier entries are not searched, so a node that asks twice is listed twice.
  doc["peer_domain_requests"].push_back({{"node_id", node_id}, {"mtms", mtms}});
  return writeDoc(_path, doc, why);
}

}  // namespace mgmtsim
