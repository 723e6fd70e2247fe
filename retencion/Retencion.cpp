// SPDX-License-Identifier: GPL-3.0-or-later
#include "retencion/Retencion.h"

#include "dias/AbreDia.h"
#include "dias/FuenteDia.h"
#include "dias/NombreDia.h"
#include "util/Archivos.h"
#include "util/TextoError.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>
#include <zlib.h>

namespace {
constexpr size_t TrozoLectura = 1 << 20;
constexpr uint64_t EnvioAlDisco = 4 << 20;
constexpr std::string_view FinParcial = ".parcial";

// A descriptor closed when it goes out of scope.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int f = -1) : fd(f) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// Opens a regular file of the folder for reading by the day's rule (dias/AbreDia.h): never
// through a link, never waiting (a FIFO put there). -1 with errno set.
int AbreRegular(int carpeta, const std::string& nombre, struct stat& st) {
    return AbreDia(carpeta, nombre.c_str(), st);
}

bool EscribeTodo(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = ENOSPC;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

ssize_t LeeAlgo(int fd, char* p, size_t n) {
    ssize_t r;
    do {
        r = ::read(fd, p, n);
    } while (r < 0 && errno == EINTR);
    return r;
}

bool MismoArchivo(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Days since the epoch of a YYYYMMDD date.
long Dias(int fecha) {
    using namespace std::chrono;
    const year_month_day d{year(fecha / 10000), month(unsigned(fecha / 100 % 100)),
                           day(unsigned(fecha % 100))};
    return long(sys_days(d).time_since_epoch().count());
}

// Renames `nombre` to `nombre` + `fin` without replacing anything there (a number is added to
// find a free name); the new name, or empty.
std::string Aparta(int carpeta, const std::string& nombre, const std::string& fin) {
    for (int i = 1; i < 100; ++i) {
        const std::string nuevo = nombre + fin + (i > 1 ? "." + std::to_string(i) : "");
        if (::renameat2(carpeta, nombre.c_str(), carpeta, nuevo.c_str(), RENAME_NOREPLACE) == 0)
            return nuevo;
        if (errno != EEXIST) return {};
    }
    return {};
}

std::string TextoDias(int dias) { return std::to_string(dias) + (dias == 1 ? " día" : " días"); }
} // namespace

std::string TextoTamano(uint64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + " B";
    static constexpr const char* Unidades[] = {"KB", "MB", "GB", "TB"};
    double valor = double(bytes) / 1000;
    int u = 0;
    // Rounded as it will be shown: 999.96 KB is "1.0 MB".
    while (u < 3 && std::round(valor * 10) >= 10000) {
        valor /= 1000;
        ++u;
    }
    char texto[32];
    std::snprintf(texto, sizeof texto, "%.1f %s", valor, Unidades[u]);
    return texto;
}

ResultadoCompresion ComprimeDia(int carpeta, const std::string& nombre,
                                const std::atomic<bool>& cancelar) {
    ResultadoCompresion r;
    const std::string comprimido = nombre + std::string(FinComprimido);
    const std::string parcial = comprimido + std::string(FinParcial);
    struct stat stPlano {};
    Descriptor plano(AbreRegular(carpeta, nombre, stPlano));
    if (plano.fd < 0) {
        r.error = errno;
        return r;
    }
    // A compressed file of that day already there: only a regular file is added to, and only
    // one that reads whole; one that does not is put aside, never added to nor replaced.
    struct stat stPrevio {};
    bool hayPrevio = ::fstatat(carpeta, comprimido.c_str(), &stPrevio, AT_SYMLINK_NOFOLLOW) == 0;
    if (hayPrevio && !S_ISREG(stPrevio.st_mode)) {
        r.error = CodigoNoRegular(stPrevio.st_mode);
        return r;
    }
    ResumenGz previo;
    if (hayPrevio) {
        struct stat st {};
        Descriptor fd(AbreRegular(carpeta, comprimido, st));
        if (fd.fd < 0) {
            r.error = errno;
            return r;
        }
        previo = LeeGzEntero(fd.fd, cancelar);
        if (previo.cancelada) {
            r.cancelada = true;
            return r;
        }
        if (!previo.entero) {
            r.apartado = Aparta(carpeta, comprimido, ".dañado");
            if (r.apartado.empty()) {
                r.error = errno ? errno : EEXIST;
                return r;
            }
            hayPrevio = false;
            previo = ResumenGz{};
        }
    }

    // The plain file goes only while it is still the one that was read, whole: looked at
    // under the lock the recorder takes to append to it, so no record can reach it between the
    // look and the removal. A recorder appending to it now keeps it (the next pass finds it
    // inside the compressed file already).
    const auto quitaPlano = [&](uint64_t leidos) {
        int bloqueo = ::flock(plano.fd, LOCK_EX | LOCK_NB);
        for (int espera = 0; bloqueo != 0 && espera < 50 && !cancelar; ++espera) {
            ::usleep(10000);
            bloqueo = ::flock(plano.fd, LOCK_EX | LOCK_NB);
        }
        if (bloqueo != 0) return;
        struct stat st {
        }, abierto{};
        if (::fstat(plano.fd, &abierto) == 0 && uint64_t(abierto.st_size) == leidos &&
            ::fstatat(carpeta, nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            MismoArchivo(st, stPlano) && uint64_t(st.st_size) == leidos)
            ::unlinkat(carpeta, nombre.c_str(), 0);
        ::flock(plano.fd, LOCK_UN);
    };

    // The plain file's bytes, records and CRC, as they are read.
    uint64_t leidos = 0, registros = 0;
    uLong crcPlano = crc32(0, nullptr, 0);
    std::vector<char> entrada(TrozoLectura), comprimidos(TrozoLectura / 2);
    const auto cuenta = [&](const char* p, size_t n) {
        leidos += n;
        registros += uint64_t(std::count(p, p + n, '\n'));
        crcPlano = crc32(crcPlano, reinterpret_cast<const Bytef*>(p), uInt(n));
    };

    // A pass stopped between its rename and the removal of the plain file, or one that found
    // the recorder appending to it, leaves both: the compressed file's last member is the
    // plain file's start (or all of it), which must not be added twice; only what came after
    // it is.
    uint64_t yaDentro = 0;
    if (hayPrevio && previo.ultimoBytes > 0 && previo.ultimoBytes <= uint64_t(stPlano.st_size)) {
        uLong crc = crc32(0, nullptr, 0);
        uint64_t vistos = 0;
        for (ssize_t n;
             vistos < previo.ultimoBytes &&
             (n = ::pread(plano.fd, entrada.data(),
                          size_t(std::min<uint64_t>(entrada.size(), previo.ultimoBytes - vistos)),
                          off_t(vistos))) > 0;
             vistos += uint64_t(n))
            crc = crc32(crc, reinterpret_cast<const Bytef*>(entrada.data()), uInt(n));
        if (vistos == previo.ultimoBytes && crc == previo.ultimoCrc) yaDentro = vistos;
        if (yaDentro == uint64_t(stPlano.st_size)) {
            r.antes = yaDentro;
            r.despues = uint64_t(stPrevio.st_size);
            quitaPlano(yaDentro);
            return r;
        }
        if (yaDentro > 0 && ::lseek(plano.fd, off_t(yaDentro), SEEK_SET) != off_t(yaDentro)) {
            r.error = errno;
            return r;
        }
    }
    if (cancelar) {
        r.cancelada = true;
        return r;
    }

    // The temporary file is this pass's alone (O_EXCL) and stays locked while it is written, so
    // that a later pass can tell one left by a crash from one being written now.
    Descriptor salida(::openat(carpeta, parcial.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                               0600));
    if (salida.fd < 0) {
        r.error = errno;
        return r;
    }
    ::flock(salida.fd, LOCK_EX | LOCK_NB);
    z_stream z{};
    bool zIniciado = false;
    const auto falla = [&](int codigo) {
        if (zIniciado) deflateEnd(&z);
        ::unlinkat(carpeta, parcial.c_str(), 0);
        r.error = codigo;
        return r;
    };

    if (hayPrevio) {
        struct stat st {};
        Descriptor fd(AbreRegular(carpeta, comprimido, st));
        if (fd.fd < 0) return falla(errno);
        if (!MismoArchivo(st, stPrevio) || st.st_size != stPrevio.st_size) {
            r.cambio = true;
            return falla(0);
        }
        for (ssize_t n; (n = LeeAlgo(fd.fd, entrada.data(), entrada.size())) != 0;) {
            if (n < 0 || !EscribeTodo(salida.fd, entrada.data(), size_t(n))) return falla(errno);
            if (cancelar) {
                r.cancelada = true;
                return falla(0);
            }
        }
    }

    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return falla(ENOMEM);
    zIniciado = true;
    uint64_t escritos = uint64_t(::lseek(salida.fd, 0, SEEK_CUR)), enviados = 0;
    for (bool fin = false; !fin;) {
        if (cancelar) {
            r.cancelada = true;
            return falla(0);
        }
        const ssize_t n = LeeAlgo(plano.fd, entrada.data(), entrada.size());
        if (n < 0) return falla(errno);
        fin = n == 0;
        cuenta(entrada.data(), size_t(n));
        z.next_in = reinterpret_cast<Bytef*>(entrada.data());
        z.avail_in = uInt(n);
        do {
            z.next_out = reinterpret_cast<Bytef*>(comprimidos.data());
            z.avail_out = uInt(comprimidos.size());
            if (deflate(&z, fin ? Z_FINISH : Z_NO_FLUSH) == Z_STREAM_ERROR) return falla(EIO);
            const size_t hechos = comprimidos.size() - z.avail_out;
            if (!EscribeTodo(salida.fd, comprimidos.data(), hechos)) return falla(errno);
            escritos += hechos;
            // The disk takes the file as it is written, not in one go at the end: a large
            // flush at once would hold up the recorder's own appends to the same disk.
            if (escritos - enviados >= EnvioAlDisco) {
                ::sync_file_range(salida.fd, off_t(enviados), off_t(escritos - enviados),
                                  SYNC_FILE_RANGE_WRITE);
                enviados = escritos;
            }
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    zIniciado = false;

    // The compressed file keeps the day's owner, permissions and last change, as gzip does;
    // when it cannot (another user's day), the day stays plain.
    ::fchmod(salida.fd, stPlano.st_mode & 07777);
    [[maybe_unused]] const int propio = ::fchown(salida.fd, stPlano.st_uid, stPlano.st_gid);
    struct stat st {};
    if (::fstat(salida.fd, &st) != 0) return falla(errno);
    if (st.st_uid != stPlano.st_uid || st.st_gid != stPlano.st_gid ||
        (st.st_mode & 07777) != (stPlano.st_mode & 07777)) {
        r.sinDueno = true;
        return falla(0);
    }
    const timespec tiempos[2] = {stPlano.st_atim, stPlano.st_mtim};
    ::futimens(salida.fd, tiempos);
    if (::fsync(salida.fd) != 0) return falla(errno);
    if (::fstat(plano.fd, &st) != 0) return falla(errno);
    // Records appended meanwhile (records that waited for their file): the next pass.
    if (uint64_t(st.st_size) != yaDentro + leidos || st.st_mtim.tv_sec != stPlano.st_mtim.tv_sec ||
        st.st_mtim.tv_nsec != stPlano.st_mtim.tv_nsec) {
        r.cambio = true;
        return falla(0);
    }
    // Read back from the disk: every record of the old compressed file and of the plain one.
    {
        struct stat stParcial {};
        Descriptor releido(AbreRegular(carpeta, parcial, stParcial));
        if (releido.fd < 0) return falla(errno);
        const ResumenGz nuevo = LeeGzEntero(releido.fd, cancelar);
        if (nuevo.cancelada) {
            r.cancelada = true;
            return falla(0);
        }
        if (!nuevo.entero || nuevo.bytes != previo.bytes + leidos ||
            nuevo.registros != previo.registros + registros ||
            nuevo.crc != crc32_combine(previo.crc, crcPlano, z_off_t(leidos))) {
            r.noVerificado = true;
            return falla(0);
        }
        r.despues = uint64_t(stParcial.st_size);
    }
    r.antes = leidos;
    if (::renameat(carpeta, parcial.c_str(), carpeta, comprimido.c_str()) != 0) return falla(errno);
    // The new name on the disk before the plain file goes.
    ::fsync(carpeta);
    quitaPlano(yaDentro + leidos);
    return r;
}

void Retencion::AnotaUnaVez(const std::string& linea, const AnotaRetencion& anota) {
    if (contadas_.insert(linea).second) anota(linea);
}

bool Retencion::EsperaAlReloj(const InstanteRetencion& ahora, int ultimoDia,
                              const AnotaRetencion& anota) {
    const auto espera = [&] {
        esperando_ = true;
        esperaDesde_ = ahora.monotono;
        esperaDicha_ = false;
        relojConfirmado_ = false;
    };
    // A step of the clock since the last pass, against the monotonic clock.
    if (hayAnterior_) {
        const int64_t salto =
            (ahora.segundos - anterior_.segundos) - (ahora.monotono - anterior_.monotono);
        if (salto > SaltoReloj || salto < -SaltoReloj) espera();
    }
    hayAnterior_ = true;
    anterior_ = ahora;
    // The clock against the folder: the newest day before today no further back than the
    // rule's days.
    if (!esperando_ && !relojConfirmado_) {
        if (ultimoDia != 0 && Dias(ahora.hoy) - Dias(ultimoDia) > regla_.borrarDias)
            espera();
        else
            relojConfirmado_ = true;
    }
    if (esperando_ && ahora.monotono - esperaDesde_ >= EsperaReloj) {
        esperando_ = false;
        relojConfirmado_ = true;
    }
    if (!esperando_) return false;
    if (!std::exchange(esperaDicha_, true)) {
        const auto texto = [](int f) {
            char t[16];
            std::snprintf(t, sizeof t, "%04d-%02d-%02d", f / 10000, f / 100 % 100, f % 100);
            return std::string(t);
        };
        anota(" Retención en espera: el reloj (" + texto(ahora.hoy) +
              ") no concuerda con el último registro (" +
              (ultimoDia != 0 ? texto(ultimoDia) : std::string("ninguno")) + "); no se borra nada");
    }
    return true;
}

void Retencion::Pasada(const std::string& ruta, const InstanteRetencion& ahora,
                       const std::atomic<bool>& cancelar, const AnotaRetencion& anota) {
    const int hoy = ahora.hoy;
    Descriptor carpeta(::open(ruta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (carpeta.fd < 0) return;

    struct Dia {
        std::string nombre;
        int fecha;
        bool comprimido;
        int clase; // 0 the data, 1 the events, 2 the moments (dias/MomentosDia.h)
        bool soloLectura;
        bool reciente; // modified within EdadMinima (or later than the clock)
    };
    std::vector<Dia> dias;
    std::vector<std::string> parciales, ajenos;
    int ultimoDia = 0; // the newest day before today with a file in the folder
    {
        DIR* d = ::fdopendir(::dup(carpeta.fd));
        if (!d) return;
        while (const dirent* e = ::readdir(d)) {
            const std::string nombre = e->d_name;
            struct stat st {};
            if (::fstatat(carpeta.fd, nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (nombre.ends_with(FinParcial)) {
                const std::string_view dia =
                    std::string_view(nombre).substr(0, nombre.size() - FinParcial.size());
                if (dia.ends_with(FinComprimido) && (FechaArchivoDia(dia, PrefijoDatos) != 0 ||
                                                     FechaArchivoDia(dia, PrefijoEventos) != 0 ||
                                                     FechaArchivoDia(dia, PrefijoMomentos) != 0))
                    // Only a regular file of this user can be a compression of ours: anything
                    // else at that name would block the day's compression for good.
                    (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() ? parciales : ajenos)
                        .push_back(nombre);
                continue;
            }
            if (!S_ISREG(st.st_mode)) continue;
            for (const std::string_view prefijo : {PrefijoDatos, PrefijoEventos, PrefijoMomentos}) {
                const int fecha = FechaArchivoDia(nombre, prefijo);
                // Today's file and a later day's are never touched.
                if (fecha == 0 || fecha >= hoy) continue;
                ultimoDia = std::max(ultimoDia, fecha);
                dias.push_back({nombre, fecha, nombre.ends_with(FinComprimido),
                                prefijo == PrefijoDatos     ? 0
                                : prefijo == PrefijoEventos ? 1
                                                            : 2,
                                (st.st_mode & 0222) == 0,
                                int64_t(st.st_mtim.tv_sec) > ahora.segundos - EdadMinima});
            }
        }
        ::closedir(d);
    }
    // Oldest first; within a day, the data, the events, the moments, the compressed before the
    // plain.
    std::sort(dias.begin(), dias.end(), [](const Dia& a, const Dia& b) {
        return std::tie(a.fecha, a.clase, b.comprimido) < std::tie(b.fecha, b.clase, a.comprimido);
    });

    for (const std::string& nombre : ajenos) {
        const std::string nuevo = Aparta(carpeta.fd, nombre, ".apartado");
        if (!nuevo.empty())
            anota(" Archivo " + nombre + " no es de una compresión: apartado como " + nuevo);
        else
            AnotaUnaVez(" Archivo " + nombre +
                            " no es de una compresión y no se pudo apartar: " + TextoError(errno),
                        anota);
    }

    // A temporary file nobody writes any more: a compression a crash cut short. The plain file
    // it came from is still there and is compressed again.
    for (const std::string& nombre : parciales) {
        struct stat st {};
        Descriptor fd(AbreRegular(carpeta.fd, nombre, st));
        struct stat ahora {};
        if (fd.fd < 0 || ::flock(fd.fd, LOCK_EX | LOCK_NB) != 0 ||
            ::fstatat(carpeta.fd, nombre.c_str(), &ahora, AT_SYMLINK_NOFOLLOW) != 0 ||
            !MismoArchivo(st, ahora))
            continue;
        if (::unlinkat(carpeta.fd, nombre.c_str(), 0) == 0)
            anota(" Archivo " + nombre + " borrado (compresión interrumpida)");
    }

    const long diasHoy = Dias(hoy);
    const auto guardado = [&](const Dia& d) {
        if (d.reciente) return true; // the recorder may still be writing it
        if (d.soloLectura)
            AnotaUnaVez(" Archivo " + d.nombre + " de solo lectura: se conserva", anota);
        return d.soloLectura;
    };
    // Whether a part of the data file of that day is still there.
    const auto conDatos = [&](int fecha) {
        const std::string nombre = NombreArchivoDia(fecha);
        struct stat st {};
        return ::fstatat(carpeta.fd, nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
               ::fstatat(carpeta.fd, (nombre + std::string(FinComprimido)).c_str(), &st,
                         AT_SYMLINK_NOFOLLOW) == 0;
    };
    // Removes the file when it is still the regular file that was listed. A day's moments go
    // only with the day: never while a part of its data file is there.
    const auto borra = [&](Dia& d, const std::string& motivo) {
        if (d.clase == 2 && conDatos(d.fecha)) return false;
        struct stat st {};
        if (::fstatat(carpeta.fd, d.nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            return false;
        if (::unlinkat(carpeta.fd, d.nombre.c_str(), 0) != 0) {
            AnotaUnaVez(" Archivo " + d.nombre + " no se pudo borrar: " + TextoError(errno), anota);
            return false;
        }
        anota(" Archivo " + d.nombre + " borrado (" + motivo + ")");
        d.nombre.clear();
        return true;
    };

    if (regla_.borrarDias > 0 && !EsperaAlReloj(ahora, ultimoDia, anota))
        for (Dia& d : dias) {
            if (cancelar) return;
            if (diasHoy - Dias(d.fecha) > regla_.borrarDias && !guardado(d))
                borra(d, "más de " + TextoDias(regla_.borrarDias));
        }

    if (regla_.comprimirDias > 0)
        for (Dia& d : dias) {
            if (cancelar) return;
            if (d.nombre.empty() || d.comprimido ||
                diasHoy - Dias(d.fecha) <= regla_.comprimirDias || guardado(d))
                continue;
            const ResultadoCompresion c = ComprimeDia(carpeta.fd, d.nombre, cancelar);
            if (c.cancelada) return;
            if (!c.apartado.empty())
                anota(" Archivo " + d.nombre + ".gz dañado: apartado como " + c.apartado);
            if (c.cambio) continue;
            if (c.sinDueno) {
                AnotaUnaVez(" Archivo " + d.nombre +
                                " se deja sin comprimir: no se pueden conservar su dueño y sus "
                                "permisos",
                            anota);
                continue;
            }
            if (c.noVerificado) {
                AnotaUnaVez(" Archivo " + d.nombre +
                                " se deja sin comprimir: el archivo comprimido no se lee entero",
                            anota);
                continue;
            }
            if (c.error != 0) {
                AnotaUnaVez(" Archivo " + d.nombre +
                                " no se pudo comprimir: " + TextoError(c.error),
                            anota);
                continue;
            }
            anota(" Archivo " + d.nombre + " comprimido (" + TextoTamano(c.antes) + " → " +
                  TextoTamano(c.despues) + ")");
            d.nombre += FinComprimido;
            d.comprimido = true;
        }

    if (regla_.porcentajeLibre <= 0 && regla_.bytesLibres == 0) return;
    const auto falta = [&] {
        struct statvfs v {};
        if (::fstatvfs(carpeta.fd, &v) != 0) return false;
        const double libre = double(v.f_bavail) * double(v.f_frsize);
        const double minimo = regla_.bytesLibres > 0 ? double(regla_.bytesLibres)
                                                     : regla_.porcentajeLibre / 100 *
                                                           double(v.f_blocks) * double(v.f_frsize);
        return libre < minimo;
    };
    // The compressed files first, oldest first; then the plain ones.
    std::stable_sort(dias.begin(), dias.end(),
                     [](const Dia& a, const Dia& b) { return a.comprimido > b.comprimido; });
    for (Dia& d : dias) {
        if (cancelar || !falta()) return;
        if (d.nombre.empty() || guardado(d) || d.clase == 2) continue;
        const std::string motivo = "espacio libre menor que " + regla_.textoLibre;
        if (!borra(d, motivo) || d.clase != 0) continue;
        // The day gone, its moments go with it.
        for (Dia& m : dias)
            if (m.clase == 2 && m.fecha == d.fecha && !m.nombre.empty() && !guardado(m))
                borra(m, motivo);
    }
}
