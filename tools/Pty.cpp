// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/Pty.h"

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace {
[[noreturn]] void Falla(ParPty& par, const char* llamada) {
    // Saved before the cleanup, because the close calls in CierraPty can overwrite errno.
    const int codigo = errno;
    CierraPty(par);
    throw std::system_error(codigo, std::generic_category(), llamada);
}
} // namespace

ParPty AbrePty(bool maestroSinBloqueo) {
    ParPty par;
    par.maestro =
        ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | (maestroSinBloqueo ? O_NONBLOCK : 0));
    // Falla works at any stage: sides not yet opened are still negative, and CierraPty skips them.
    if (par.maestro < 0) Falla(par, "posix_openpt");
    if (::grantpt(par.maestro) != 0) Falla(par, "grantpt");
    if (::unlockpt(par.maestro) != 0) Falla(par, "unlockpt");
    const char* ruta = ::ptsname(par.maestro);
    if (!ruta) Falla(par, "ptsname");
    // Copied because ptsname returns static storage that a later call may overwrite.
    par.ruta = ruta;
    // The slave side opens only after grantpt and unlockpt have succeeded; O_NOCTTY keeps it from
    // becoming our controlling terminal.
    par.esclavo = ::open(ruta, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (par.esclavo < 0) Falla(par, "open");
    termios t{};
    if (::tcgetattr(par.esclavo, &t) != 0) Falla(par, "tcgetattr");
    ::cfmakeraw(&t);
    if (::tcsetattr(par.esclavo, TCSANOW, &t) != 0) Falla(par, "tcsetattr");
    return par;
}

void CierraPty(ParPty& par) {
    if (par.esclavo >= 0) ::close(par.esclavo);
    if (par.maestro >= 0) ::close(par.maestro);
    // Back to -1, so a second call cannot close a descriptor number that has since been reused.
    par.esclavo = par.maestro = -1;
}
