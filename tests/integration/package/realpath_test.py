#!/usr/bin/env python3
"""The real-path mode: with QV_ROOT unset the daemon uses the system's own
paths (/var/qv, /var/log, /proc/device-tree). Run as root in a private mount
namespace with tmpfs over /var and /run, so that nothing reaches the host's
files: without a device tree the daemon serves defines and traces the
missing firmware once. Its standard error is the journal's stream there, as
under systemd, and its records reach the journal socket with their fields.
Skipped (exit 77) when not root or where no mount namespace can be made."""

import json
import os
import shutil
import socket
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import node as qvnode  # noqa: E402

BIN = qvnode.BIN
PROFILE = os.path.join(qvnode.SOURCE, "packaging/config/tolvd-profile.json")
INSIDE = "QV_REALPATH_TEST_INSIDE"
NO_FIRMWARE = "Machine does not have PELK RTAS support, no polling set"


def private_mounts():
    """Inside the namespace: fresh /var and /run, no device tree."""
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    for d in ("/var", "/run"):
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", d], check=True)
    if os.path.exists("/sys/firmware/devicetree"):
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/sys/firmware"], check=True)
    os.makedirs("/var/log", exist_ok=True)
    os.makedirs("/run/systemd/journal", exist_ok=True)
    # what the package's postinst makes: the state folders, the live ACL
    # file from its copy
    for d in ("/var/qv/cfg", "/var/qv/lck", "/var/log/vesk"):
        os.makedirs(d)
    shutil.copy(os.path.join(qvnode.SOURCE, "packaging/config/qvtolv.acls"), "/var/qv/cfg/qvtolv.acls")


class JournalListener:
    """The journal's socket, read on a thread of its own as journald does
    (a sender blocks while the socket's queue is full)."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind("/run/systemd/journal/socket")
        self.got = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            try:
                data = self.sock.recv(1 << 20)
            except OSError:
                return
            # the native protocol: NAME=value lines (no binary fields here)
            rec = dict(l.split("=", 1) for l in data.decode(errors="replace").split("\n") if "=" in l)
            with self.lock:
                self.got.append(rec)

    def records(self):
        with self.lock:
            return list(self.got)


class RealPathTest(unittest.TestCase):
    def setUp(self):
        private_mounts()
        self.journal = JournalListener()
        self.node = qvnode.Node(root=None)

    def tearDown(self):
        self.node.cleanup()

    def test_real_paths_without_device_tree(self):
        n = self.node
        self.assertFalse(os.path.exists("/proc/device-tree"))
        n.start_tolvd(os.path.join(BIN, "tolvd"), PROFILE)
        self.assertEqual((n.notify.next() or {}).get("READY"), "1", n.log("tolvd"))
        self.assertTrue(os.path.exists("/var/qv/soc/tolvd.sock"))
        # the daemon's standard error is a file whose device and inode
        # JOURNAL_STREAM names, as systemd does for the journal's stream
        err_path = os.path.join(n.tmp, "daemon.stderr")
        err = open(err_path, "wb")
        st = os.fstat(err.fileno())
        env = n.env(NOTIFY_SOCKET=n.notify.path, QV_LOOPBACK_NODE="1",
                    JOURNAL_STREAM="%d:%d" % (st.st_dev, st.st_ino))
        daemon = subprocess.Popen([os.path.join(BIN, "ZARN.VESKAgentRMd")], env=env, stdout=err, stderr=err,
                                  stdin=subprocess.DEVNULL)
        err.close()
        n.procs.append(daemon)
        self.assertEqual((n.notify.next() or {}).get("READY"), "1")
        sim_root = n.start_mgmt_sim()

        tolv = os.path.join(BIN, "tolv")
        r = n.tolv(tolv, "define", "ZARN.ManagementServer", "Hostname=127.0.0.2", "ManagerType=VESK")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        # a refused define: its catalogue message reaches the journal with an id
        r = n.tolv(tolv, "define", "ZARN.ManagementServer", "Hostname=127.0.0.9", "ManagerType=NONE")
        self.assertNotEqual(r.returncode, 0, r.stdout)
        r = n.tolv(tolv, "--json", "list", "ZARN.ManagementServer", "MgmtSvrNodeID")
        self.assertEqual([x["MgmtSvrNodeID"] for x in json.loads(r.stdout)], [0xb1])
        r = subprocess.run([os.path.join(BIN, "mgmt-sim"), "--show", "--json", "--root", sim_root],
                           capture_output=True, text=True)
        self.assertEqual(len(json.loads(r.stdout)), 1)
        # the real paths: registry, ACL file, trace
        for path in ("/var/qv/IW/registry", "/var/qv/cfg/qvtolv.acls", "/var/qv/log/ZARN.VESKAgentRM/trace"):
            self.assertTrue(os.path.exists(path), path)
        with open("/var/qv/cfg/qvtolv.acls") as f:
            self.assertIn("127.0.0.2", f.read())

        n.stop()  # the trace is complete once the daemon has ended
        with open("/var/qv/log/ZARN.VESKAgentRM/trace", errors="replace") as f:
            trace = f.read()
        self.assertEqual(trace.count(NO_FIRMWARE), 1, trace[-4000:])
        self.assertNotIn("RTAS not supported on this machine", trace)

        records = self.journal.records()
        daemon_records = [r for r in records if r.get("COMPONENT") == "_VKD"]
        self.assertTrue(daemon_records, records[:5])
        firmware = [r for r in daemon_records if r.get("MESSAGE") == NO_FIRMWARE]
        self.assertEqual(len(firmware), 1)
        self.assertEqual(firmware[0].get("CATEGORY"), "Info")
        self.assertEqual(firmware[0].get("PRIORITY"), "6")
        self.assertEqual(firmware[0].get("SYSLOG_IDENTIFIER"), "ZARN.VESKAgentRMd")
        catalogue = [r for r in daemon_records if "MESSAGE_ID" in r]
        self.assertTrue(catalogue, [r.get("MESSAGE") for r in daemon_records if r.get("PRIORITY") == "3"][:5])
        for rec in catalogue:
            self.assertEqual(rec.get("PRIORITY"), "3")
            self.assertRegex(rec["MESSAGE_ID"], r"^[0-9a-f]{32}$")
            self.assertEqual(int(rec["MESSAGE_ID"][16:24], 16), int(rec["QV_MSG_SET"]))
            self.assertEqual(int(rec["MESSAGE_ID"][24:], 16), int(rec["QV_MSG_NUM"]))
        # tolvd's stderr was a plain file: its records stay in its trace only
        self.assertFalse([r for r in records if r.get("COMPONENT") == "TOLVD"])


if __name__ == "__main__":
    if os.environ.get(INSIDE) != "1":
        if os.geteuid() != 0:
            print("realpath_test: needs root (a private mount namespace); skipped")
            sys.exit(77)
        if subprocess.run(["unshare", "-m", "mount", "-t", "tmpfs", "tmpfs", "/mnt"]).returncode != 0:
            print("realpath_test: no private mount namespace here; skipped")
            sys.exit(77)
        env = dict(os.environ, **{INSIDE: "1"})
        sys.exit(subprocess.run(["unshare", "-m", sys.executable, os.path.abspath(__file__)] + sys.argv[1:],
                                env=env).returncode)
    unittest.main(verbosity=2)
