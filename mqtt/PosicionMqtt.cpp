// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/PosicionMqtt.h"

#include "dias/AbreDia.h"
#include "dias/NombreDia.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Keeps the publisher's place in the day files across restarts, as one line of text holding a file
// name and an offset. At a start the line is read back and parsed, then its offset is checked by
// walking that day's records from the beginning. A place that fails is replaced by an earlier
// record boundary or a day's start, and a notice is filled in. Writing goes through a second file
// renamed over the first, so the reader meets a whole line.
std::optional<PuntoCola> LeePosicionMqtt(const std::string& ruta, bool& ilegible) {
    ilegible = false;
    // O_NONBLOCK keeps a FIFO at this name from blocking the open until a writer comes. A symbolic
    // link fails with ELOOP, so it ends as unreadable, not as absent.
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
    if (fecha == 0 || pos < 0 || EsNombreComprimido(nombre)) {
        ilegible = true;
        return std::nullopt;
    }
    return PuntoCola{fecha, pos};
}

LimiteRegistro LimiteAnterior(const std::string& carpeta, int fecha, long long pos) {
    LimiteRegistro l;
    if (pos == 0) return l;
    ColaDia cola(carpeta);
    cola.Situa({fecha, 0});
    for (ColaDia::Trozo t{};;) {
        const ColaDia::Lectura r = cola.Lee(t);
        if (r == ColaDia::Lectura::Sigue) continue;
        if (r == ColaDia::Lectura::Nada) {
            l.como = LimiteRegistro::PasadoFinal;
            return l;
        }
        // A long record comes in several pieces; only the last one's end is a boundary.
        if (!t.fin) continue;
        if (t.final == pos) {
            l.pos = pos;
            return l;
        }
        // With records ending at 40 and 90 and pos 60, the first pass leaves l.pos at 40 and the
        // second stops here, giving 40 as the start of the torn record.
        if (t.final > pos) {
            l.como = LimiteRegistro::EnMedio;
            return l;
        }
        l.pos = t.final;
    }
}

QString AvisoPosicionMqtt(const QString& hallado, PuntoCola desde) {
    return QStringLiteral(" MQTT: posición %1 no válida (%2); se publica desde %3 %4")
        .arg(QString::fromLatin1(ArchivoPosicionMqtt), hallado,
             QString::fromStdString(NombreArchivoDia(desde.fecha)))
        .arg(desde.pos);
}

PuntoCola InicioPublicacion(const std::string& carpeta, int hoy, QString& aviso) {
    bool ilegible = false;
    const auto guardada = LeePosicionMqtt(carpeta + '/' + ArchivoPosicionMqtt, ilegible);
    // A first start: today's file from its beginning, with no notice.
    if (!guardada && !ilegible) return {hoy, 0};
    const std::vector<int> dias = DiasDeCarpeta(carpeta);
    const auto hallado = [&](const char* motivo) {
        return QStringLiteral("%1 %2, %3")
            .arg(QString::fromStdString(NombreArchivoDia(guardada->fecha)))
            .arg(guardada->pos)
            .arg(QString::fromUtf8(motivo));
    };
    PuntoCola desde{hoy, 0};
    if (ilegible) {
        if (!dias.empty() && dias.front() <= hoy) desde.fecha = dias.front();
        aviso = AvisoPosicionMqtt(QStringLiteral("ilegible"), desde);
        return desde;
    }
    if (guardada->fecha > hoy) {
        // Needs the days in rising order: with files of days 10, 12 and 15 and today 13, this
        // points at 15 and the one before it is 12. With none up to today, the start of today
        // stays.
        const auto ultimo = std::upper_bound(dias.begin(), dias.end(), hoy);
        if (ultimo != dias.begin()) desde.fecha = *std::prev(ultimo);
        aviso = AvisoPosicionMqtt(hallado("posterior a hoy"), desde);
        return desde;
    }
    // Without a file there are no records to check the offset against, so it is kept as it is.
    if (!std::binary_search(dias.begin(), dias.end(), guardada->fecha)) return *guardada;
    const LimiteRegistro l = LimiteAnterior(carpeta, guardada->fecha, guardada->pos);
    if (l.como == LimiteRegistro::Exacto) return *guardada;
    desde = {guardada->fecha, l.pos};
    aviso = AvisoPosicionMqtt(hallado(l.como == LimiteRegistro::EnMedio
                                          ? "en medio de un registro"
                                          : "posterior al final del archivo"),
                              desde);
    return desde;
}

int EscribePosicionMqtt(const std::string& ruta, PuntoCola p) {
    const std::string nuevo = ruta + ".nuevo";
    const std::string linea = NombreArchivoDia(p.fecha) + ' ' + std::to_string(p.pos) + '\n';
    ::unlink(nuevo.c_str()); // a leftover of a crash, or anything put there
    // O_EXCL refuses a name that exists again after the unlink, so nothing already there is
    // written into.
    const int fd =
        ::open(nuevo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    const bool escrito = ::write(fd, linea.data(), linea.size()) == ssize_t(linea.size());
    const int error = escrito ? 0 : (errno ? errno : ENOSPC);
    ::close(fd);
    if (error == 0 && ::rename(nuevo.c_str(), ruta.c_str()) == 0) return 0;
    // Taken before the unlink below, which may overwrite errno.
    const int fallo = error ? error : errno;
    ::unlink(nuevo.c_str());
    return fallo;
}
