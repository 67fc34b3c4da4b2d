"""A node for the package tests: tolvd, the daemon and a simulated management
server (mgmt-sim) started as real processes on loopback, a listener for the
readiness messages they send (what systemd does for Type=notify), and the
clean-up of everything started. Each test makes its own Node."""

import json
import os
import random
import shutil
import signal
import socket
import subprocess
import tempfile
import time

BIN = os.environ.get("QV_BIN_DIR", "")
SOURCE = os.environ.get("QV_SOURCE_DIR", "")
WAIT_S = 60  # the longest wait for anything a process must do


def free_port():
    """A port below the ephemeral range, free on the loopback addresses the
    tests use: a port from that range can be taken by any outgoing
    connection before the server binds it."""
    lo = 32768
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            lo = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        pass
    top = min(lo, 65536) - 1
    bottom = 10000 if top > 12000 else 1024
    for _ in range(200):
        port = random.randint(bottom, top)
        free = True
        for addr in ("127.0.0.1", "127.0.0.2"):
            s = socket.socket()
            try:
                s.bind((addr, port))
            except OSError:
                free = False
            finally:
                s.close()
        if free:
            return port
    raise AssertionError("no free port")


def wait_until(what, check, timeout=WAIT_S):
    """Polls check() until it is true; fails the test with what otherwise."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class NotifyListener:
    """The datagram socket a service manager gives in NOTIFY_SOCKET."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "notify.sock")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)

    def next(self, timeout=WAIT_S):
        """The next message as a dict of its KEY=value lines, or None."""
        self.sock.settimeout(timeout)
        try:
            data = self.sock.recv(4096)
        except socket.timeout:
            return None
        return dict(l.split("=", 1) for l in data.decode().splitlines() if "=" in l)

    def close(self):
        self.sock.close()


class Node:
    """Processes of one test; stop() ends every one of them."""

    def __init__(self, root=None):
        self.tmp = tempfile.mkdtemp(prefix="qv-pkg-")
        self.root = root  # QV_ROOT of the node; None: the real paths
        self.port = free_port()
        self.procs = []
        self.notify = NotifyListener(self.tmp)

    def env(self, **extra):
        e = dict(os.environ)
        e.pop("QV_ROOT", None)
        e.pop("NOTIFY_SOCKET", None)
        if self.root is not None:
            e["QV_ROOT"] = self.root
        e["QV_PORT"] = str(self.port)
        e.update({k: v for k, v in extra.items() if v is not None})
        return e

    def start(self, name, argv, notify=False, **extra):
        log = open(os.path.join(self.tmp, name + ".log"), "ab")
        env = self.env(NOTIFY_SOCKET=self.notify.path if notify else None, **extra)
        with log:
            p = subprocess.Popen(argv, env=env, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.procs.append(p)
        return p

    def log(self, name):
        with open(os.path.join(self.tmp, name + ".log"), errors="replace") as f:
            return f.read()

    def start_tolvd(self, tolvd, profile, notify=True):
        return self.start("tolvd", [tolvd, "--foreground", "--profile", profile,
                                    "--listen", "127.0.0.1:%d" % self.port], notify=notify)

    def start_daemon(self, daemon, notify=True, **extra):
        return self.start("daemon", [daemon], notify=notify, QV_LOOPBACK_NODE="1", **extra)

    def start_mgmt_sim(self):
        """A VESK server on 127.0.0.2 (node ID 0xb1), under a root of its own."""
        sim_root = os.path.join(self.tmp, "sim")
        os.makedirs(sim_root)
        cfg = {"address": "127.0.0.2", "port": self.port, "root": sim_root, "manager_type": "VESK",
               "protocol_mask": 31, "node_id": "0x00000000000000b1", "primary_names": ["127.0.0.2"],
               "connectivity_names": ["127.0.0.2"]}
        path = os.path.join(self.tmp, "sim.json")
        with open(path, "w") as f:
            json.dump(cfg, f)
        p = self.start("mgmt-sim", [os.path.join(BIN, "mgmt-sim"), "--config", path])
        ready = os.path.join(sim_root, "var/mgmt-sim/ready")
        wait_until("mgmt-sim ready", lambda: os.path.exists(ready) or p.poll() is not None)
        if p.poll() is not None:
            raise AssertionError("mgmt-sim ended: " + self.log("mgmt-sim"))
        return sim_root

    def tolv(self, tolv, *args):
        return subprocess.run([tolv, *args], env=self.env(), capture_output=True, text=True, timeout=WAIT_S)

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self.procs = []
        self.notify.close()

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)
