#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""usage: bench_instrucciones.py [--exe build/release/app/serialkivo] [--lineas 50] [--ritmo 5]

The user-space work of the recorder without a screen per line, counted the way it repeats:
serialkivo --headless --solo-archivo under valgrind's callgrind, its device a pseudo-terminal
that sends --lineas lines of 40 bytes (CR LF) at --ritmo lines a second, with the settings of
../shared/tools/gateway_bench.py (115200 baud, receive times 95 us and 250 ms, tick 50 ms).
The counters are zeroed once the port is open and dumped after the last line is recorded;
prints the instructions executed per line (the start and the end not counted) and checks that
every line is in the day's file. Needs valgrind.
"""
import argparse
import glob
import os
import pty
import signal
import subprocess
import sys
import tempfile
import time
import tty

AJUSTES = [115200, 0, 8, 0, 1, 95, 250, 95, 250, 0, 50, 15000]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", default="build/release/app/serialkivo")
    ap.add_argument("--lineas", type=int, default=50)
    ap.add_argument("--ritmo", type=float, default=5)
    a = ap.parse_args()
    exe = os.path.abspath(a.exe)
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "Settings.Txt"), "wb") as f:
            f.write(b"".join(b"%d\r\n" % v for v in AJUSTES))
        maestro, esclavo = pty.openpty()
        tty.setraw(esclavo)
        entorno = dict(os.environ)
        entorno.pop("DISPLAY", None)
        salida = os.path.join(d, "cg.out")
        log = open(os.path.join(d, "log.txt"), "wb")
        p = subprocess.Popen(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + salida,
                              exe, "--headless", "--port", "COM1=" + os.ttyname(esclavo),
                              "--solo-archivo"], cwd=d, env=entorno, stdout=log,
                             stderr=subprocess.STDOUT)
        limite = time.monotonic() + 60
        while b"Inicializado OK" not in open(log.name, "rb").read():
            if time.monotonic() > limite or p.poll() is not None:
                print("the recorder did not open its port", file=sys.stderr)
                return 1
            time.sleep(0.2)
        time.sleep(1)
        subprocess.run(["callgrind_control", "-z", str(p.pid)], capture_output=True, check=True)
        letras = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789" * 2
        t = time.monotonic()
        for i in range(a.lineas):
            cabeza = b"%02d %07d " % (1, i)
            os.write(maestro, cabeza + letras[i % 62:i % 62 + 38 - len(cabeza)] + b"\r\n")
            t += 1 / a.ritmo
            time.sleep(max(0.0, t - time.monotonic()))
        time.sleep(1.5)
        subprocess.run(["callgrind_control", "-d", str(p.pid)], capture_output=True, check=True)
        time.sleep(1)
        p.send_signal(signal.SIGTERM)
        p.wait(60)
        total = 0
        for linea in open(salida + ".1"):
            if linea.startswith("summary:") or linea.startswith("totals:"):
                total = int(linea.split()[1])
        registros = sum(open(f, "rb").read().count(b"\r\n") for f in glob.glob(d + "/SAL_*.Txt"))
        print(f"{total / a.lineas:.0f} instructions a line ({total} for {a.lineas} lines at "
              f"{a.ritmo:g} a second); {registros} of {a.lineas} lines recorded")
        return 0 if registros == a.lineas else 1


if __name__ == "__main__":
    sys.exit(main())
