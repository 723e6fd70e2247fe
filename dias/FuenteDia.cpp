#include "dias/FuenteDia.h"

#include "dias/AbreDia.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>
#include <zlib.h>

namespace {
constexpr qsizetype TrozoComprimido = 256 * 1024;
constexpr size_t TrozoEntero = 1 << 20; // of a whole reading, in and out
} // namespace

struct FuenteDia::Inflado {
    z_stream z{};
    bool iniciado = false;
    ~Inflado() {
        if (iniciado) inflateEnd(&z);
    }
};

bool EsComprimido(const QString& ruta) { return EsNombreComprimido(ruta.toStdString()); }

FuenteDia::FuenteDia() = default;
FuenteDia::~FuenteDia() = default;

bool FuenteDia::Abre(const QString& ruta) {
    comprimido_ = EsComprimido(ruta);
    const std::string nombre = QFile::encodeName(ruta).toStdString();
    struct stat st {};
    const int fd = AbreDia(nombre, st);
    if (fd < 0) {
        error_ = MotivoDia(nombre, errno);
        return false;
    }
    if (!archivo_.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        error_ = archivo_.errorString();
        ::close(fd);
        return false;
    }
    return true;
}

bool FuenteDia::Empieza(qint64 desde) {
    if (!archivo_.seek(desde)) {
        error_ = archivo_.errorString();
        return false;
    }
    posicion_ = reanudable_ = desde;
    enMiembro_ = false;
    if (!comprimido_) return true;
    z_ = std::make_unique<Inflado>();
    // gzip only (15 + 16): a plain deflate stream or a zlib one is no file of ours.
    if (inflateInit2(&z_->z, 15 + 16) != Z_OK) {
        error_ = QStringLiteral("sin memoria para descomprimir");
        return false;
    }
    z_->iniciado = true;
    return true;
}

qint64 FuenteDia::Lee(char* destino, qint64 cuanto) {
    if (comprimido_) return Descomprime(destino, cuanto);
    const qint64 n = archivo_.read(destino, cuanto);
    if (n < 0) {
        error_ = archivo_.errorString();
        return -1;
    }
    posicion_ += n;
    reanudable_ = posicion_;
    return n;
}

// The next compressed bytes, when those read are used up; false on a read error.
bool FuenteDia::Rellena() {
    z_stream& z = z_->z;
    if (z.avail_in > 0) return true;
    entrada_.resize(TrozoComprimido);
    const qint64 n = archivo_.read(entrada_.data(), TrozoComprimido);
    if (n < 0) {
        error_ = archivo_.errorString();
        return false;
    }
    posicion_ += n;
    z.next_in = reinterpret_cast<Bytef*>(entrada_.data());
    z.avail_in = static_cast<uInt>(n);
    return true;
}

qint64 FuenteDia::Descomprime(char* destino, qint64 cuanto) {
    z_stream& z = z_->z;
    for (;;) {
        if (!Rellena()) return -1;
        if (!enMiembro_) {
            if (z.avail_in == 0) return 0; // the end, between two members
            // After a member, only another one may follow.
            if (z.avail_in >= 1 && static_cast<unsigned char>(*z.next_in) != 0x1f) {
                error_ = QStringLiteral("datos comprimidos dañados");
                return -1;
            }
            inflateReset(&z);
            enMiembro_ = true;
        } else if (z.avail_in == 0) {
            error_ = QStringLiteral("datos comprimidos incompletos");
            return -1;
        }
        z.next_out = reinterpret_cast<Bytef*>(destino);
        z.avail_out = static_cast<uInt>(std::min<qint64>(cuanto, 1 << 30));
        const uInt pedido = z.avail_out;
        const int r = inflate(&z, Z_NO_FLUSH);
        const qint64 producido = pedido - z.avail_out;
        if (r == Z_STREAM_END) {
            enMiembro_ = false;
            reanudable_ = posicion_ - z.avail_in;
        } else if (r != Z_OK && r != Z_BUF_ERROR) {
            error_ = QStringLiteral("datos comprimidos dañados");
            return -1;
        }
        if (producido > 0) return producido;
    }
}

ResumenGz LeeGzEntero(int fd, const std::atomic<bool>& cancelar) {
    ResumenGz r;
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) return r;
    std::vector<unsigned char> entrada(TrozoEntero), salida(TrozoEntero);
    bool enMiembro = false, alguno = false, roto = false;
    off_t desde = 0;
    for (;;) {
        if (cancelar) {
            r.cancelada = true;
            break;
        }
        ssize_t n;
        do n = ::pread(fd, entrada.data(), entrada.size(), desde);
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            roto = true;
            break;
        }
        if (n == 0) break;
        desde += n;
        z.next_in = entrada.data();
        z.avail_in = uInt(n);
        while (z.avail_in > 0 && !roto) {
            if (!enMiembro) {
                enMiembro = true;
                r.ultimoBytes = 0;
                r.ultimoCrc = crc32(0, nullptr, 0);
            }
            z.next_out = salida.data();
            z.avail_out = uInt(salida.size());
            const int e = inflate(&z, Z_NO_FLUSH);
            const size_t hechos = salida.size() - z.avail_out;
            r.bytes += hechos;
            r.ultimoBytes += hechos;
            r.registros += uint64_t(std::count(salida.data(), salida.data() + hechos, '\n'));
            r.crc = crc32(r.crc, salida.data(), uInt(hechos));
            r.ultimoCrc = crc32(r.ultimoCrc, salida.data(), uInt(hechos));
            if (e == Z_STREAM_END) {
                enMiembro = false;
                alguno = true;
                inflateReset(&z);
            } else if (e != Z_OK && !(e == Z_BUF_ERROR && hechos > 0)) {
                roto = true;
            }
        }
        if (roto) break;
    }
    inflateEnd(&z);
    r.entero = !roto && !r.cancelada && alguno && !enMiembro;
    return r;
}
