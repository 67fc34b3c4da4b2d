// tolv: command-line client of any tolvd. Lists, queries, defines, changes
// and undefines resources, runs actions, reads and writes ACLs and watches
// attribute changes. With --json every answer is one JSON document (watch:
// one document per line); errors carry the error number and message and
// make the exit code non-zero.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands.h"

using namespace tolvcmd;

namespace {

// ---- The command line --------------------------------------------------------

struct Subcommand {
  CLI::App* app;
  CLI::Option* select;  // the optional -s, or null
  int (*run)(Ctx&, const Args&);
};

// Declares every subcommand with its operands, stored into a.
std::vector<Subcommand> declareSubcommands(CLI::App& app, Args& a) {
  std::vector<Subcommand> out;

  auto* list = app.add_subcommand("list", "list resources with their attributes");
  list->add_option("CLASS", a.cls)->required();
  list->add_option("ATTR", a.rest);
  out.push_back({list, list->add_option("-s", a.select, "select string"), listCmd});

  auto* define = app.add_subcommand("define", "define a resource");
  define->add_option("CLASS", a.cls)->required();
  define->add_option("ATTR=VALUE", a.rest);
  out.push_back({define, nullptr, defineCmd});

  auto* set = app.add_subcommand("set", "change attributes of selected resources");
  set->add_option("CLASS", a.cls)->required();
  set->add_option("-s", a.select, "select string")->required();
  set->add_option("ATTR=VALUE", a.rest)->required();
  out.push_back({set, nullptr, setCmd});

  auto* undefine = app.add_subcommand("undefine", "undefine selected resources");
  undefine->add_option("CLASS", a.cls)->required();
  undefine->add_option("-s", a.select, "select string")->required();
  undefine->add_flag("--no-contact", a.noContact,
                     "do not contact the management server (one gone for good); local access is removed");
  out.push_back({undefine, nullptr, undefineCmd});

  auto* act = app.add_subcommand("action", "run a class action");
  act->add_option("CLASS", a.cls)->required();
  act->add_option("ACTION", a.action)->required();
  act->add_option("NAME=VALUE", a.rest,
                  "arguments, NAME[:QV_TYPE]=VALUE, in order (tolv describe CLASS lists them)");
  out.push_back({act, nullptr, classActionCmd});

  auto* resact = app.add_subcommand("resaction", "run a resource action on selected resources");
  resact->add_option("CLASS", a.cls)->required();
  resact->add_option("-s", a.select, "select string")->required();
  resact->add_option("ACTION", a.action)->required();
  resact->add_option("NAME=VALUE", a.rest, "arguments, NAME[:QV_TYPE]=VALUE, in order");
  out.push_back({resact, nullptr, resourceActionCmd});

  auto* describe = app.add_subcommand(
      "describe", "show the class's attributes and its actions with their argument and result elements");
  describe->add_option("CLASS", a.cls)->required();
  out.push_back({describe, nullptr, describeCmd});

  auto* refresh = app.add_subcommand(
      "refresh", "make tolvd read its ACL file again and its resource managers refresh their configuration");
  out.push_back({refresh, nullptr, refreshCmd});

  auto* classattrs = app.add_subcommand("classattrs", "show the class's persistent attributes");
  classattrs->add_option("CLASS", a.cls)->required();
  out.push_back({classattrs, nullptr, classAttrsCmd});

  auto* setclassattrs = app.add_subcommand("setclassattrs", "change class attributes");
  setclassattrs->add_option("CLASS", a.cls)->required();
  setclassattrs->add_option("ATTR=VALUE", a.rest)->required();
  out.push_back({setclassattrs, nullptr, setClassAttrsCmd});

  auto* watch = app.add_subcommand("watch", "show attribute changes until interrupted");
  watch->add_option("CLASS", a.cls)->required();
  CLI::Option* watchSelect = watch->add_option("-s", a.select, "select string");
  watch->add_option("ATTR", a.rest);
  out.push_back({watch, watchSelect, watchCmd});

  auto* getacl = app.add_subcommand("getacl", "show ACLs of a class and its resources");
  getacl->add_option("CLASS", a.cls)->required();
  getacl->add_option("--type", a.aclType, "class, initial, shared or resource (default: all)");
  out.push_back({getacl, getacl->add_option("-s", a.select, "select string for resource ACLs"), getAclCmd});

  auto* setacl = app.add_subcommand("setacl", "write an ACL");
  setacl->add_option("CLASS", a.cls)->required();
  setacl->add_option("--type", a.aclType, "class, initial, shared or resource")->required();
  CLI::Option* setaclSelect = setacl->add_option("-s", a.select, "select string for resource ACLs");
  setacl->add_option("--flags", a.aclFlags, "ACL flags (1: use the resource shared ACL)");
  setacl->add_option("ACL", a.aclText, "the ACL as hex bytes or as ACL text lines")->required();
  out.push_back({setacl, setaclSelect, setAclCmd});
  return out;
}

}  // namespace

// An exception that leaves main ends the process through std::terminate, the
// wanted end for a fault nothing inside could handle.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv) {
  Ctx c;
  Args a;
  CLI::App app{"tolv: client of a Tolv daemon"};
  app.require_subcommand(1);
  app.add_option("--host", c.host, "remote tolvd NAME[:PORT] (default: the local daemon)");
  app.add_flag("--json", c.json, "answer with one JSON document");
  bool unauth = false;
  std::string as_user;
  app.add_flag("--unauth", unauth, "start the session unauthenticated (QV_SEC_MECH=none)");
  app.add_option("--as", as_user, "act as USER (root only; the daemon checks it)");
  const std::vector<Subcommand> subcommands = declareSubcommands(app, a);

  CLI11_PARSE(app, argc, argv);
  if (unauth) setenv("QV_SEC_MECH", "none", 1);
  if (!as_user.empty()) {
    // Acting as another user is for root, who can prove this host and whom
    // tolvd lets act as anyone; the daemon refuses it to everyone else.
    if (geteuid() != 0) {
      addError(c, LV_EINVAL, "--as is for root only");
      return finish(c, Json(), "");
    }
    setenv("QV_SEC_USER", as_user.c_str(), 1);
  }
  if (!openSession(c)) return finish(c, Json(), "");
  for (const Subcommand& sc : subcommands) {
    if (!sc.app->parsed()) continue;
    a.selectGiven = sc.select != nullptr && sc.select->count() > 0;
    return sc.run(c, a);
  }
  return finish(c, Json(), "");
}
