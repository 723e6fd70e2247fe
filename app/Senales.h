// SPDX-License-Identifier: GPL-3.0-or-later
// Ending by a signal is ending by "Salir". SIGTERM, SIGINT and SIGHUP reach the event loop
// through a pipe: the handler only writes the signal's number to it (one async-signal-safe
// write), and a socket notifier on the other end runs the ending on the GUI thread, between two
// events, like any handler.
#pragma once

#include <functional>

class QObject;

// Installs the handlers once per process; `alTerminar` runs on the event loop at the first of
// the three signals, and not again. A signal the program was started with ignored (SIGHUP
// under nohup, SIGINT in a background job) stays ignored.
void InstalaSenalesDeFin(QObject* dueno, std::function<void()> alTerminar);
