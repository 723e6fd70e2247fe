#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A device on a pseudo-terminal of the host, driven by commands on standard input.

Prints the slave's path first. Then, per line read: "lineas FIRST COUNT" writes the lines
"L<number> kivo" each ending in CR; "texto WORDS" writes WORDS as they are, without a line end;
"fin" ends. Each command answers "ok" once it is written. What the far side sends is read and
thrown away, so it never blocks.
"""
import os
import select
import sys
import tty

maestro, esclavo = os.openpty()
tty.setraw(esclavo)
print(os.ttyname(esclavo), flush=True)


def escribe(datos: bytes) -> None:
    while datos:
        _, listos, _ = select.select([], [maestro], [], 5)
        if not listos:
            raise SystemExit("the pseudo-terminal takes nothing")
        n = os.write(maestro, datos)
        datos = datos[n:]
        vacia()


def vacia() -> None:
    while select.select([maestro], [], [], 0)[0]:
        try:
            os.read(maestro, 65536)
        except OSError:
            return


for orden in sys.stdin:
    partes = orden.split(maxsplit=1)
    if not partes:
        continue
    if partes[0] == "fin":
        break
    if partes[0] == "lineas":
        primera, cuantas = (int(x) for x in partes[1].split())
        escribe(b"".join(b"L%06d kivo\r" % i for i in range(primera, primera + cuantas)))
    elif partes[0] == "texto":
        escribe(partes[1].rstrip("\n").encode())
    print("ok", flush=True)
