#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""usage: bench_mqtt.py [--exe build/release/app/serialkivo] [--what flood,backlog,plant]
                     [--mb 20] [--reps 3] [--backlog 36000] [--recorders 20] [--rate 50]
                     [--seconds 60]

The recorder without a screen (serialkivo --headless --solo-archivo) publishing to a Mosquitto
broker on this machine, started here on a free loopback port (never the system's service), with
a subscriber (mosquitto_sub, QoS 1) counting what arrives. The device is a pseudo-terminal.
Settings.Txt: 115200 baud, 8N1, automatic times, 95 us and 250 ms receive, tick 50 ms.

  flood    --mb MB of 64-byte CR LF lines written to the pseudo-terminal as fast as it takes them,
           to a fresh recorder without MQTT and to one publishing, --reps times each, alternating:
           the recording rate (MB/s from the first byte until the day's file holds every line),
           the CPU seconds of the recorder, and with MQTT the time until the subscriber holds
           every record (each (archivo, pos) at least once).
  backlog  the broker away while --backlog lines are recorded, then started: the time from the
           broker's start until the subscriber holds every one of them.
  plant    --recorders recorders at --rate lines/s each for --seconds s, all publishing to one
           broker, then the same without MQTT: CPU of the recorders together (% of one core),
           of the broker, and whether every record arrived.

Prints one line per figure. Exit status 1 when a record is missing. Needs python3, mosquitto and
mosquitto-clients.
"""
import argparse
import json
import os
import re
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import tty

CLK_TCK = os.sysconf("SC_CLK_TCK")
LINE = 64
SETTINGS = b"".join(v + b"\r\n" for v in
                    [b"115200", b"0", b"8", b"0", b"1", b"95", b"250", b"95", b"250", b"0", b"50",
                     b"15000"])


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        campos = f.read().rsplit(")", 1)[1].split()
    return (int(campos[11]) + int(campos[12])) / CLK_TCK


def wait_until(condition, timeout, poll):
    """The time at which `condition` held, polled every `poll` s; None after `timeout` s."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if condition():
            return time.time()
        time.sleep(poll)
    return None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def lines(first, n):
    """n lines of 64 bytes: a 7-digit number, a blank, a value T=, filler, CR LF."""
    out = []
    for i in range(first, first + n):
        head = b"%07d T=%d.%d " % (i, i % 100, i % 10)
        out.append(head + b"x" * (LINE - 2 - len(head)) + b"\r\n")
    return out


class Broker:
    """A broker of the benchmark's own. With `persist`, a subscriber's session and what is
    queued for it outlive a stop."""

    def __init__(self, folder, persist=False):
        self.folder = os.path.join(folder, f"broker-{free_port()}")
        os.makedirs(self.folder)
        self.port = free_port()
        conf = os.path.join(self.folder, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write(f"listener {self.port} 127.0.0.1\nallow_anonymous true\n"
                    f"max_queued_messages 0\n")
            if persist:
                f.write(f"persistence true\npersistence_location {self.folder}/\n")
            if os.geteuid() == 0:
                f.write("user root\n")
        self.conf = conf
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(["mosquitto", "-c", self.conf], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return
            except OSError:
                time.sleep(0.01)
        raise SystemExit("the broker did not start")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)

    def url(self):
        return f"mqtt://127.0.0.1:{self.port}"


class Subscriber:
    """mosquitto_sub, QoS 1, with a session that outlives a disconnection when `persist`;
    counts the distinct records (topic, archivo, pos) as they come."""

    def __init__(self, broker, folder, ident, persist=False):
        self.path = os.path.join(folder, f"{ident}.txt")
        self.out = open(self.path, "wb")
        self.proc = subprocess.Popen(
            ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1", "-i", ident,
             "-t", "bench/#", "-v"] + (["-c"] if persist else []), stdout=self.out,
            stderr=subprocess.DEVNULL)
        # Subscribed once a probe of its own comes back.
        probe = f"bench/probe/{ident}".encode()
        deadline = time.time() + 10
        while time.time() < deadline:
            subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-t",
                            probe.decode(), "-m", "x"], check=True)
            time.sleep(0.05)
            with open(self.path, "rb") as f:
                if probe in f.read():
                    break
        else:
            raise SystemExit("the subscriber did not subscribe")
        self.seen = set()
        self.offset = 0
        self.rest = b""

    def count(self):
        with open(self.path, "rb") as f:
            f.seek(self.offset)
            data = f.read()
        self.offset += len(data)
        data = self.rest + data
        cut = data.rfind(b"\n") + 1
        self.rest = data[cut:]
        for m in re.finditer(rb"^(\S+) .*?\"archivo\":\"([^\"]+)\",\"pos\":(\d+)\}$",
                             data[:cut], re.M):
            self.seen.add(m.groups())
        return len(self.seen)

    def wait_for(self, n, timeout):
        return wait_until(lambda: self.count() >= n, timeout, 0.02)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(5)
        self.out.close()


class Recorder:
    def __init__(self, exe, folder, mqtt=None, name=None):
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "Settings.Txt"), "wb") as f:
            f.write(SETTINGS)
        self.folder = folder
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        argv = [exe, "--headless", "--solo-archivo", "--port",
                f"COM1={os.ttyname(self.slave)}"]
        if mqtt:
            with open(os.path.join(folder, "mqtt.conf"), "w") as f:
                f.write(f"servidor={mqtt}\nprefijo=bench\n")
            argv += ["--mqtt-conf", os.path.join(folder, "mqtt.conf")]
            if name:
                argv += ["--mqtt-nombre", name]
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_CONFIG_HOME=folder)
        env.pop("DISPLAY", None)
        self.log = open(os.path.join(folder, "stdout.txt"), "wb")
        self.proc = subprocess.Popen(argv, cwd=folder, env=env, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        self.wait_log(b"Inicializado OK")
        if mqtt:
            self.wait_log(b"MQTT conectado", required=False)

    def wait_log(self, text, timeout=15, required=True):
        deadline = time.time() + timeout
        while time.time() < deadline:
            with open(os.path.join(self.folder, "stdout.txt"), "rb") as f:
                if text in f.read():
                    return True
            time.sleep(0.02)
        if required:
            raise SystemExit(f"the recorder did not say {text!r}")
        return False

    def day_file(self):
        for n in os.listdir(self.folder):
            if re.fullmatch(r"SAL_\d{8}\.Txt", n):
                return os.path.join(self.folder, n)
        return None

    def records(self):
        f = self.day_file()
        if not f:
            return 0
        with open(f, "rb") as h:
            return h.read().count(b"\n")

    def write(self, data):
        view = memoryview(data)
        while view:
            select.select([], [self.master], [], 5)
            n = os.write(self.master, view[:65536])
            view = view[n:]

    def cpu(self):
        return cpu_seconds(self.proc.pid)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(10)
        os.close(self.master)
        os.close(self.slave)
        self.log.close()


def wait_records(rec, n, timeout):
    return wait_until(lambda: rec.records() >= n, timeout, 0.005)


def flood(args, root):
    n = int(args.mb * 1e6) // LINE
    data = b"".join(lines(0, n))
    res = {"sin MQTT": [], "con MQTT": []}
    broker = Broker(root)
    broker.start()
    ok = True
    try:
        for rep in range(args.reps):
            for kind in ("sin MQTT", "con MQTT"):
                folder = os.path.join(root, f"flood-{rep}-{kind[:3]}")
                sub = Subscriber(broker, root, f"sub-flood-{rep}") if kind == "con MQTT" else None
                rec = Recorder(args.exe, folder, broker.url() if sub else None, name=f"f{rep}")
                t0 = time.time()
                rec.write(data)
                t1 = wait_records(rec, n, 600)
                cpu = rec.cpu()
                entry = {"MB/s": len(data) / 1e6 / (t1 - t0), "cpu_s": cpu}
                if sub:
                    t2 = sub.wait_for(n, 600)
                    entry["all_received_s"] = (t2 - t0) if t2 else None
                    entry["received"] = sub.count()
                    ok = ok and entry["received"] == n
                    entry["cpu_s"] = rec.cpu()
                    sub.stop()
                rec.stop()
                res[kind].append(entry)
                print(f"flood {kind} rep {rep + 1}: {json.dumps(entry)}", flush=True)
    finally:
        broker.stop()
    for kind, entries in res.items():
        rates = [e["MB/s"] for e in entries]
        print(f"flood {kind}: {statistics.median(rates):.1f} MB/s ({min(rates):.1f}-"
              f"{max(rates):.1f}), CPU {statistics.median(e['cpu_s'] for e in entries):.2f} s")
    ratio = statistics.median(e["MB/s"] for e in res["con MQTT"]) / statistics.median(
        e["MB/s"] for e in res["sin MQTT"])
    last = [e["all_received_s"] for e in res["con MQTT"]]
    print(f"flood: with MQTT {ratio:.2f}x the rate without; every record received "
          f"{'yes' if ok else 'NO'}, the last after {statistics.median(last):.1f} s "
          f"({min(last):.1f}-{max(last):.1f}) from the first byte")
    return ok


def backlog(args, root):
    # The subscriber's session is made first and kept by the broker through its stop, so what
    # the recorder publishes the moment the broker is back cannot come before the subscription.
    broker = Broker(root, persist=True)
    broker.start()
    sub = Subscriber(broker, root, "sub-backlog", persist=True)
    broker.stop()
    rec = Recorder(args.exe, os.path.join(root, "backlog"), broker.url(), name="b")
    rec.write(b"".join(lines(0, args.backlog)))
    if wait_records(rec, args.backlog, 300) is None:
        raise SystemExit("backlog: the recorder did not record every line")
    rec.wait_log(b"MQTT sin conexi")
    broker.start()
    t0 = time.time()
    t1 = sub.wait_for(args.backlog, 120)
    got = sub.count()
    sub.stop()
    rec.stop()
    broker.stop()
    ok = got == args.backlog
    print(f"backlog: {got} of {args.backlog} records delivered "
          f"{'in %.1f s' % (t1 - t0) if t1 else 'NOT ALL'} after the broker started")
    return ok


def plant(args, root):
    ok = True
    out = {}
    for kind in ("con MQTT", "sin MQTT"):
        broker = Broker(root)
        broker.start()
        sub = Subscriber(broker, root, f"sub-plant-{kind[:3]}") if kind == "con MQTT" else None
        recs = [Recorder(args.exe, os.path.join(root, f"plant-{kind[:3]}-{i:02d}"),
                         broker.url() if sub else None, name=f"r{i:02d}")
                for i in range(args.recorders)]
        cpu0 = [r.cpu() for r in recs]
        bcpu0 = cpu_seconds(broker.proc.pid)
        stop = threading.Event()
        per = args.rate * args.seconds

        def feed(r, idx):
            data = lines(idx * per, per)
            start = time.time()
            for k, line in enumerate(data):
                delay = start + k / args.rate - time.time()
                if delay > 0:
                    time.sleep(delay)
                r.write(line)

        t0 = time.time()
        threads = [threading.Thread(target=feed, args=(r, i)) for i, r in enumerate(recs)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        wall = time.time() - t0
        for r in recs:
            wait_records(r, per, 30)
        cpu = sum(r.cpu() - c for r, c in zip(recs, cpu0))
        bcpu = cpu_seconds(broker.proc.pid) - bcpu0
        recorded = sum(r.records() for r in recs)
        got = None
        if sub:
            sub.wait_for(recorded, 60)
            got = sub.count()
            sub.stop()
            ok = ok and got == recorded == per * args.recorders
        for r in recs:
            r.stop()
        broker.stop()
        out[kind] = 100 * cpu / wall
        print(f"plant {kind}: {args.recorders} recorders x {args.rate} lines/s for {wall:.0f} s: "
              f"{recorded} records, CPU {100 * cpu / wall:.1f} % of one core together"
              + (f", broker {100 * bcpu / wall:.1f} %, received {got}" if sub else ""),
              flush=True)
    print(f"plant: with MQTT {out['con MQTT'] / out['sin MQTT']:.2f}x the CPU without; "
          f"nothing lost {'yes' if ok else 'NO'}")
    return ok


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--exe", default="build/release/app/serialkivo")
    ap.add_argument("--what", default="flood,backlog,plant")
    ap.add_argument("--mb", type=float, default=20)
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--backlog", type=int, default=36000)
    ap.add_argument("--recorders", type=int, default=20)
    ap.add_argument("--rate", type=int, default=50)
    ap.add_argument("--seconds", type=int, default=60)
    args = ap.parse_args()
    args.exe = os.path.abspath(args.exe)
    for p in ("mosquitto", "mosquitto_sub"):
        if not shutil.which(p) and not os.path.exists(f"/usr/sbin/{p}"):
            raise SystemExit(f"{p} is not installed (apt-get install mosquitto mosquitto-clients)")
    ok = True
    with tempfile.TemporaryDirectory(prefix="bench_mqtt.") as root:
        for what in args.what.split(","):
            ok = {"flood": flood, "backlog": backlog, "plant": plant}[what](args, root) and ok
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
