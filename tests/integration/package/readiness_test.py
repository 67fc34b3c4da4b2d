#!/usr/bin/env python3
"""Readiness as systemd sees it (Type=notify): tolvd sends READY=1 once it
accepts clients, the daemon once its class is registered and answers, never
before: while tolvd is held (SIGSTOP) the daemon cannot register and must
not say it is ready."""

import json
import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import node as qvnode  # noqa: E402

BIN = qvnode.BIN
PROFILE = os.path.join(qvnode.SOURCE, "packaging/config/tolvd-profile.json")


class ReadinessTest(unittest.TestCase):
    def setUp(self):
        self.node = qvnode.Node()
        self.node.root = os.path.join(self.node.tmp, "root")
        os.makedirs(self.node.root)

    def tearDown(self):
        self.node.cleanup()

    def test_ready_only_when_serving(self):
        n = self.node
        tolvd = n.start_tolvd(os.path.join(BIN, "tolvd"), PROFILE)
        msg = n.notify.next()
        self.assertIsNotNone(msg, "tolvd sent no readiness: " + n.log("tolvd"))
        self.assertEqual(msg.get("READY"), "1")
        # ready means serving: the first request after READY=1 is answered
        r = n.tolv(os.path.join(BIN, "tolv"), "list", "ZARN.PeerDomain")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

        # Held tolvd: the daemon connects (the socket's backlog takes it) but
        # cannot register its class, so it is not ready.
        tolvd.send_signal(signal.SIGSTOP)
        try:
            n.start_daemon(os.path.join(BIN, "ZARN.VESKAgentRMd"))
            early = n.notify.next(timeout=2)
        finally:
            tolvd.send_signal(signal.SIGCONT)
        self.assertIsNone(early, "the daemon said it was ready before its class was registered")

        msg = n.notify.next()
        self.assertIsNotNone(msg, "the daemon sent no readiness: " + n.log("daemon"))
        self.assertEqual(msg.get("READY"), "1")
        r = n.tolv(os.path.join(BIN, "tolv"), "--json", "list", "ZARN.ManagementServer")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(json.loads(r.stdout), [])

        # a stop is announced too
        n.procs[-1].send_signal(signal.SIGTERM)
        msg = n.notify.next()
        self.assertEqual(msg and msg.get("STOPPING"), "1")


if __name__ == "__main__":
    unittest.main(verbosity=2)
