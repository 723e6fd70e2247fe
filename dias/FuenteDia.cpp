// SPDX-License-Identifier: GPL-3.0-or-later
#include "dias/FuenteDia.h"

#include "dias/AbreDia.h"
#include "util/TextoError.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>
#include <zlib.h>

namespace {
constexpr qsizetype TrozoComprimido = 256 * 1024;
constexpr size_t TrozoEntero = 1 << 20; // of a whole reading

// Why a call on the file failed: the cause the system gave (`codigo`, errno as the call left
// it), or Qt's text when the system gave none.
QString Motivo(const QFile& archivo, int codigo) {
    return codigo != 0 ? QString::fromStdString(TextoError(codigo)) : archivo.errorString();
}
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
    errno = 0;
    if (!archivo_.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        error_ = Motivo(archivo_, errno);
        ::close(fd);
        return false;
    }
    return true;
}

bool FuenteDia::AbreDescriptor(int fd) {
    comprimido_ = true;
    errno = 0;
    if (!archivo_.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        error_ = Motivo(archivo_, errno);
        return false;
    }
    return true;
}

bool FuenteDia::Empieza(qint64 desde) {
    errno = 0;
    if (!archivo_.seek(desde)) {
        error_ = Motivo(archivo_, errno);
        return false;
    }
    posicion_ = reanudable_ = desde;
    enMiembro_ = false;
    miembros_ = miembrosAntesDePieza_ = 0;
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
    errno = 0;
    const qint64 n = archivo_.read(destino, cuanto);
    if (n < 0) {
        error_ = Motivo(archivo_, errno);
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
    errno = 0;
    const qint64 n = archivo_.read(entrada_.data(), TrozoComprimido);
    if (n < 0) {
        error_ = Motivo(archivo_, errno);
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
        const int finesAntes = miembros_;
        z.next_out = reinterpret_cast<Bytef*>(destino);
        z.avail_out = static_cast<uInt>(std::min<qint64>(cuanto, 1 << 30));
        const uInt pedido = z.avail_out;
        const int r = inflate(&z, Z_NO_FLUSH);
        const qint64 producido = pedido - z.avail_out;
        if (r == Z_STREAM_END) {
            enMiembro_ = false;
            ++miembros_;
            reanudable_ = posicion_ - z.avail_in;
        } else if (r != Z_OK && r != Z_BUF_ERROR) {
            error_ = QStringLiteral("datos comprimidos dañados");
            return -1;
        }
        if (producido > 0) {
            miembrosAntesDePieza_ = finesAntes;
            return producido;
        }
    }
}

ResumenGz LeeGzEntero(int fd, const std::atomic<bool>& cancelar) {
    ResumenGz r;
    // Read through its own descriptor's offset, which is put back: the caller's is its own.
    const off_t antes = ::lseek(fd, 0, SEEK_CUR);
    FuenteDia f;
    if (!f.AbreDescriptor(fd) || !f.Empieza(0)) return r;
    std::vector<char> salida(TrozoEntero);
    int ultimoDesde = 0; // member ends before the member `ultimo…` are of
    for (;;) {
        if (cancelar) {
            r.cancelada = true;
            break;
        }
        const qint64 n = f.Lee(salida.data(), qint64(salida.size()));
        if (n <= 0) {
            // The end, between two members, after at least one; an empty last member counts.
            r.entero = n == 0 && f.Miembros() > 0;
            if (f.Miembros() > ultimoDesde + 1) r.ultimoBytes = r.ultimoCrc = 0;
            break;
        }
        if (f.MiembrosAntesDePieza() != ultimoDesde) {
            ultimoDesde = f.MiembrosAntesDePieza();
            r.ultimoBytes = r.ultimoCrc = 0;
        }
        const auto* p = reinterpret_cast<const Bytef*>(salida.data());
        r.bytes += uint64_t(n);
        r.ultimoBytes += uint64_t(n);
        r.registros += uint64_t(std::count(salida.data(), salida.data() + n, '\n'));
        r.crc = crc32(r.crc, p, uInt(n));
        r.ultimoCrc = crc32(r.ultimoCrc, p, uInt(n));
    }
    if (antes >= 0) ::lseek(fd, antes, SEEK_SET);
    return r;
}
