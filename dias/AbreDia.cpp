// SPDX-License-Identifier: GPL-3.0-or-later
#include "dias/AbreDia.h"

#include "dias/NombreDia.h"
#include "util/TextoError.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

// Opens a day's file only when a regular file stands at its name, and turns a refusal into an
// errno, then into words. BuscaPartesDia tells which of a day's two names are taken, AbreDia opens
// one, and MotivoDia explains the errno left by a failed open. They share no state: each looks at
// the disk afresh.
int CodigoNoRegular(mode_t modo) {
    if (S_ISDIR(modo)) return EISDIR;
    if (S_ISLNK(modo)) return ELOOP;
    return ENXIO;
}

int AbreDia(int carpeta, const char* nombre, struct stat& st) {
    // Looked at before it is opened, so a device or a FIFO is never opened at all; what was
    // opened is looked at again, as the name may have changed in between.
    if (::fstatat(carpeta, nombre, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = CodigoNoRegular(st.st_mode);
        return -1;
    }
    // O_NONBLOCK keeps this from waiting on a FIFO swapped in after the look; O_NOFOLLOW makes a
    // link swapped in fail with ELOOP.
    const int fd =
        ::openat(carpeta, nombre, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    const bool visto = ::fstat(fd, &st) == 0;
    if (!visto || !S_ISREG(st.st_mode)) {
        // Kept before close, which may overwrite errno.
        const int codigo = !visto ? errno : CodigoNoRegular(st.st_mode);
        ::close(fd);
        errno = codigo;
        return -1;
    }
    return fd;
}

QString MotivoDia(const std::string& ruta, int codigo) {
    struct stat st {};
    const bool visto = ::lstat(ruta.c_str(), &st) == 0;
    // errno here is lstat's, so a file gone since the failed open is also told as missing.
    if (codigo == ENOENT || (!visto && errno == ENOENT)) return QStringLiteral("no existe");
    if (visto && !S_ISREG(st.st_mode)) {
        const QString que = S_ISLNK(st.st_mode)    ? QStringLiteral("un enlace")
                            : S_ISDIR(st.st_mode)  ? QStringLiteral("una carpeta")
                            : S_ISFIFO(st.st_mode) ? QStringLiteral("una FIFO")
                            : S_ISSOCK(st.st_mode) ? QStringLiteral("un socket")
                                                   : QStringLiteral("un dispositivo");
        return QStringLiteral("es %1, no un archivo del día").arg(que);
    }
    return QString::fromStdString(TextoError(codigo));
}

bool EsNombreComprimido(std::string_view ruta) {
    if (ruta.size() < FinComprimido.size()) return false;
    const std::string_view fin = ruta.substr(ruta.size() - FinComprimido.size());
    // Setting bit 0x20 lowers a letter: 'G' (0x47) becomes 'g' (0x67), so ".GZ" passes too.
    return fin.size() == 3 && fin[0] == '.' && (fin[1] | 0x20) == 'g' && (fin[2] | 0x20) == 'z';
}

PartesDia BuscaPartesDia(const std::string& ruta) {
    PartesDia p;
    std::string plano = ruta, comprimido = ruta;
    if (EsNombreComprimido(ruta))
        plano.resize(plano.size() - FinComprimido.size());
    else
        comprimido += FinComprimido;
    struct stat st {};
    // lstat counts even a broken link as present, so opening it reports the refusal instead of the
    // part seeming absent.
    if (::lstat(comprimido.c_str(), &st) == 0) p.comprimido = comprimido;
    if (::lstat(plano.c_str(), &st) == 0) p.plano = plano;
    p.nombrePlano = plano;
    return p;
}
