// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Senales.h"

#include "app/Nucleo.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
int tuboSenal[2] = {-1, -1};

void AlSenal(int senal) {
    const int guardado = errno;
    const char c = static_cast<char>(senal);
    [[maybe_unused]] const ssize_t n = ::write(tuboSenal[1], &c, 1);
    errno = guardado;
}
} // namespace

void InstalaSenalesDeFin(QObject* dueno, std::function<void()> alTerminar) {
    // Without the pipe the signals keep their default action: the program still ends.
    if (tuboSenal[0] >= 0 || ::pipe2(tuboSenal, O_NONBLOCK | O_CLOEXEC) != 0) return;
    auto* aviso = new QSocketNotifier(tuboSenal[0], QSocketNotifier::Read, dueno);
    QObject::connect(aviso, &QSocketNotifier::activated, dueno,
                     [aviso, alTerminar = std::move(alTerminar)] {
                         char senales[16];
                         while (::read(tuboSenal[0], senales, sizeof senales) > 0) {
                         }
                         aviso->setEnabled(false);
                         alTerminar();
                     });
    struct sigaction sa {};
    sa.sa_handler = AlSenal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int senal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction antes {};
        if (::sigaction(senal, nullptr, &antes) == 0 && antes.sa_handler == SIG_IGN) continue;
        ::sigaction(senal, &sa, nullptr);
    }
}

// "Salir": everything that has reached the port is processed, then the port closes, which frees
// its lock, and the window. Leaving every event loop, also that of an error box that may be
// open, ends the program with status 0. Nothing is shown: the program is ending.
void Nucleo::TerminaPorSenal() {
    BotSalirClick();
    QCoreApplication::exit(0);
}
