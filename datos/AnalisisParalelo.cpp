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
// Puts [desde, hasta) of the file after the first `largo` bytes of `texto`, and counts them in
// `largo`; false with `error` when it cannot be read. `texto` is a buffer used again: it is
// grown when too short, never cleared, and what lies past `largo` means nothing.
bool LeeBytes(const ArchivoAbierto& a, qint64 desde, qint64 hasta, std::string& texto,
              size_t& largo, QString& error) {
    const size_t n = static_cast<size_t>(hasta - desde);
    if (texto.size() < largo + n) texto.resize(largo + n);
    size_t hecho = 0;
    while (hecho < n) {
        const ssize_t r = ::pread(a.fd, texto.data() + largo + hecho, n - hecho,
                                  static_cast<off_t>(desde + static_cast<qint64>(hecho)));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            error = r < 0 ? QString::fromStdString(TextoError(errno))
                          : QStringLiteral("el archivo se acortó mientras se leía");
            largo += hecho;
            return false;
        }
        hecho += static_cast<size_t>(r);
    }
    largo += n;
    return true;
}

// The text of part `p` of a plain file: its lines as PiezaAnalisis says, read into p.texto;
// the view of them is returned, and where the text read ends in p.finTexto.
std::string_view LeeParte(PiezaAnalisis& p) {
    p.finTexto = -1;
    if (p.archivo->fd < 0) {
        p.error = QString::fromStdString(TextoError(ENOENT));
        return {};
    }
    // From the byte before the part: a line end there means a line begins at its start.
    const qint64 desde = p.desde > p.inicio ? p.desde - 1 : p.desde;
    size_t largo = 0;
    if (!LeeBytes(*p.archivo, desde, p.hasta, p.texto, largo, p.error)) return {};
    p.finTexto = p.hasta;
    const char* const datos = p.texto.data();
    size_t comienzo = 0;
    if (desde < p.desde) {
        const void* lf = std::memchr(datos, '\n', largo);
        if (!lf) return {}; // no line begins in the part: it is all inside a longer one
        comienzo = static_cast<size_t>(static_cast<const char*>(lf) - datos) + 1;
    }
    if (comienzo >= largo) return {};
    // The last line goes on past the part, up to its end.
    constexpr qint64 Trozo = 64 * 1024;
    for (qint64 desdeResto = p.hasta; p.texto[largo - 1] != '\n' && desdeResto < p.limite;) {
        const size_t antes = largo;
        const qint64 hasta = std::min(p.limite, desdeResto + Trozo);
        if (!LeeBytes(*p.archivo, desdeResto, hasta, p.texto, largo, p.error)) {
            p.finTexto = -1;
            return {};
        }
        if (const void* lf = std::memchr(p.texto.data() + antes, '\n', largo - antes))
            largo = static_cast<size_t>(static_cast<const char*>(lf) - p.texto.data()) + 1;
        desdeResto = hasta;
    }
    p.finTexto = desde + static_cast<qint64>(largo);
    return std::string_view(p.texto.data() + comienzo, largo - comienzo);
}
} // namespace

namespace {
std::atomic<int> nucleosFijados{0};

// The last piece given back to `libres`, its file and error let go, or a new one.
std::unique_ptr<PiezaAnalisis> Reusa(std::vector<std::unique_ptr<PiezaAnalisis>>& libres) {
    if (libres.empty()) return std::make_unique<PiezaAnalisis>();
    auto p = std::move(libres.back());
    libres.pop_back();
    p->archivo.reset();
    p->error.clear();
    return p;
}

void AnalizaMomentos(PiezaAnalisis& p) {
    p.error.clear();
    const std::string_view texto = LeeParte(p);
    p.lineas.clear();
    MomentosDia::AnalizaTexto(texto, p.lineas);
}
} // namespace

void MedidaAnalisis::FijaNucleos(int nucleos) { nucleosFijados = std::max(0, nucleos); }

MedidaAnalisis MedidaAnalisis::Para(int nucleos) {
    if (nucleos <= 0) nucleos = nucleosFijados;
    if (nucleos <= 0) nucleos = QThread::idealThreadCount();
    constexpr qint64 maximoHilos = TextoEnVuelo / (PiezasPorHilo * TamanoMinimo);
    MedidaAnalisis m;
    m.hilos = static_cast<int>(std::clamp<qint64>(nucleos, 1, maximoHilos));
    m.enVuelo = PiezasPorHilo * m.hilos;
    m.tamanoPieza = std::clamp(TextoEnVuelo / m.enVuelo, TamanoMinimo, TamanoMaximo);
    m.momentosEnVuelo = static_cast<int>(std::max<qint64>(2, MomentosEnVuelo / m.tamanoPieza));
    return m;
}

AnalisisParalelo::AnalisisParalelo(const MedidaAnalisis& medida, std::function<void()> listo)
    : medida_(medida), listo_(std::move(listo)) {
    for (int i = 0; i < std::max(1, medida_.hilos); ++i) hilos_.emplace_back([this] { Trabaja(); });
}

AnalisisParalelo::~AnalisisParalelo() {
    {
        std::lock_guard<std::mutex> l(mutex_);
        // Set under the mutex, so a worker that has just tested the condition cannot miss the
        // notice and sleep on, which would block join().
        fin_ = true;
    }
    aviso_.notify_all();
    for (std::thread& h : hilos_) h.join();
}

std::unique_ptr<PiezaAnalisis> AnalisisParalelo::Nueva() {
    std::lock_guard<std::mutex> l(mutex_);
    auto p = Reusa(libres_);
    p->corte = false;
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
    // Counted down here and not when parsing ends, so parsed pieces still waiting to be taken
    // count too.
    --enCurso_;
    return p;
}

void AnalisisParalelo::Devuelve(std::unique_ptr<PiezaAnalisis> pieza) {
    // Done before locking: if this was the last reference, the file is closed without holding up
    // the other threads.
    pieza->archivo.reset();
    std::lock_guard<std::mutex> l(mutex_);
    libres_.push_back(std::move(pieza));
}

int AnalisisParalelo::EnCurso() const {
    std::lock_guard<std::mutex> l(mutex_);
    return enCurso_;
}

std::unique_ptr<PiezaAnalisis> AnalisisParalelo::NuevaMomentos() {
    std::lock_guard<std::mutex> l(mutex_);
    auto p = Reusa(libresMomentos_);
    p->deMomentos = true;
    return p;
}

uint64_t AnalisisParalelo::EncolaMomentos(std::unique_ptr<PiezaAnalisis> pieza) {
    uint64_t n;
    {
        std::lock_guard<std::mutex> l(mutex_);
        n = pieza->numero = momentosEncolados_++;
        ++momentosEnCurso_;
        colaMomentos_.push_back(std::move(pieza));
    }
    aviso_.notify_one();
    return n;
}

std::unique_ptr<PiezaAnalisis> AnalisisParalelo::EsperaMomentos(uint64_t numero) {
    std::unique_lock<std::mutex> l(mutex_);
    // Not begun yet (every thread is on a piece of the day): parsed here, rather than waited for
    // behind them.
    for (auto it = colaMomentos_.begin(); it != colaMomentos_.end(); ++it) {
        if ((*it)->numero != numero) continue;
        auto p = std::move(*it);
        colaMomentos_.erase(it);
        --momentosEnCurso_;
        l.unlock();
        AnalizaMomentos(*p);
        return p;
    }
    momentoHecho_.wait(l, [&] { return momentosHechos_.count(numero) != 0; });
    const auto it = momentosHechos_.find(numero);
    auto p = std::move(it->second);
    momentosHechos_.erase(it);
    --momentosEnCurso_;
    return p;
}

void AnalisisParalelo::DevuelveMomentos(std::unique_ptr<PiezaAnalisis> pieza) {
    pieza->archivo.reset();
    std::lock_guard<std::mutex> l(mutex_);
    libresMomentos_.push_back(std::move(pieza));
}

int AnalisisParalelo::MomentosEnCurso() const {
    std::lock_guard<std::mutex> l(mutex_);
    return momentosEnCurso_;
}

void AnalisisParalelo::Trabaja() {
    AnalizadorDia analizador;
    for (;;) {
        std::unique_ptr<PiezaAnalisis> p;
        {
            std::unique_lock<std::mutex> l(mutex_);
            aviso_.wait(l, [this] { return fin_ || !cola_.empty() || !colaMomentos_.empty(); });
            if (fin_) return;
            // The moments first: the merging thread waits for them.
            auto& cola = colaMomentos_.empty() ? cola_ : colaMomentos_;
            p = std::move(cola.front());
            cola.pop_front();
        }
        p->error.clear();
        if (p->deMomentos) {
            AnalizaMomentos(*p);
            {
                std::lock_guard<std::mutex> l(mutex_);
                const uint64_t n = p->numero;
                momentosHechos_[n] = std::move(p);
            }
            momentoHecho_.notify_all();
            continue;
        }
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

MomentosEnPartes::MomentosEnPartes(AnalisisParalelo& analisis,
                                   std::shared_ptr<const ArchivoAbierto> archivo, qint64 fin)
    : analisis_(analisis), archivo_(std::move(archivo)), fin_(fin) {
    while (analisis_.MomentosEnCurso() < analisis_.Medida().momentosEnVuelo && Encola()) {
    }
}

MomentosEnPartes::~MomentosEnPartes() {
    for (const uint64_t n : encoladas_) analisis_.DevuelveMomentos(analisis_.EsperaMomentos(n));
}

bool MomentosEnPartes::Encola() {
    if (error_ || siguiente_ >= fin_) return false;
    auto p = analisis_.NuevaMomentos();
    p->archivo = archivo_;
    p->inicio = 0;
    p->desde = siguiente_;
    p->hasta = std::min(fin_, siguiente_ + analisis_.Medida().tamanoPieza);
    p->limite = fin_;
    siguiente_ = p->hasta;
    encoladas_.push_back(analisis_.EncolaMomentos(std::move(p)));
    return true;
}

bool MomentosEnPartes::Siguiente(std::vector<MomentosDia::Linea>& lineas) {
    // The one wanted is queued, and more behind it while there is room.
    if (encoladas_.empty() && !Encola()) return false;
    auto p = analisis_.EsperaMomentos(encoladas_.front());
    encoladas_.pop_front();
    const bool bien = p->finTexto >= 0;
    if (bien) {
        tomado_ = std::max(tomado_, p->finTexto);
        lineas.swap(p->lineas);
    } else {
        // Unreadable from here on: the file itself is read after what was taken.
        error_ = true;
    }
    analisis_.DevuelveMomentos(std::move(p));
    while (!error_ && analisis_.MomentosEnCurso() < analisis_.Medida().momentosEnVuelo &&
           Encola()) {
    }
    return bien;
}
