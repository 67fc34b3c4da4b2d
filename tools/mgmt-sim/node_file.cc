// Node records as JSON: the record form of the store's rows, the nodes.json
// file of older roots, and the atomic file replace the server's other files
// use. Thread-safety: pure functions.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "json_values.h"
#include "node_json.h"

namespace mgmtsim {

using Json = nlohmann::ordered_json;

namespace {

std::string idText(uint64_t id) {
  char buf[24];
  snprintf(buf, sizeof(buf), "0x%016llx", static_cast<unsigned long long>(id));
  return buf;
}

Json toJson(const NodeRecord& r) {
  Json j;
  j["node_id"] = idText(r.node_id);
  j["hostname"] = r.hostname;
  j["mtms"] = r.mtms;
  j["version"] = r.version;
  if (r.has_partition) j["partition"] = r.partition;
  j["client_level"] = r.client_level;
  j["primary_names"] = r.primary_names;
  j["connectivity_names"] = r.connectivity_names;
  j["sfid"] = r.sfid;
  j["public_key"] = tolv::json::toHex(r.public_key.data(), r.public_key.size());
  j["accepted_at"] = r.accepted_at;
  return j;
}

bool fromJson(const Json& j, NodeRecord* r) {
  if (!j.is_object()) return false;
  auto s = [&](const char* k, std::string* out) {
    auto it = j.find(k);
    if (it == j.end() || !it->is_string()) return false;
    *out = it->get<std::string>();
    return true;
  };
  auto names = [&](const char* k, std::vector<std::string>* out) {
    auto it = j.find(k);
    if (it == j.end() || !it->is_array()) return false;
    for (const auto& e : *it) {
      if (!e.is_string()) return false;
      out->push_back(e.get<std::string>());
    }
    return true;
  };
  std::string id, key;
  if (!s("node_id", &id) || id.size() != 18 || id.compare(0, 2, "0x") != 0) return false;
  r->node_id = std::strtoull(id.c_str() + 2, nullptr, 16);
  auto v = j.find("version");
  if (v == j.end() || !v->is_number_unsigned()) return false;
  r->version = v->get<uint32_t>();
  r->has_partition = j.contains("partition");
  if (r->has_partition && !s("partition", &r->partition)) return false;
  return s("hostname", &r->hostname) && s("mtms", &r->mtms) && s("client_level", &r->client_level) &&
         names("primary_names", &r->primary_names) && names("connectivity_names", &r->connectivity_names) &&
         s("sfid", &r->sfid) && s("public_key", &key) && tolv::json::fromHex(key, &r->public_key) &&
         s("accepted_at", &r->accepted_at);
}

bool writeAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool replaceFile(const std::string& path, const std::string& data, std::string* why) {
  std::filesystem::path p(path);
  std::error_code ec;
  std::filesystem::create_directories(p.parent_path(), ec);
  std::string tmp = path + ".tmp." + std::to_string(getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    *why = "cannot create " + tmp + ": " + std::strerror(errno);
    return false;
  }
  bool ok = writeAll(fd, data) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    *why = "cannot write " + path + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  int dfd = ::open(p.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

std::string nodeStorePath(const std::string& root) { return root + "/var/mgmt-sim/nodes.db"; }

std::string nodeFilePath(const std::string& dbPath) {
  return (std::filesystem::path(dbPath).parent_path() / "nodes.json").string();
}

std::string nodeRecordText(const NodeRecord& rec) {
  return toJson(rec).dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool parseNodeRecordText(const std::string& text, NodeRecord* out) {
  Json j = Json::parse(text, nullptr, false);
  NodeRecord r;
  if (j.is_discarded() || !fromJson(j, &r)) return false;
  *out = std::move(r);
  return true;
}

bool loadNodeFile(const std::string& path, std::vector<NodeRecord>* out, std::string* why) {
  out->clear();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) && !ec) return true;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = "cannot read " + path;
    return false;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  Json j = Json::parse(ss.str(), nullptr, false);
  auto nodes = j.is_object() ? j.find("nodes") : j.end();
  if (j.is_discarded() || !j.is_object() || nodes == j.end() || !nodes->is_array()) {
    *why = path + " is not a node record file";
    return false;
  }
  for (const auto& e : *nodes) {
    NodeRecord r;
    if (!fromJson(e, &r)) {
      *why = path + " holds a damaged node record";
      return false;
    }
    out->push_back(std::move(r));
  }
  std::sort(out->begin(), out->end(),
            [](const NodeRecord& a, const NodeRecord& b) { return a.node_id < b.node_id; });
  return true;
}

}  // namespace mgmtsim
