// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/CarpetaExclusiva.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <utility>

namespace {
// The lock this process holds, and the folder it is of.
int tomado = -1;
dev_t carpetaTomada = 0;
ino_t nodoTomado = 0;
std::function<void()> alTomar;

int Abre(bool& escribible) {
    constexpr int Modo = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    escribible = true;
    int fd = ::open(ArchivoCerrojoCarpeta, O_RDWR | O_CREAT | Modo, 0644);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        // Another user's file, or a folder that cannot be written: a read is enough to lock.
        escribible = false;
        fd = ::open(ArchivoCerrojoCarpeta, O_RDONLY | Modo);
    }
    return fd;
}

// The owner's PID as its file says it. The owner writes it just after it took the lock, so an
// empty file is read again for a moment.
std::string PidDueno(int fd) {
    for (int intento = 0; intento < 200; ++intento) {
        char texto[32] = {};
        const ssize_t n = ::pread(fd, texto, sizeof texto - 1, 0);
        std::string pid;
        for (ssize_t i = 0; i < n && texto[i] >= '0' && texto[i] <= '9'; ++i) pid += texto[i];
        if (!pid.empty()) return pid;
        const timespec espera{0, 1000 * 1000};
        ::nanosleep(&espera, nullptr);
    }
    return "?";
}

std::string CarpetaActual() {
    char ruta[PATH_MAX];
    return ::getcwd(ruta, sizeof ruta) ? std::string(ruta) : std::string(".");
}
} // namespace

std::string TomaCarpetaTrabajo() {
    struct stat aqui {};
    if (::stat(".", &aqui) != 0) return {};
    if (tomado >= 0) {
        if (carpetaTomada == aqui.st_dev && nodoTomado == aqui.st_ino) return {};
        ::close(tomado); // the process works in another folder now
        tomado = -1;
    }
    // The file is never removed, so the one at the name is the one every recorder locks; a file
    // someone removed by hand while it was held is seen, and the one now at the name taken.
    for (int vuelta = 0; vuelta < 3; ++vuelta) {
        bool escribible = false;
        const int fd = Abre(escribible);
        struct stat st {};
        if (fd < 0) return {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return {};
        }
        int r;
        do r = ::flock(fd, LOCK_EX | LOCK_NB);
        while (r != 0 && errno == EINTR);
        if (r != 0) {
            const int codigo = errno;
            if (codigo != EWOULDBLOCK) {
                ::close(fd);
                return {};
            }
            const std::string pid = PidDueno(fd);
            ::close(fd);
            return " Carpeta " + CarpetaActual() + " ya en uso por serialkivo (PID " + pid +
                   "): cada equipo necesita su carpeta de trabajo";
        }
        struct stat enNombre {};
        if (::lstat(ArchivoCerrojoCarpeta, &enNombre) != 0 || enNombre.st_dev != st.st_dev ||
            enNombre.st_ino != st.st_ino) {
            ::close(fd);
            continue;
        }
        if (escribible) {
            const std::string pid = std::to_string(::getpid()) + "\n";
            if (::ftruncate(fd, 0) == 0) {
                [[maybe_unused]] const ssize_t n = ::pwrite(fd, pid.data(), pid.size(), 0);
            }
        }
        tomado = fd;
        carpetaTomada = aqui.st_dev;
        nodoTomado = aqui.st_ino;
        if (alTomar) std::exchange(alTomar, nullptr)();
        return {};
    }
    return {};
}

void AlTomarCarpeta(std::function<void()> accion) { alTomar = std::move(accion); }
