#include "mqtt/PosicionMqtt.h"

#include "dias/NombreDia.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::optional<PuntoCola> LeePosicionMqtt(const std::string& ruta, QString& aviso) {
    const int fd = ::open(ruta.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && errno == ENOENT) return std::nullopt;
    char texto[256] = {};
    struct stat st {};
    ssize_t n = -1;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        n = ::read(fd, texto, sizeof texto - 1);
    if (fd >= 0) ::close(fd);
    char nombre[64] = {};
    long long pos = -1;
    int fecha = 0;
    if (n > 0 && std::sscanf(texto, "%63s %lld", nombre, &pos) == 2)
        fecha = FechaArchivoDia(nombre);
    if (fecha == 0 || pos < 0) {
        aviso = QStringLiteral(" Archivo %1: no se entiende; se publica desde el principio del "
                               "archivo de hoy")
                    .arg(QString::fromLocal8Bit(ruta.c_str()));
        return std::nullopt;
    }
    return PuntoCola{fecha, pos};
}

int EscribePosicionMqtt(const std::string& ruta, PuntoCola p) {
    const std::string nuevo = ruta + ".nuevo";
    const std::string linea = NombreArchivoDia(p.fecha) + ' ' + std::to_string(p.pos) + '\n';
    ::unlink(nuevo.c_str()); // a leftover of a crash, or anything put there
    const int fd =
        ::open(nuevo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    const bool escrito = ::write(fd, linea.data(), linea.size()) == ssize_t(linea.size());
    const int error = escrito ? 0 : (errno ? errno : ENOSPC);
    ::close(fd);
    if (error == 0 && ::rename(nuevo.c_str(), ruta.c_str()) == 0) return 0;
    const int fallo = error ? error : errno;
    ::unlink(nuevo.c_str());
    return fallo;
}
