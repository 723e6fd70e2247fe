#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""usage: bench_arranque.py [--exe build/release/app/serialkivo] [--mb 10] [--limite 120]

The recorder without a screen (serialkivo --headless) started with an mqtt.conf and a
retencion.conf of --mb MB each (0: none) of lines that are not settings ("linea mala N"), its device a
pseudo-terminal that writes one line once the port is open. Prints the time from the start
until that line is in the day's file, the log lines the start wrote, and the recorder's
largest resident set (VmHWM), then ends it with SIGTERM. A start that records nothing within
--limite seconds is reported as such. Needs python3.
"""
import argparse
import os
import pty
import signal
import subprocess
import sys
import tempfile
import time
import tty


def main():
    a = argparse.ArgumentParser()
    a.add_argument("--exe", default="build/release/app/serialkivo")
    a.add_argument("--mb", type=float, default=10)
    a.add_argument("--limite", type=float, default=120)
    o = a.parse_args()
    exe = os.path.abspath(o.exe)
    with tempfile.TemporaryDirectory() as d:
        n = 0
        bloque = bytearray()
        while len(bloque) < o.mb * 1024 * 1024:  # 10 MB: 747,000 lines
            bloque += b"linea mala %d\n" % n
            n += 1
        for nombre in ("mqtt.conf", "retencion.conf"):
            with open(os.path.join(d, nombre), "wb") as f:
                f.write(bloque)
        maestro, esclavo = pty.openpty()
        tty.setraw(maestro)
        ruta = os.ttyname(esclavo)
        trabajo = os.path.join(d, "trabajo")
        os.mkdir(trabajo)
        entorno = {k: v for k, v in os.environ.items()
                   if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        salida = open(os.path.join(d, "salida"), "wb")
        inicio = time.monotonic()
        ajustes = []
        if o.mb > 0:
            ajustes = ["--mqtt-conf", os.path.join(d, "mqtt.conf"),
                       "--retencion-conf", os.path.join(d, "retencion.conf")]
        p = subprocess.Popen([exe, "--headless", "--port", "COM1=" + ruta] + ajustes, cwd=trabajo,
                             stdout=salida, stderr=subprocess.STDOUT, env=entorno)
        hwm, registrado, escrito = 0, None, False
        while time.monotonic() - inicio < o.limite and p.poll() is None:
            try:
                with open("/proc/%d/status" % p.pid) as f:
                    for l in f:
                        if l.startswith("VmHWM:"):
                            hwm = max(hwm, int(l.split()[1]))
            except OSError:
                pass
            if not escrito and b"Inicializado OK" in open(os.path.join(d, "salida"), "rb").read():
                os.write(maestro, b"T=21.5\r")
                escrito = True
            dias = [x for x in os.listdir(trabajo) if x.startswith("SAL_")]
            if dias and open(os.path.join(trabajo, dias[0]), "rb").read().endswith(b"T=21.5(13)\r\n"):
                registrado = time.monotonic() - inicio
                break
            time.sleep(0.01)
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        salida.close()
        lineas = open(os.path.join(d, "salida"), "rb").read().count(b"\n")
        if registrado is None:
            print("no record within %.0f s; %d log lines; largest resident set %.1f MB"
                  % (o.limite, lineas, hwm / 1024))
            return 1
        print("first record in the day's file %.3f s after the start; %d log lines; largest "
              "resident set %.1f MB (settings files of %.1f MB each)"
              % (registrado, lineas, hwm / 1024, len(bloque) / 1048576))
        return 0


sys.exit(main())
