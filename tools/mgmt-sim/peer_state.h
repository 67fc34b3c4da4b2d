// mgmt-sim peer-state: a console changes the peer domain a node's tolvd
// serves, to drive the node's peer-domain checks while it runs. The
// "ZARN.PeerDomain" resources (the node's local scope) and the
// "ZARN.PeerNode" resources (the peer domain's scope) get a new OpState, a
// new Name, or are defined or undefined, over sessions to the node's tolvd.
// Thread-safety: one caller at a time (the lv_ client library's sessions).
#ifndef MGMT_SIM_PEER_STATE_H
#define MGMT_SIM_PEER_STATE_H

#include <cstdint>
#include <string>
#include <vector>

namespace mgmtsim {

// A wanted state: a resource that is absent, or one whose OpState is state
// (1 = online).
struct PeerState {
  bool absent = false;
  uint32_t state = 0;
};

struct NodeChange {
  std::string name;  // the PeerNode's Name
  PeerState want;
};

struct PeerStatePlan {
  bool domain = false;  // change the domain
  PeerState domain_want;
  std::string domain_name;  // new Name of the domain ("" keeps it); needed to define one
  std::vector<NodeChange> nodes;
};

// "absent" or a decimal OpState (0 to 4294967295). false with *why.
bool parsePeerState(const std::string& text, PeerState* out, std::string* why);
// NAME=STATE with NAME a safe name (cu_name.h) without quotes or
// backslashes, since it goes into a select string. false with *why.
bool parseNodeChange(const std::string& arg, NodeChange* out, std::string* why);

// Applies plan on the tolvd at address (port QV_PORT): the domain first,
// then each node in order. A present domain or node gets the state (and the
// domain its new name); a missing one is defined with them; "absent"
// undefines every match. Appends one line per change to *report. Returns
// 0 when every change was made, else 1 with *why (changes before the
// failing one stay made).
int applyPeerState(const std::string& address, const PeerStatePlan& plan, std::string* report,
                   std::string* why);

}  // namespace mgmtsim

#endif  // MGMT_SIM_PEER_STATE_H
