// mgmt-sim call: one request to a node's tolvd from the management server's
// side. The session proves the server's host with the server's node key
// (the security stand-in under the server's root) from the server's address,
// as the server's own sessions would; or it starts unauthenticated.
// Thread-safety: runCall sets process environment variables (QV_ROOT,
// QV_SOURCE_ADDR, QV_SEC_MECH) and must run alone in a single-threaded
// command.
#ifndef MGMT_SIM_NODE_CALL_H
#define MGMT_SIM_NODE_CALL_H

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace mgmtsim {

// What to run.
struct CallRequest {
  std::string root;     // the server's QV_ROOT (its node key); required
  std::string node;     // the node's tolvd: NAME[:PORT] (no port: QV_PORT)
  std::string from;     // numeric source address (empty: the system's choice)
  bool unauth = false;  // start the session with QV_SEC_MECH=none
  // "syncdata": the resource action SyncData (version 1, the pairs of
  //   `values`: LocalHostname, ClusterTM or ClusterSNum, at most 14) on the
  //   "ZARN.ManagementServer" resources that select matches;
  // "query": the persistent attributes `names` (none: all) of the resources
  //   of cls that select matches;
  // "classquery": the persistent class attributes `names` (none: all) of cls;
  // "set": the string attributes `values` of the resources of cls that
  //   select matches;
  // "define": one resource of cls with the string attributes `values`.
  std::string op;
  std::string cls;
  std::string select;  // empty: every resource
  std::vector<std::string> names;
  std::vector<std::pair<std::string, std::string>> values;  // set, define, syncdata
};

// The answer: {"results": [...]} when every record succeeded, else
// {"errors": [{"errnum": N, "message": "..."}], "results": [...]} holding
// each failed record (a refused session: the session start's error). A
// result of "query" is {"ResourceHandle": text, NAME: value, ...}, of
// "syncdata" {"ResourceHandle": text, "data": [the structured data]}, of
// "set" and "define" {"ResourceHandle": text}.
nlohmann::ordered_json runCall(const CallRequest& req);

// Checks a request before anything is sent: a known op, a class where the
// op needs one, NAME=VALUE pairs for "set", "define" and "syncdata", a numeric source
// address. False with *why.
bool checkCall(const CallRequest& req, std::string* why);

// The request's "NAME=VALUE" arguments into req->values; false with *why
// for an argument without '=' or without a name.
bool parseAssignments(const std::vector<std::string>& args, CallRequest* req, std::string* why);

}  // namespace mgmtsim

#endif  // MGMT_SIM_NODE_CALL_H
