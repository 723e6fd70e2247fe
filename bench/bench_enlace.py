#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""usage: bench_enlace.py [--instancias 20] [--cxx g++]

What the libraries a program links cost in memory before it uses them: the same idle
QCoreApplication (it only waits on its event loop) built three times, linked against Qt Core
alone; against the libraries the recorder without a screen uses (Qt Core, Serial Port, Network,
libmosquitto, OpenSSL, zlib); and against those and Qt Gui and Qt Widgets besides, as
serialkivo is. --instancias copies of each run at once, as recorders on a gateway do, and the
median PSS, private dirty memory and RSS of one copy are printed (from /proc/PID/smaps_rollup).
Needs g++ and pkg-config with Qt 6's, libmosquitto's and OpenSSL's development files.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

PROGRAMA = r"""
#include <QCoreApplication>
#include <QTimer>
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);
    return app.exec();
}
"""

VARIANTES = [
    ("Qt Core", "Qt6Core", ""),
    ("the recorder's libraries", "Qt6Core Qt6SerialPort Qt6Network", "-lmosquitto -lssl -lcrypto -lz"),
    ("the recorder's and Qt Gui, Qt Widgets", "Qt6Core Qt6SerialPort Qt6Network Qt6Gui Qt6Widgets",
     "-lmosquitto -lssl -lcrypto -lz"),
]


def rollup(pid):
    kv = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for linea in f:
            partes = linea.split()
            if len(partes) >= 2 and partes[1].isdigit():
                kv[partes[0].rstrip(":")] = int(partes[1])
    return kv


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--instancias", type=int, default=20)
    ap.add_argument("--cxx", default="g++")
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as d:
        fuente = os.path.join(d, "m.cpp")
        with open(fuente, "w") as f:
            f.write(PROGRAMA)
        for nombre, modulos, extra in VARIANTES:
            exe = os.path.join(d, "p")
            banderas = subprocess.run(["pkg-config", "--cflags", "--libs"] + modulos.split(),
                                      capture_output=True, text=True, check=True).stdout.split()
            # --no-as-needed: every library named is loaded, used or not, as in a program
            # that uses something of each.
            subprocess.run([a.cxx, "-O2", "-fPIC", fuente, "-o", exe, "-Wl,--no-as-needed"] +
                           banderas + extra.split() + ["-Wl,-z,relro,-z,now"], check=True)
            procesos = [subprocess.Popen([exe]) for _ in range(a.instancias)]
            try:
                time.sleep(2)
                medidas = [rollup(p.pid) for p in procesos]
            finally:
                for p in procesos:
                    p.kill()
                    p.wait()
            med = lambda k: statistics.median(m.get(k, 0) for m in medidas) / 1024
            print(f"{nombre}: PSS {med('Pss'):.2f} MB, private dirty {med('Private_Dirty'):.2f} MB, "
                  f"RSS {med('Rss'):.2f} MB (median of {a.instancias} at once)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
