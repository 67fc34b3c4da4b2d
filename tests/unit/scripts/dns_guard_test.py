#!/usr/bin/env python3
"""scripts/dns-guard: a look-up inside it reaches its stand-in, fails the run
and is listed; a run without one keeps the command's status. Root only (the
guard needs a mount namespace); skipped otherwise (exit 77)."""

import os
import subprocess
import sys
import unittest

GUARD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts", "dns-guard")


def guarded(*cmd):
    return subprocess.run([GUARD, *cmd], capture_output=True, text=True, timeout=60)


class DnsGuard(unittest.TestCase):
    def test_runs(self):
        cases = [
            # (what, command, status, listed)
            ("no look-up", ["true"], 0, None),
            ("the command's own failure wins", ["sh", "-c", "exit 3"], 3, None),
            # answered "no such name" at once (getent: 2, not found), listed
            ("a look-up", ["sh", "-c", "getent hosts guard-probe.invalid; test $? = 2"], 1,
             "guard-probe.invalid"),
        ]
        for what, cmd, status, listed in cases:
            with self.subTest(what):
                r = guarded(*cmd)
                self.assertEqual(r.returncode, status, r.stderr)
                if listed:
                    self.assertIn(listed, r.stderr)
                else:
                    self.assertNotIn("reached the name server", r.stderr)


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("dns_guard_test: not root, skipped")
        sys.exit(77)
    unittest.main()
