#!/usr/bin/env python3
"""The Debian package as an administrator gets it: built with cpack, its
contents and conffiles, lintian without errors, the maintainer scripts on a
fresh root, the units through systemd-analyze, the manual pages through man
(and against each program's --help), the bash completion, and the installed
programs run from the unpacked root: tolvd and the daemon start with the
installed configuration and a define against mgmt-sim works."""

import glob
import gzip
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import node as qvnode  # noqa: E402

BIN = qvnode.BIN
BUILD = os.path.dirname(BIN)
UNITS = ["tolvd.service", "ZARN.VESKAgentRMd.service"]
CONFFILES = ["/etc/default/tolvd", "/etc/logrotate.d/vesk-node-agent", "/etc/qv/tolvd-profile.json"]
# every path an installed node needs, and none it must not get
EXPECTED = [
    "usr/sbin/tolvd", "usr/sbin/ZARN.VESKAgentRMd", "usr/bin/tolv",
    "lib/systemd/system/tolvd.service", "lib/systemd/system/ZARN.VESKAgentRMd.service",
    "usr/share/man/man1/tolv.1.gz", "usr/share/man/man8/tolvd.8.gz", "usr/share/man/man8/ZARN.VESKAgentRMd.8.gz",
    "usr/share/bash-completion/completions/tolv", "usr/sbin/tessel/cfg/qvtolv.acls",
    "usr/share/vesk-node-agent/veskkrb5.conf.default", "usr/share/doc/vesk-node-agent/copyright",
    "usr/share/doc/vesk-node-agent/changelog.gz",
] + [c.lstrip("/") for c in CONFFILES]
ABSENT = ["mgmt-sim"]


def run(*argv, **kw):
    return subprocess.run(list(argv), capture_output=True, text=True, timeout=300, **kw)


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = qvnode.tempfile.mkdtemp(prefix="qv-deb-")
        r = run("cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", cls.work)
        if r.returncode != 0:
            raise AssertionError("cpack failed: " + r.stdout + r.stderr)
        debs = glob.glob(os.path.join(cls.work, "*.deb"))
        if len(debs) != 1:
            raise AssertionError("cpack made %s" % debs)
        cls.deb = debs[0]
        cls.root = os.path.join(cls.work, "root")
        cls.control = os.path.join(cls.work, "control")
        for argv in (["dpkg-deb", "-x", cls.deb, cls.root], ["dpkg-deb", "-e", cls.deb, cls.control]):
            r = run(*argv)
            if r.returncode != 0:
                raise AssertionError(" ".join(argv) + ": " + r.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def postinst(self, root):
        r = run("sh", os.path.join(self.control, "postinst"), "configure", "",
                env=dict(os.environ, DPKG_ROOT=root))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_contents(self):
        r = run("dpkg-deb", "-c", self.deb)
        self.assertEqual(r.returncode, 0, r.stderr)
        listed = {line.split()[-1].lstrip("./").rstrip("/") for line in r.stdout.splitlines()}
        for path in EXPECTED:
            self.assertIn(path, listed)
        for name in ABSENT:
            self.assertFalse([p for p in listed if name in p], name + " is a test tool, not in the product")
        with open(os.path.join(self.control, "conffiles")) as f:
            self.assertEqual(sorted(f.read().split()), sorted(CONFFILES))
        r = run("dpkg-deb", "-f", self.deb, "Depends")
        # shlibdeps found the shared libraries the programs link: the C
        # library; the C++ runtime, libcrypto and SQLite are inside them
        self.assertIn("libc6", r.stdout)

    def test_lintian_reports_no_error(self):
        r = run("lintian", "--no-tag-display-limit", self.deb)
        errors = [l for l in r.stdout.splitlines() if l.startswith("E:")]
        self.assertEqual(errors, [], r.stdout + r.stderr)

    def test_maintainer_scripts(self):
        root = os.path.join(self.work, "scripts-root")
        shutil.copytree(self.root, root)
        self.postinst(root)
        modes = {"var/qv": 0o755, "var/qv/soc": 0o755, "var/qv/log": 0o750, "var/qv/IW/sec": 0o700,
                 "var/log/vesk": 0o750}
        for path, mode in modes.items():
            st = os.stat(os.path.join(root, path))
            self.assertTrue(stat.S_ISDIR(st.st_mode), path)
            self.assertEqual(stat.S_IMODE(st.st_mode), mode, path)
        acls = os.path.join(root, "var/qv/cfg/qvtolv.acls")
        with open(os.path.join(root, "usr/sbin/tessel/cfg/qvtolv.acls")) as a, open(acls) as b:
            self.assertEqual(a.read(), b.read())
        self.assertTrue(os.path.exists(os.path.join(root, "etc/opt/vesk/veskkrb5.conf.default")))
        # an administrator's edit survives the next configure (an upgrade)
        with open(acls, "a") as f:
            f.write("ms1.example   *   rw\n")
        self.postinst(root)
        with open(acls) as f:
            self.assertIn("ms1.example", f.read())
        # remove keeps the state, purge takes it away
        for action, kept in (("remove", True), ("purge", False)):
            r = run("sh", os.path.join(self.control, "postrm"), action, env=dict(os.environ, DPKG_ROOT=root))
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertEqual(os.path.exists(acls), kept, action)
            self.assertEqual(os.path.exists(os.path.join(root, "var/log/vesk")), kept, action)

    def dpkg(self, root, *args):
        # scripts run outside the root with DPKG_ROOT set (they honour it);
        # the root has no packages, so the dependencies are not there
        r = run("dpkg", "--root=" + root, "--log=/dev/null", "--force-script-chrootless", "--force-depends",
                "--force-confold", *args)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_dpkg_install_upgrade_remove_purge(self):
        if os.geteuid() != 0:
            self.skipTest("dpkg --root needs root")
        root = os.path.join(self.work, "dpkg-root")
        for d in ("var/lib/dpkg/updates", "var/lib/dpkg/info"):
            os.makedirs(os.path.join(root, d))
        open(os.path.join(root, "var/lib/dpkg/status"), "w").close()
        self.dpkg(root, "-i", self.deb)
        acls = os.path.join(root, "var/qv/cfg/qvtolv.acls")
        profile = os.path.join(root, "etc/qv/tolvd-profile.json")
        for path in (acls, profile):
            with open(path, "a") as f:
                f.write("\n")  # an administrator's edit
        self.dpkg(root, "-i", self.deb)  # the upgrade keeps both edits
        for path in (acls, profile):
            with open(path) as f:
                self.assertTrue(f.read().endswith("\n\n"), path)
        self.dpkg(root, "--remove", "vesk-node-agent")
        self.assertTrue(os.path.exists(acls))
        self.assertTrue(os.path.exists(profile))  # configuration stays until purge
        self.assertFalse(os.path.exists(os.path.join(root, "usr/sbin/tolvd")))
        self.dpkg(root, "--purge", "vesk-node-agent")
        for path in ("var/qv", "var/log/vesk", "etc/qv/tolvd-profile.json", "etc/opt"):
            self.assertFalse(os.path.exists(os.path.join(root, path)), path)

    def test_units_verify(self):
        # systemd-analyze resolves the units in a root of their own: the
        # package's files plus the targets and the kill(1) the units name
        root = os.path.join(self.work, "verify-root")
        shutil.copytree(self.root, root)
        unit_dir = os.path.join(root, "lib/systemd/system")
        for target in glob.glob("/lib/systemd/system/*.target"):
            shutil.copy(target, unit_dir)
        os.makedirs(os.path.join(root, "bin"), exist_ok=True)
        shutil.copy("/bin/kill", os.path.join(root, "bin/kill"))
        # the pages are rendered below (man -l); the check of man: links
        # would look in the host's manual
        r = run("systemd-analyze", "verify", "--man=no", "--root=" + root,
                *["/lib/systemd/system/" + u for u in UNITS])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(r.stderr.strip(), "")
        with open(os.path.join(unit_dir, "ZARN.VESKAgentRMd.service")) as f:
            daemon = f.read()
        for line in ("Type=notify", "Requires=tolvd.service", "Restart=on-failure", "ProtectSystem=strict"):
            self.assertIn(line, daemon)

    def rendered(self, page):
        r = run("man", "-l", page, env=dict(os.environ, MANPAGER="cat", MANWIDTH="100", LC_ALL="C.UTF-8"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr.strip(), "", page)
        return r.stdout

    def test_man_pages_render_and_match_help(self):
        pages = {
            "tolv": os.path.join(self.root, "usr/share/man/man1/tolv.1.gz"),
            "tolvd": os.path.join(self.root, "usr/share/man/man8/tolvd.8.gz"),
            "ZARN.VESKAgentRMd": os.path.join(self.root, "usr/share/man/man8/ZARN.VESKAgentRMd.8.gz"),
            "mgmt-sim": os.path.join(BUILD, "man/mgmt-sim.1"),
        }
        for program, page in pages.items():
            with self.subTest(program=program):
                text = self.rendered(page)
                self.assertIn("NAME", text)
                self.assertIn(program, text)
                if program == "ZARN.VESKAgentRMd":
                    continue  # no options
                helptext = run(os.path.join(BIN, program), "--help").stdout
                # every option and subcommand of --help is in the page ...
                for word in help_words(helptext):
                    entry = r"(?m)^\s+(?:-\w, )?" + re.escape(word) + r"(?![\w-])"
                    self.assertTrue(re.search(entry, text), word + " of --help is not an entry of the page")
                # ... and every subcommand the page lists is in --help
                for sub in page_subcommands(text):
                    self.assertIn(sub, help_words(helptext), sub)

    def test_installed_node_defines_a_server(self):
        root = os.path.join(self.work, "node-root")
        shutil.copytree(self.root, root)
        self.postinst(root)
        n = qvnode.Node(root=root)
        self.addCleanup(n.cleanup)
        n.start_tolvd(os.path.join(root, "usr/sbin/tolvd"), os.path.join(root, "etc/qv/tolvd-profile.json"))
        self.assertEqual((n.notify.next() or {}).get("READY"), "1", n.log("tolvd"))
        n.start_daemon(os.path.join(root, "usr/sbin/ZARN.VESKAgentRMd"))
        self.assertEqual((n.notify.next() or {}).get("READY"), "1", n.log("daemon"))
        sim_root = n.start_mgmt_sim()
        tolv = os.path.join(root, "usr/bin/tolv")
        r = n.tolv(tolv, "define", "ZARN.ManagementServer", "Hostname=127.0.0.2", "ManagerType=VESK")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr + n.log("daemon"))
        r = n.tolv(tolv, "--json", "list", "ZARN.ManagementServer", "Hostname", "MgmtSvrNodeID")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        rows = json.loads(r.stdout)
        self.assertEqual([(x["Hostname"], x["MgmtSvrNodeID"]) for x in rows], [("127.0.0.2", 0xb1)])
        # the grant went into the ACL file the package made
        with open(os.path.join(root, "var/qv/cfg/qvtolv.acls")) as f:
            self.assertIn("127.0.0.2", f.read())
        r = run(os.path.join(BIN, "mgmt-sim"), "--show", "--json", "--root", sim_root)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(json.loads(r.stdout)), 1, r.stdout)
        # the trace files are where the logrotate rule looks for them, and
        # the rule reads
        r = run("logrotate", "--debug", "--state", os.path.join(n.tmp, "logrotate.state"),
                os.path.join(root, "etc/logrotate.d/vesk-node-agent"))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotIn("error", (r.stdout + r.stderr).lower())
        self.assertTrue(os.path.exists(os.path.join(root, "var/qv/log/tolvd.trace")))
        self.assertTrue(os.path.exists(os.path.join(root, "var/qv/log/ZARN.VESKAgentRM/trace")))

        # bash completion: subcommands, and class names for the class operand
        self.assertEqual(complete(root, "tolv li"), ["list"])
        self.assertEqual(complete(root, "tolv --json list ZARN.M"), ["ZARN.ManagementServer"])
        self.assertEqual(complete(root, "tolv getacl ZARN.LPCommands --ty"), ["--type"])


def help_words(helptext):
    """The options (long names) and subcommands a CLI11 --help lists."""
    words = []
    section = None
    for line in helptext.splitlines():
        if line.endswith(":") and not line.startswith(" "):
            section = line[:-1]
            continue
        m = re.match(r"^  (\S+)", line)
        if not m:
            continue
        if section == "Options":
            words += [w for w in m.group(1).split(",") if w.startswith("--")]
        elif section == "Subcommands":
            words.append(m.group(1))
    return words


def page_subcommands(text):
    """The entries of a rendered page's SUBCOMMANDS section."""
    m = re.search(r"(?ms)^SUBCOMMANDS\n(.*?)(?=^\S)", text)
    if not m:
        return []
    return re.findall(r"(?m)^       (\w[\w-]*)", m.group(1))


def complete(root, line):
    """What bash completion offers for the last word of line."""
    script = os.path.join(root, "usr/share/bash-completion/completions/tolv")
    prog = (
        "source /usr/share/bash-completion/bash_completion; source '%s'; "
        "COMP_LINE=\"$1\"; COMP_POINT=${#COMP_LINE}; read -ra COMP_WORDS <<<\"$COMP_LINE\"; "
        "[[ \"$COMP_LINE\" == *' ' ]] && COMP_WORDS+=(''); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
        "_tolv tolv \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"; printf '%%s\\n' \"${COMPREPLY[@]}\""
        % script)
    r = run("bash", "-c", prog, "complete", line, env=dict(os.environ, QV_ROOT=root))
    return [w for w in r.stdout.splitlines() if w]


if __name__ == "__main__":
    unittest.main(verbosity=2)
