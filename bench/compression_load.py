#!/usr/bin/env python3
"""Two loads on compressed front-end files, against one service binary.

Usage: compression_load.py <melvo-binary> [idle|burst ...]   (both by default)

idle:  one large script (31 MiB) is compressed by a first request; then 200
       clients ask for it and never read. Prints the compressed size, the
       service's resident memory before and with the 200 readers, and the
       difference.
burst: 64 first requests at once for 64 different 1.6 MB scripts, each to be
       compressed; meanwhile /api/health is timed every 20 ms and one save is
       made. Prints the slowest and median health time, the save's time, how
       many replies came compressed and how long the burst took.

Figures go to standard output as key=value pairs, one line per load; the
service runs on loopback with temp folders, and is stopped afterwards.
"""
import http.client
import os
import random
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

WORDS = ("function return const let if else for while this value index length push map filter reduce "
         "await async => { } ( ) ; = + 0 1 true false null").split()


def script_text(size, seed):
    """Script-like text that compresses to about a quarter, the same every run."""
    rnd = random.Random(seed)
    parts, n = [], 0
    while n < size:
        word = rnd.choice(WORDS) + ("\n" if rnd.random() < 0.11 else " ")
        if rnd.random() < 0.14:
            word += str(rnd.randrange(100000))
        parts.append(word)
        n += len(word)
    return "".join(parts)[:size].encode()


def free_port():
    # Below the ephemeral range, so that no probe's own port takes it.
    for _ in range(1000):
        port = random.randrange(20000, 32000)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                pass
    raise RuntimeError("no free port")


class Service:
    def __init__(self, binary, static_dir, home):
        self.port = free_port()
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "STATIC_DIR": static_dir,
            "DOCUMENTS_DIR": os.path.join(home, "documents"),
            "FALLBACK_CONFIG_PATH": os.path.join(home, "var", "config.json"),
            "LISTEN_ADDR": f"127.0.0.1:{self.port}",
        }
        os.makedirs(env["DOCUMENTS_DIR"], exist_ok=True)
        self.log = open(os.path.join(home, "service.log"), "wb")
        self.proc = subprocess.Popen([binary], env=env, stderr=self.log, stdout=subprocess.DEVNULL)
        for _ in range(400):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.1).close()
                return
            except OSError:
                time.sleep(0.025)
        raise RuntimeError("the service did not start")

    def rss_mb(self):
        with open(f"/proc/{self.proc.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
        return -1

    def request(self, method, path, headers=None, body=None, timeout=60):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            reply = conn.getresponse()
            data = reply.read()
            return reply.status, reply.getheader("Content-Encoding"), data
        finally:
            conn.close()

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


def idle(binary, work, readers=200, size=31 << 20):
    static = os.path.join(work, "idle-static")
    os.makedirs(static, exist_ok=True)
    with open(os.path.join(static, "big.js"), "wb") as f:
        f.write(script_text(size, 1))
    svc = Service(binary, static, os.path.join(work, "idle-home"))
    sockets = []
    try:
        status, coding, body = svc.request("GET", "/big.js", {"Accept-Encoding": "br"}, timeout=120)
        if status != 200 or coding != "br":
            raise RuntimeError(f"the first request gave {status} {coding}")
        time.sleep(0.5)
        base = svc.rss_mb()
        for _ in range(readers):
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.connect(("127.0.0.1", svc.port))
            s.sendall(b"GET /big.js HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: br\r\n\r\n")
            if not s.recv(512).startswith(b"HTTP/1.1 200"):
                raise RuntimeError("a reader got no 200")
            sockets.append(s)
        time.sleep(1.0)
        held = svc.rss_mb()
        return (f"readers={readers} compressed_mb={len(body) / 1e6:.1f} idle_base_rss_mb={base:.1f} "
                f"idle_readers_rss_mb={held:.1f} idle_readers_added_mb={held - base:.1f}")
    finally:
        for s in sockets:
            s.close()
        svc.stop()


def burst(binary, work, files=64, size=1600 * 1024):
    static = os.path.join(work, "burst-static")
    os.makedirs(static, exist_ok=True)
    for i in range(files):
        with open(os.path.join(static, f"chunk{i}.js"), "wb") as f:
            f.write(script_text(size, 100 + i))
    svc = Service(binary, static, os.path.join(work, "burst-home"))
    try:
        svc.request("GET", "/api/health")
        compressed = []
        done = threading.Event()

        def fetch(i):
            _, coding, _ = svc.request("GET", f"/chunk{i}.js", {"Accept-Encoding": "br"}, timeout=120)
            compressed.append(coding == "br")

        threads = [threading.Thread(target=fetch, args=(i,)) for i in range(files)]
        started = time.monotonic()
        for t in threads:
            t.start()

        def wait_all():
            for t in threads:
                t.join()
            done.set()

        waiter = threading.Thread(target=wait_all)
        waiter.start()
        time.sleep(0.05)
        health = []
        save_ms = None
        while not done.is_set() or not health:
            t0 = time.monotonic()
            svc.request("GET", "/api/health")
            health.append((time.monotonic() - t0) * 1000)
            if save_ms is None:
                t0 = time.monotonic()
                status, _, _ = svc.request("PUT", "/api/config", {"Content-Type": "application/json"},
                                           b'{"serverUrl":"http://127.0.0.1:4533"}')
                save_ms = (time.monotonic() - t0) * 1000 if status == 200 else -1
            time.sleep(0.02)
        waiter.join()
        wall = (time.monotonic() - started) * 1000
        return (f"burst_health_max_ms={max(health):.1f} burst_health_p50_ms={statistics.median(health):.1f} "
                f"burst_health_checks={len(health)} burst_save_ms={save_ms:.1f} "
                f"burst_compressed={sum(compressed)} burst_wall_ms={wall:.0f}")
    finally:
        svc.stop()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    binary = os.path.realpath(sys.argv[1])
    loads = sys.argv[2:] or ["idle", "burst"]
    work = tempfile.mkdtemp(prefix="melvo-compression-load-")
    try:
        for load in loads:
            print({"idle": idle, "burst": burst}[load](binary, work), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
