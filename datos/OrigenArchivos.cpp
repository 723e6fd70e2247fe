// SPDX-License-Identifier: GPL-3.0-or-later
#include "datos/OrigenArchivos.h"

#include "dias/AbreDia.h"
#include "dias/FuenteDia.h"

#include "dias/NombreDia.h"
#include "util/Formato.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <unistd.h>

struct OrigenArchivos::Dia {
    std::unique_ptr<ArchivoDatos> archivo;
    bool leer = true; // false: its day lies wholly outside the range asked for
    std::vector<TramoAusencia> tramos;
    bool leidos = false; // its spans have been read
    QString eventos;     // the sizes and changes of its events file's parts when last read
};

namespace {
int DiaSiguiente(int fecha) {
    const QDate d = QDate(fecha / 10000, fecha / 100 % 100, fecha % 100).addDays(1);
    return d.year() * 10000 + d.month() * 100 + d.day();
}

// Where the last line of [desde, hasta) of the file ends, looked for in its last 64 KB;
// `desde` when there is no line end there.
qint64 UltimoFinDeLinea(const ArchivoAbierto& a, qint64 desde, qint64 hasta) {
    if (a.fd < 0) return desde;
    const qint64 inicio = std::max(desde, hasta - 64 * 1024);
    std::string cola(static_cast<size_t>(hasta - inicio), '\0');
    const ssize_t n = ::pread(a.fd, cola.data(), cola.size(), static_cast<off_t>(inicio));
    if (n <= 0) return desde;
    const void* lf = memrchr(cola.data(), '\n', static_cast<size_t>(n));
    return lf ? inicio + (static_cast<const char*>(lf) - cola.data()) + 1 : desde;
}

// The moment of a second of the file's day (86400: the day's end).
double MomentoDelDia(const qint64 (&horas)[24], int segundo) {
    if (segundo >= 86400) return static_cast<double>(horas[23] + 3600000);
    return static_cast<double>(horas[segundo / 3600] + qint64(segundo % 3600) * 1000);
}
} // namespace

OrigenArchivos::OrigenArchivos(const QStringList& rutas, bool sigue, const FiltroDatos& filtro,
                               const std::atomic<bool>* parada)
    : rutas_(rutas), sigue_(sigue), filtro_(filtro), parada_(parada) {}

// The parser threads are stopped before anything they may post to goes, once no day's moments
// wait for them.
OrigenArchivos::~OrigenArchivos() {
    SueltaMomentos(true);
    analisis_.reset();
}

void OrigenArchivos::RepartoMomentos(ArchivoDatos& a) {
    MomentosDia* m = a.Momentos();
    if (!m->SinEmpezar()) return;
    const PartesDia partes = BuscaPartesDia(m->Ruta());
    // A compressed part is read in order, where the moments are taken.
    if (!partes.comprimido.empty() || partes.plano.empty()) return;
    auto archivo = std::make_shared<const ArchivoAbierto>(QFile::decodeName(partes.plano.c_str()));
    struct stat st {};
    if (archivo->fd < 0 || ::fstat(archivo->fd, &st) != 0) return;
    const qint64 fin = UltimoFinDeLinea(*archivo, 0, st.st_size);
    if (fin <= 0) return;
    m->Reparte(std::make_unique<MomentosEnPartes>(Analisis(), std::move(archivo), fin));
    repartidos_.push_back({m, std::nullopt});
}

void OrigenArchivos::SueltaMomentos(bool todos) {
    for (auto it = repartidos_.begin(); it != repartidos_.end();) {
        if (todos || (it->ultima && *it->ultima < entregada_)) {
            it->momentos->Suelta();
            it = repartidos_.erase(it);
        } else {
            ++it;
        }
    }
}

void OrigenArchivos::AgregaDia(const QString& ruta) {
    auto d = std::make_unique<Dia>();
    d->archivo = std::make_unique<ArchivoDatos>(ruta);
    d->archivo->FijaParada(parada_);
    if (filtro_.TieneRango() && d->archivo->Fecha() != 0) {
        const auto& horas = d->archivo->Horas();
        d->leer = filtro_.hasta >= horas[0] && filtro_.desde < MomentoDelDia(horas, 86400);
    }
    dias_.push_back(std::move(d));
}

void OrigenArchivos::Inicia(ReceptorLotes& receptor) {
    receptor_ = &receptor;
    // The files up to the first that cannot be read are read; that one is said.
    for (qsizetype i = 0; i < rutas_.size(); ++i) {
        const ArchivoDatos a(rutas_[i]);
        const bool ultimo = sigue_ && i + 1 == rutas_.size();
        if (a.Fecha() == 0)
            error_ = TextoSinFecha(a.Ruta());
        else if (!ultimo && !a.Existe())
            error_ = QStringLiteral("no se puede leer %1: no existe").arg(a.Ruta());
        if (!error_.isEmpty()) break;
        AgregaDia(rutas_[i]);
        if (dias_.back()->leer) totalInicial_ += dias_.back()->archivo->TamanoDia();
        LeeAusencias(*dias_.back());
    }
    // Following the day's file: at midnight the recorder moves on to the next one, and so do we.
    if (!dias_.empty() && error_.isEmpty() &&
        QFileInfo(dias_.back()->archivo->Ruta()).fileName() ==
            QString::fromStdString(NombreArchivoDia(FechaEntera())))
        diaSeguido_ = FechaEntera();
    Recorre(0);
}

void OrigenArchivos::Recorre(size_t desde) {
    actual_ = desde;
    recorriendo_ = true;
    Avanza();
}

AnalisisParalelo& OrigenArchivos::Analisis() {
    if (!analisis_)
        analisis_ = std::make_unique<AnalisisParalelo>(MedidaAnalisis::Para(), [this] {
            QMetaObject::invokeMethod(this, &OrigenArchivos::Avanza, Qt::QueuedConnection);
        });
    return *analisis_;
}

// A piece's batch to the worker, in the order read: a day without its file between two files
// first cuts the lines.
void OrigenArchivos::Entrega(LoteRegistros& lote, qint64 bytes) {
    if (!leidoTodo_) entregadoInicial_ += bytes;
    receptor_->Recibe(lote);
}

void OrigenArchivos::Avanza() {
    if (Parado()) return;
    while (analisis_) {
        auto p = analisis_->Toma(entregada_);
        if (!p) break;
        ++entregada_;
        if (!p->error.isEmpty() && error_.isEmpty())
            error_ = QStringLiteral("no se puede leer %1: %2").arg(p->archivo->ruta, p->error);
        Entrega(p->lote, p->bytes);
        analisis_->Devuelve(std::move(p));
        SueltaMomentos(false);
        if (Parado()) return;
    }
    const auto cortaSiHaceFalta = [this](const ArchivoDatos& a) {
        // A day without its file between two files: no line joins them.
        if (fechaAnterior_ != 0 && a.Fecha() != fechaAnterior_ &&
            a.Fecha() != DiaSiguiente(fechaAnterior_))
            cortePendiente_ = true;
        fechaAnterior_ = a.Fecha();
        const bool corte = cortePendiente_;
        cortePendiente_ = false;
        return corte;
    };
    const auto encola = [&](std::unique_ptr<PiezaAnalisis> p, const ArchivoDatos& a) {
        p->numero = encolada_++;
        p->fecha = a.Fecha();
        std::copy(std::begin(a.Horas()), std::end(a.Horas()), p->horas);
        p->corte = cortaSiHaceFalta(a);
        p->momentos = a.Momentos();
        analisis_->Encola(std::move(p));
    };
    // Enough pieces queued to keep every parser busy, and few enough to hold little memory.
    const auto lleno = [this] { return analisis_ && analisis_->Lleno(); };
    while (recorriendo_ && !lleno() && !Parado()) {
        if (actual_ >= dias_.size()) {
            recorriendo_ = false;
            break;
        }
        Dia& d = *dias_[actual_];
        if (!d.leer) {
            ++actual_;
            continue;
        }
        ArchivoDatos& a = *d.archivo;
        // At the start of a look at a file: much to read is read on the parser threads (a plain
        // file in parts, each read where it is parsed; a compressed one in pieces taken here),
        // little is read and parsed here, a piece at a time.
        if (!partes_ && a.AlPrincipioDeLinea()) {
            const QString ruta = a.RutaALeer();
            const bool comprimido = EsComprimido(ruta);
            const qint64 tamano = ruta.isEmpty() ? 0 : QFileInfo(ruta).size();
            const qint64 porLeer = std::max<qint64>(0, tamano - a.Tomado());
            paralelo_ = porLeer * (comprimido ? 6 : 1) > 2 * ArchivoDatos::TrozoPieza;
            if (paralelo_ && !comprimido) {
                auto archivo = std::make_shared<const ArchivoAbierto>(ruta);
                const qint64 fin = UltimoFinDeLinea(*archivo, a.Tomado(), tamano);
                if (fin > a.Tomado()) partes_ = Partes{archivo, a.Tomado(), a.Tomado(), fin};
            }
            if (paralelo_) Analisis();
            if (partes_) RepartoMomentos(a);
        }
        if (partes_) {
            if (partes_->siguiente >= partes_->fin) {
                a.Salta(partes_->fin);
                partes_.reset();
                for (Repartido& r : repartidos_)
                    if (r.momentos == a.Momentos() && !r.ultima) r.ultima = encolada_ - 1;
                SueltaMomentos(false);
                continue;
            }
            auto p = analisis_->Nueva();
            p->archivo = partes_->archivo;
            p->inicio = partes_->inicio;
            p->desde = partes_->siguiente;
            p->hasta = std::min(partes_->fin, p->desde + analisis_->Medida().tamanoPieza);
            p->limite = partes_->fin;
            p->bytes = p->hasta - p->desde;
            partes_->siguiente = p->hasta;
            encola(std::move(p), a);
            continue;
        }
        // Pieces parsed here keep their place after those queued before them.
        if (!paralelo_ && analisis_ && analisis_->EnCurso() > 0) return;
        const bool hastaElFinal = !(sigue_ && actual_ + 1 == dias_.size());
        const qint64 antes = a.Tomado();
        if (!a.Pieza(texto_, hastaElFinal,
                     paralelo_ ? analisis_->Medida().tamanoPieza : ArchivoDatos::TrozoPieza)) {
            error_ = QStringLiteral("no se puede leer ") + a.Error();
            errorEnSeguido_ = sigue_ && actual_ + 1 == dias_.size();
            recorriendo_ = false;
            break;
        }
        if (texto_.empty()) {
            ++actual_;
            paralelo_ = false;
            continue;
        }
        const qint64 bytes = std::max<qint64>(0, a.Tomado() - antes);
        if (paralelo_) {
            auto p = analisis_->Nueva();
            p->texto.swap(texto_);
            p->bytes = bytes;
            encola(std::move(p), a);
            continue;
        }
        analizador_.Analiza(texto_, a.Fecha(), a.Horas(), lote_);
        lote_.corte = cortaSiHaceFalta(a);
        lote_.momentos = a.Momentos();
        Entrega(lote_, bytes);
        // One piece per turn: the worker answers the window before the next.
        QMetaObject::invokeMethod(this, &OrigenArchivos::Avanza, Qt::QueuedConnection);
        return;
    }
    if (recorriendo_ || entregada_ != encolada_) return;
    if (!leidoTodo_) {
        leidoTodo_ = true;
        // Following reads little at a time: the parsers' threads and pieces go.
        SueltaMomentos(true);
        analisis_.reset();
        encolada_ = entregada_ = 0;
        // A followed day that cannot be read now (a FIFO put at its name) is looked at again,
        // and read once it is the day's file again.
        if (sigue_ && (error_.isEmpty() || errorEnSeguido_)) {
            sigueTimer_ = new QTimer(this);
            sigueTimer_->setInterval(PeriodoSigue);
            connect(sigueTimer_, &QTimer::timeout, this, &OrigenArchivos::Sigue);
            sigueTimer_->start();
        }
        receptor_->Cambia();
    }
}

void OrigenArchivos::Sigue() {
    // The look before is not over yet (a large piece appended): it goes on first.
    if (recorriendo_ || entregada_ != encolada_ || dias_.empty()) return;
    const QString errorAntes = error_;
    bool cambio = false;
    size_t desde = dias_.size() - 1;
    const int hoy = FechaEntera();
    if (diaSeguido_ != 0 && hoy != diaSeguido_) {
        // Midnight: what is left of the old day (read to its end, as it is no longer the last),
        // then the new day's file beside it.
        const QString nueva = QFileInfo(dias_.back()->archivo->Ruta())
                                  .dir()
                                  .filePath(QString::fromStdString(NombreArchivoDia(hoy)));
        AgregaDia(nueva);
        rutas_ << nueva;
        diaSeguido_ = hoy;
        cambio = true;
    }
    for (size_t i = desde; i < dias_.size(); ++i) cambio = LeeAusencias(*dias_[i]) || cambio;
    error_.clear();
    Recorre(desde);
    if (cambio || error_ != errorAntes) receptor_->Cambia();
}

bool OrigenArchivos::LeeAusencias(Dia& d) {
    const ArchivoDatos& a = *d.archivo;
    if (a.Fecha() == 0) return false;
    const QDir carpeta = QFileInfo(a.Ruta()).dir();
    // The day's events file, read again only when it has changed.
    const QString nombre =
        carpeta.filePath(QString::fromStdString(NombreArchivoDia(a.Fecha(), PrefijoEventos)));
    // Both parts of the day's events (dias/AbreDia.h): a change of either is a change.
    QString huella;
    for (const QFileInfo& info :
         {QFileInfo(nombre + QLatin1String(FinComprimido)), QFileInfo(nombre)})
        huella += info.exists() ? QStringLiteral("%1 %2;")
                                      .arg(info.size())
                                      .arg(info.lastModified().toMSecsSinceEpoch())
                                : QStringLiteral("-;");
    if (d.leidos && huella == d.eventos) return false;
    d.leidos = true;
    d.eventos = huella;
    d.tramos = TramosAusencia(carpeta.path(), a.Fecha());
    return true;
}

double OrigenArchivos::Leido() const {
    if (leidoTodo_) return 1;
    if (totalInicial_ <= 0) return 0;
    return std::min(1.0, static_cast<double>(entregadoInicial_) / totalInicial_);
}

std::vector<AusenciaDatos> OrigenArchivos::Ausencias() const {
    std::vector<AusenciaDatos> ausencias;
    const int hoy = FechaEntera();
    const int ahora = HoraEntera();
    const int segundoAhora = ahora / 10000 * 3600 + ahora / 100 % 100 * 60 + ahora % 100;
    for (const auto& d : dias_) {
        const auto& horas = d->archivo->Horas();
        for (const TramoAusencia& t : d->tramos) {
            // Today's span still open runs up to now, as far as anyone knows.
            const int hasta =
                d->archivo->Fecha() == hoy ? std::min(t.hasta, segundoAhora) : t.hasta;
            if (hasta <= t.desde) continue;
            ausencias.push_back(
                {MomentoDelDia(horas, t.desde), MomentoDelDia(horas, hasta), t.motivo});
        }
    }
    return ausencias;
}
