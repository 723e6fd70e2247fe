// SPDX-License-Identifier: GPL-3.0-or-later
#include "datos/AnalisisParalelo.h"

#include "dias/AbreDia.h"
#include "util/TextoError.h"

#include <QFile>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// By the day's rule (dias/AbreDia.h), as the reader that looked at it first.
ArchivoAbierto::ArchivoAbierto(const QString& ruta) : ruta(ruta) {
    struct stat st {};
    fd = AbreDia(QFile::encodeName(ruta).toStdString(), st);
}

ArchivoAbierto::~ArchivoAbierto() {
    if (fd >= 0) ::close(fd);
}

namespace {
// Appends [desde, hasta) of the file to `texto`; false with `error` when it cannot be read.
bool LeeBytes(const ArchivoAbierto& a, qint64 desde, qint64 hasta, std::string& texto,
              QString& error) {
    const size_t antes = texto.size();
    texto.resize(antes + static_cast<size_t>(hasta - desde));
    size_t hecho = 0;
    while (desde + static_cast<qint64>(hecho) < hasta) {
        const ssize_t n =
            ::pread(a.fd, texto.data() + antes + hecho, static_cast<size_t>(hasta - desde) - hecho,
                    static_cast<off_t>(desde + static_cast<qint64>(hecho)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? QString::fromStdString(TextoError(errno))
                          : QStringLiteral("el archivo se acortó mientras se leía");
            texto.resize(antes + hecho);
            return false;
        }
        hecho += static_cast<size_t>(n);
    }
    return true;
}

// The text of part `p` of a plain file: its lines as PiezaAnalisis says, read into p.texto;
// the view of them is returned.
std::string_view LeeParte(PiezaAnalisis& p) {
    p.texto.clear();
    if (p.archivo->fd < 0) {
        p.error = QString::fromStdString(TextoError(ENOENT));
        return {};
    }
    // From the byte before the part: a line end there means a line begins at its start.
    const qint64 desde = p.desde > p.inicio ? p.desde - 1 : p.desde;
    if (!LeeBytes(*p.archivo, desde, p.hasta, p.texto, p.error)) return {};
    size_t comienzo = 0;
    if (desde < p.desde) {
        const void* lf = std::memchr(p.texto.data(), '\n', p.texto.size());
        if (!lf) return {}; // no line begins in the part: it is all inside a longer one
        comienzo = static_cast<size_t>(static_cast<const char*>(lf) - p.texto.data()) + 1;
    }
    if (comienzo >= p.texto.size()) return {};
    // The last line goes on past the part, up to its end.
    constexpr qint64 Trozo = 64 * 1024;
    for (qint64 desdeResto = p.hasta; p.texto.back() != '\n' && desdeResto < p.limite;) {
        const size_t antes = p.texto.size();
        const qint64 hasta = std::min(p.limite, desdeResto + Trozo);
        if (!LeeBytes(*p.archivo, desdeResto, hasta, p.texto, p.error)) return {};
        if (const void* lf = std::memchr(p.texto.data() + antes, '\n', p.texto.size() - antes))
            p.texto.resize(static_cast<size_t>(static_cast<const char*>(lf) - p.texto.data()) + 1);
        desdeResto = hasta;
    }
    return std::string_view(p.texto).substr(comienzo);
}
} // namespace

namespace {
std::atomic<int> nucleosFijados{0};
}

void MedidaAnalisis::FijaNucleos(int nucleos) { nucleosFijados = std::max(0, nucleos); }

MedidaAnalisis MedidaAnalisis::Para(int nucleos) {
    if (nucleos <= 0) nucleos = nucleosFijados;
    if (nucleos <= 0) nucleos = QThread::idealThreadCount();
    constexpr qint64 maximoHilos = TextoEnVuelo / (PiezasPorHilo * TamanoMinimo);
    MedidaAnalisis m;
    m.hilos = static_cast<int>(std::clamp<qint64>(nucleos, 1, maximoHilos));
    m.enVuelo = PiezasPorHilo * m.hilos;
    m.tamanoPieza = std::clamp(TextoEnVuelo / m.enVuelo, TamanoMinimo, TamanoMaximo);
    return m;
}

AnalisisParalelo::AnalisisParalelo(const MedidaAnalisis& medida, std::function<void()> listo)
    : medida_(medida), listo_(std::move(listo)) {
    for (int i = 0; i < std::max(1, medida_.hilos); ++i) hilos_.emplace_back([this] { Trabaja(); });
}

AnalisisParalelo::~AnalisisParalelo() {
    {
        std::lock_guard<std::mutex> l(mutex_);
        fin_ = true;
    }
    aviso_.notify_all();
    for (std::thread& h : hilos_) h.join();
}

std::unique_ptr<PiezaAnalisis> AnalisisParalelo::Nueva() {
    std::lock_guard<std::mutex> l(mutex_);
    if (libres_.empty()) return std::make_unique<PiezaAnalisis>();
    auto p = std::move(libres_.back());
    libres_.pop_back();
    p->corte = false;
    p->archivo.reset();
    p->error.clear();
    return p;
}

void AnalisisParalelo::Encola(std::unique_ptr<PiezaAnalisis> pieza) {
    {
        std::lock_guard<std::mutex> l(mutex_);
        ++enCurso_;
        cola_.push_back(std::move(pieza));
    }
    aviso_.notify_one();
}

std::unique_ptr<PiezaAnalisis> AnalisisParalelo::Toma(uint64_t numero) {
    std::lock_guard<std::mutex> l(mutex_);
    const auto it = hechas_.find(numero);
    if (it == hechas_.end()) return nullptr;
    auto p = std::move(it->second);
    hechas_.erase(it);
    --enCurso_;
    return p;
}

void AnalisisParalelo::Devuelve(std::unique_ptr<PiezaAnalisis> pieza) {
    pieza->archivo.reset();
    std::lock_guard<std::mutex> l(mutex_);
    libres_.push_back(std::move(pieza));
}

int AnalisisParalelo::EnCurso() const {
    std::lock_guard<std::mutex> l(mutex_);
    return enCurso_;
}

void AnalisisParalelo::Trabaja() {
    AnalizadorDia analizador;
    for (;;) {
        std::unique_ptr<PiezaAnalisis> p;
        {
            std::unique_lock<std::mutex> l(mutex_);
            aviso_.wait(l, [this] { return fin_ || !cola_.empty(); });
            if (fin_) return;
            p = std::move(cola_.front());
            cola_.pop_front();
        }
        p->error.clear();
        const std::string_view texto = p->archivo ? LeeParte(*p) : std::string_view(p->texto);
        analizador.Analiza(texto, p->fecha, p->horas, p->lote);
        p->lote.corte = p->corte;
        p->lote.momentos = p->momentos;
        {
            std::lock_guard<std::mutex> l(mutex_);
            const uint64_t n = p->numero;
            hechas_[n] = std::move(p);
        }
        listo_();
    }
}
