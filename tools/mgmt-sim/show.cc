// Rendering of accepted nodes for mgmt-sim --show; see show.h.
// Thread-safety: pure functions.
#include "show.h"

#include <openssl/sha.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "json_values.h"

namespace mgmtsim {

namespace {

// Turns stored node records into printable text or JSON. Both renderers keep the order of the list
// and show the node ID with 16 hex digits, but they treat received bytes differently: the text
// form escapes names itself, while the JSON form leaves that to the JSON library. The text form
// reduces the public key to a fingerprint; the JSON form carries it whole in hex.
std::string escaped(const std::string& s) {
  std::string out;
  // Taken as unsigned, so bytes from 0x80 up, as in UTF-8 names, do not turn negative and match c
  // < 0x20.
  for (unsigned char c : s) {
    // Doubling keeps a received backslash distinct from the start of an escape made below.
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      // Backslash, x, two digits and the final zero fill the 5 bytes; a newline becomes \x0a.
      char buf[5];
      snprintf(buf, sizeof(buf), "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string quotedList(const std::vector<std::string>& names) {
  if (names.empty()) return "(none)";
  std::string out;
  for (const auto& n : names) {
    // Even an empty name adds its two quotes, so out is empty only before the first entry.
    if (!out.empty()) out += ", ";
    out += "\"" + escaped(n) + "\"";
  }
  return out;
}

std::string fingerprint(const std::string& key) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), md);
  return tolv::json::toHex(md, sizeof(md));
}

}  // namespace

std::string renderNodesText(const std::vector<NodeRecord>& nodes) {
  if (nodes.empty()) return "no nodes accepted\n";
  std::string out;
  for (const auto& r : nodes) {
    char id[24];
    snprintf(id, sizeof(id), "0x%016llx", static_cast<unsigned long long>(r.node_id));
    out += "node " + std::string(id) + "\n";
    out += "  hostname:           \"" + escaped(r.hostname) + "\"\n";
    out += "  protocol version:   " + std::to_string(r.version) + "\n";
    out += "  accepted at:        " + r.accepted_at + "\n";
    out += "  type-model-serial:  \"" + escaped(r.mtms) + "\"\n";
    out += "  partition:          " + (r.has_partition ? "\"" + escaped(r.partition) + "\"" : "(not sent)") +
           "\n";
    out += "  client level:       \"" + escaped(r.client_level) + "\"\n";
    out += "  primary names:      " + quotedList(r.primary_names) + "\n";
    out += "  connectivity names: " + quotedList(r.connectivity_names) + "\n";
    out += "  storage facility:   \"" + escaped(r.sfid) + "\"\n";
    out += "  public key:         " + std::to_string(r.public_key.size()) + " bytes, sha256 " +
           fingerprint(r.public_key) + "\n";
  }
  return out;
}

std::string renderNodesJson(const std::vector<NodeRecord>& nodes) {
  nlohmann::ordered_json j;
  // Set up front so that an empty list prints as [] and not as null.
  j["nodes"] = nlohmann::ordered_json::array();
  for (const auto& r : nodes) {
    nlohmann::ordered_json n;
    char id[24];
    snprintf(id, sizeof(id), "0x%016llx", static_cast<unsigned long long>(r.node_id));
    // Kept as a string because many JSON readers hold numbers as doubles, which cannot represent
    // every 64-bit ID.
    n["node_id"] = id;
    n["hostname"] = r.hostname;
    n["version"] = r.version;
    n["accepted_at"] = r.accepted_at;
    n["mtms"] = r.mtms;
    if (r.has_partition) n["partition"] = r.partition;
    n["client_level"] = r.client_level;
    n["primary_names"] = r.primary_names;
    n["connectivity_names"] = r.connectivity_names;
    n["sfid"] = r.sfid;
    n["public_key"] = tolv::json::toHex(r.public_key.data(), r.public_key.size());
    j["nodes"].push_back(n);
  }
  // names from nodes need not be UTF-8: replace what is not
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace mgmtsim
