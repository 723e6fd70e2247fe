#include "retencion/Retencion.h"

#include "dias/AbreDia.h"
#include "dias/NombreDia.h"
#include "util/Archivos.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <tuple>
#include <unistd.h>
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

// Whether the last gzip member of `comprimido` holds exactly the bytes of `plano`, by its
// trailer (the CRC-32 and the length of what it holds): a pass stopped between its rename and
// the removal of the plain file leaves both, and the plain file must not be added twice.
bool UltimoMiembroEs(int comprimido, off_t tamanoComprimido, int plano, uint64_t tamanoPlano,
                     const std::atomic<bool>& cancelar) {
    unsigned char cola[8];
    if (tamanoComprimido < 18 ||
        ::pread(comprimido, cola, sizeof cola, tamanoComprimido - 8) != sizeof cola)
        return false;
    const auto le32 = [&](int i) {
        return uint32_t(cola[i]) | uint32_t(cola[i + 1]) << 8 | uint32_t(cola[i + 2]) << 16 |
               uint32_t(cola[i + 3]) << 24;
    };
    if (le32(4) != uint32_t(tamanoPlano)) return false;
    std::vector<char> trozo(TrozoLectura);
    uLong crc = crc32(0, nullptr, 0);
    off_t desde = 0;
    for (ssize_t n; (n = ::pread(plano, trozo.data(), trozo.size(), desde)) > 0; desde += n) {
        if (cancelar) return false;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(trozo.data()), uInt(n));
    }
    return uint64_t(desde) == tamanoPlano && uint32_t(crc) == le32(0);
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
    // A compressed file of that day already there: only a regular file is added to.
    struct stat stPrevio {};
    const bool hayPrevio =
        ::fstatat(carpeta, comprimido.c_str(), &stPrevio, AT_SYMLINK_NOFOLLOW) == 0;
    if (hayPrevio && !S_ISREG(stPrevio.st_mode)) {
        r.error = CodigoNoRegular(stPrevio.st_mode);
        return r;
    }

    // The plain file goes only while it is still the one that was compressed, and whole.
    const auto quitaPlano = [&](uint64_t leidos) {
        struct stat st {};
        if (::fstatat(carpeta, nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            MismoArchivo(st, stPlano) && uint64_t(st.st_size) == leidos)
            ::unlinkat(carpeta, nombre.c_str(), 0);
    };
    if (hayPrevio) {
        struct stat st {};
        Descriptor previo(AbreRegular(carpeta, comprimido, st));
        if (previo.fd < 0) {
            r.error = errno;
            return r;
        }
        if (UltimoMiembroEs(previo.fd, st.st_size, plano.fd, uint64_t(stPlano.st_size), cancelar)) {
            r.antes = uint64_t(stPlano.st_size);
            r.despues = uint64_t(st.st_size);
            quitaPlano(r.antes);
            return r;
        }
        if (cancelar) {
            r.cancelada = true;
            return r;
        }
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

    std::vector<char> entrada(TrozoLectura), comprimidos(TrozoLectura / 2);
    if (hayPrevio) {
        struct stat st {};
        Descriptor previo(AbreRegular(carpeta, comprimido, st));
        if (previo.fd < 0) return falla(errno);
        for (ssize_t n; (n = LeeAlgo(previo.fd, entrada.data(), entrada.size())) != 0;) {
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
    uint64_t leidos = 0;
    uint64_t escritos = uint64_t(::lseek(salida.fd, 0, SEEK_CUR)), enviados = 0;
    for (bool fin = false; !fin;) {
        if (cancelar) {
            r.cancelada = true;
            return falla(0);
        }
        const ssize_t n = LeeAlgo(plano.fd, entrada.data(), entrada.size());
        if (n < 0) return falla(errno);
        fin = n == 0;
        leidos += uint64_t(n);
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

    // The compressed file keeps the day's owner, permissions and last change, as gzip does.
    ::fchmod(salida.fd, stPlano.st_mode & 07777);
    [[maybe_unused]] const int propio = ::fchown(salida.fd, stPlano.st_uid, stPlano.st_gid);
    const timespec tiempos[2] = {stPlano.st_atim, stPlano.st_mtim};
    ::futimens(salida.fd, tiempos);
    if (::fsync(salida.fd) != 0) return falla(errno);
    struct stat st {};
    if (::fstat(plano.fd, &st) != 0) return falla(errno);
    // Records appended meanwhile (records that waited for their file): the next pass.
    if (uint64_t(st.st_size) != leidos || st.st_mtim.tv_sec != stPlano.st_mtim.tv_sec ||
        st.st_mtim.tv_nsec != stPlano.st_mtim.tv_nsec) {
        r.cambio = true;
        return falla(0);
    }
    if (::fstat(salida.fd, &st) != 0) return falla(errno);
    r.antes = leidos;
    r.despues = uint64_t(st.st_size);
    if (::renameat(carpeta, parcial.c_str(), carpeta, comprimido.c_str()) != 0) return falla(errno);
    // The new name on the disk before the plain file goes.
    ::fsync(carpeta);
    quitaPlano(leidos);
    return r;
}

void Retencion::AnotaUnaVez(const std::string& linea, const AnotaRetencion& anota) {
    if (contadas_.insert(linea).second) anota(linea);
}

void Retencion::Pasada(const std::string& ruta, int hoy, const std::atomic<bool>& cancelar,
                       const AnotaRetencion& anota) {
    Descriptor carpeta(::open(ruta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (carpeta.fd < 0) return;

    struct Dia {
        std::string nombre;
        int fecha;
        bool comprimido;
        bool eventos;
        bool soloLectura;
    };
    std::vector<Dia> dias;
    std::vector<std::string> parciales;
    {
        DIR* d = ::fdopendir(::dup(carpeta.fd));
        if (!d) return;
        while (const dirent* e = ::readdir(d)) {
            const std::string nombre = e->d_name;
            struct stat st {};
            if (::fstatat(carpeta.fd, nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(st.st_mode))
                continue;
            if (nombre.ends_with(FinParcial)) {
                const std::string_view dia =
                    std::string_view(nombre).substr(0, nombre.size() - FinParcial.size());
                if (dia.ends_with(FinComprimido) && (FechaArchivoDia(dia, PrefijoDatos) != 0 ||
                                                     FechaArchivoDia(dia, PrefijoEventos) != 0))
                    parciales.push_back(nombre);
                continue;
            }
            for (const std::string_view prefijo : {PrefijoDatos, PrefijoEventos}) {
                const int fecha = FechaArchivoDia(nombre, prefijo);
                // Today's file and a later day's are never touched.
                if (fecha == 0 || fecha >= hoy) continue;
                dias.push_back({nombre, fecha, nombre.ends_with(FinComprimido),
                                prefijo == PrefijoEventos, (st.st_mode & 0222) == 0});
            }
        }
        ::closedir(d);
    }
    // Oldest first; within a day, the data before the events, the compressed before the plain.
    std::sort(dias.begin(), dias.end(), [](const Dia& a, const Dia& b) {
        return std::tie(a.fecha, a.eventos, b.comprimido) <
               std::tie(b.fecha, b.eventos, a.comprimido);
    });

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
        if (d.soloLectura)
            AnotaUnaVez(" Archivo " + d.nombre + " de solo lectura: se conserva", anota);
        return d.soloLectura;
    };
    // Removes the file when it is still the regular file that was listed.
    const auto borra = [&](Dia& d, const std::string& motivo) {
        struct stat st {};
        if (::fstatat(carpeta.fd, d.nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            return false;
        if (::unlinkat(carpeta.fd, d.nombre.c_str(), 0) != 0) {
            AnotaUnaVez(" Archivo " + d.nombre + " no se pudo borrar: " + ErrorES(errno).what(),
                        anota);
            return false;
        }
        anota(" Archivo " + d.nombre + " borrado (" + motivo + ")");
        d.nombre.clear();
        return true;
    };

    if (regla_.borrarDias > 0)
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
            if (c.cambio) continue;
            if (c.error != 0) {
                AnotaUnaVez(" Archivo " + d.nombre +
                                " no se pudo comprimir: " + ErrorES(c.error).what(),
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
        if (!d.nombre.empty() && !guardado(d))
            borra(d, "espacio libre menor que " + regla_.textoLibre);
    }
}
