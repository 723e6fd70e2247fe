// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Nucleo.h"

#include "util/Configuracion.h"
#include "util/Formato.h"

#include <QCoreApplication>
#include <chrono>

QString DeBytes(const std::string& s) {
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

std::string ABytes(const QString& s) {
    const QByteArray b = s.toLatin1();
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

namespace {
constexpr int HuecoMinimoTickMs = 10;
constexpr int TicksOciososParaDormir = 10;
// The port the component names before the program selects one.
const QString PuertoDiseno = QStringLiteral("COM2");
} // namespace

Nucleo::Nucleo(Dialogo muestraError, QObject* dueno) : MuestraError(std::move(muestraError)) {
    ReintentoPuertoMs = EsperaDelEntorno("KIVO_REINTENTO_MS", ReintentoPuertoMs);
    Serial1.SetCommPort(PuertoDiseno);
    Timer1.setTimerType(Qt::PreciseTimer);
    Timer1.setSingleShot(true); // re-armed by each tick, see AlTick
    Timer1.setInterval(IntervaloDisenoMs);
    QObject::connect(&Timer1, &QTimer::timeout, &avisos_, [this] { AlTick(); });
    huecoTick_.setSingleShot(true);
    huecoTick_.setTimerType(Qt::PreciseTimer); // a grid point, not near it
    QObject::connect(&huecoTick_, &QTimer::timeout, &avisos_, [this] { AlTick(); });
    QObject::connect(&Serial1, &TSerialPortNG::OnRxClusterEvent, &avisos_, [this] {
        if (Serial1.ClustersGuardados() > 0) DespiertaTick(); // not one a tick took already
        Despacha([this] { Serial1RxClusterEvent(); });
    });
    QObject::connect(&Serial1, &TSerialPortNG::DispositivoPerdido, &avisos_, [this] {
        DespiertaTick(); // what the device sent last may wait for the day's file
        Despacha([this] { AlPerderDispositivo(); });
    });
    QObject::connect(&Serial1, &TSerialPortNG::PlazoAgrupa, &avisos_,
                     [this] { ProgramaPlazoPuerto(); });
    reintentoPuerto_ = new QTimer(dueno ? dueno : &avisos_);
    reintentoPuerto_->setObjectName(QStringLiteral("ReintentoPuerto"));
    QObject::connect(reintentoPuerto_, &QTimer::timeout, &avisos_,
                     [this] { Despacha([this] { ReintentaPuerto(); }); });
    silencio_ = new QTimer(dueno ? dueno : &avisos_);
    silencio_->setObjectName(QStringLiteral("SilencioPuerto"));
    silencio_->setSingleShot(true);
    silencio_->setTimerType(Qt::PreciseTimer);
    QObject::connect(silencio_, &QTimer::timeout, &avisos_,
                     [this] { Despacha([this] { AlSilencio(); }); });
}

Nucleo::~Nucleo() {
    Timer1.stop();
    huecoTick_.stop();
}

// The tick is periodic: it re-arms at its start, so it keeps its period and keeps running under
// a dialog a tick may open. A tick that overran its interval is followed by the next after a
// short gap instead of at once, so the port is read in between: back-to-back ticks would find
// nothing new to process. Timer1 keeps its interval throughout.
//
// A tick with nothing to do changes nothing, so after TicksOciososParaDormir of them in a row
// the tick stops firing: an idle program costs no wake-ups at all. Work comes in through two
// doors only, the operator's keys and clicks and the port's signals, and each wakes it
// (DespiertaTick): no handler has to remember to. It fires again at the next point of the grid
// its last tick left, the moment it would have fired had it never slept: neither the operator
// nor the device can tell, and the command clock counts whole intervals as before.
//
// Without a window a tick that leaves nothing to do is the last one, and the port's waiting
// bytes do not wake the program twice (once to become a cluster, once more for the tick at
// the next grid point): the tick wakes at that grid point and makes the clusters due first,
// as of their own moment, so it finds exactly what it would have found.
void Nucleo::AlTick() {
    QElapsedTimer duracion;
    duracion.start();
    rejillaTick_.start();
    // Without a window, a tick with nothing to send and no job only takes what arrived, and
    // then there is nothing left for a next one: its timer is armed only should it leave
    // something after all.
    const bool ultimoPrevisto = sinVentana_ && TxOcioso() && CncOcioso() &&
                                archivoDia_.RegistrosSinEscribir() == 0 && !archivoDia_.HayFalla();
    if (!ultimoPrevisto) Timer1.start();
    tickDormido_ = false;
    if (sinVentana_) {
        Serial1.AgrupaVencido(true);
        while (Serial1.ClustersGuardados() > 0) Serial1RxClusterEvent();
    }
    Despacha([this] { Timer1Timer(); });
    if (ultimoPrevisto) {
        if (Timer1.interval() <= 0) return;
        if (TickOcioso()) {
            tickDormido_ = true;
            ProgramaPlazoPuerto();
            return;
        }
        // Work was left: the next tick at the grid's next point, as had the timer been armed.
        ticksOciosos_ = 0;
        if (rejillaTick_.elapsed() + HuecoMinimoTickMs > Timer1.interval())
            huecoTick_.start(std::min(HuecoMinimoTickMs, Timer1.interval()));
        else
            huecoTick_.start(MsHastaRejilla());
        return;
    }
    if (!Timer1.isActive()) return; // the tick was stopped (an interval of 0)
    if (duracion.elapsed() + HuecoMinimoTickMs > Timer1.interval()) {
        Timer1.stop();
        huecoTick_.start(std::min(HuecoMinimoTickMs, Timer1.interval()));
        ticksOciosos_ = 0;
        return;
    }
    ticksOciosos_ = TickOcioso() ? ticksOciosos_ + 1 : 0;
    if (ticksOciosos_ >= (sinVentana_ ? 1 : TicksOciososParaDormir)) {
        Timer1.stop();
        tickDormido_ = true;
        ProgramaPlazoPuerto();
    }
}

void Nucleo::FijaSinVentana() {
    sinVentana_ = true;
    // With no tick at all (an interval of 0) the port keeps its own timer.
    if (Timer1.interval() > 0 && (Timer1.isActive() || tickDormido_ || huecoTick_.isActive()))
        Serial1.SetAgrupaDiferida(true);
}

void Nucleo::ProgramaPlazoPuerto() {
    // With a window the port's own timer makes the cluster, whose event wakes the tick; awake,
    // the next tick makes what is due.
    if (!sinVentana_ || !tickDormido_) return;
    const qint64 ms = Serial1.MsHastaAgrupar();
    if (ms < 0) return;
    const qint64 intervaloNs = qint64(Timer1.interval()) * 1000000;
    const qint64 plazoNs = ms * 1000000;
    const qint64 faltaNs =
        plazoNs + intervaloNs - (rejillaTick_.nsecsElapsed() + plazoNs) % intervaloNs;
    // Most new bytes leave the moment at the same grid point: the timer stays as it is.
    const auto ahora = std::chrono::steady_clock::now().time_since_epoch();
    const qint64 objetivo =
        (std::chrono::duration_cast<std::chrono::nanoseconds>(ahora).count() + faltaNs + 999999) /
        1000000;
    if (huecoTick_.isActive() && objetivo == objetivoPlazo_) return;
    objetivoPlazo_ = objetivo;
    huecoTick_.start(int((faltaNs + 999999) / 1000000));
}

// Nothing for the next tick to do: each of its phases answers for its own state.
bool Nucleo::TickOcioso() const { return TxOcioso() && RxOcioso() && CncOcioso(); }

int Nucleo::MsHastaTick() const {
    if (Timer1.isActive()) return Timer1.remainingTime();
    return huecoTick_.isActive() ? huecoTick_.remainingTime() : -1;
}

void Nucleo::DespiertaTick() {
    ticksOciosos_ = 0;
    if (!tickDormido_) return;
    tickDormido_ = false;
    huecoTick_.start(MsHastaRejilla());
}

int Nucleo::MsHastaRejilla() const {
    const qint64 intervaloNs = qint64(Timer1.interval()) * 1000000;
    const qint64 faltaNs = intervaloNs - rejillaTick_.nsecsElapsed() % intervaloNs;
    return int((faltaNs + 999999) / 1000000);
}

void Nucleo::InformaError(const QString& mensaje) {
    QString texto = mensaje;
    if (!texto.isEmpty() && texto.back() > QChar('.')) texto += QChar('.');
    // One dialog at a time: a failure that recurs while the box is open (the tick keeps
    // running under it) would otherwise nest modal loops without bound. After OK, a failure
    // that persists is reported again.
    if (dialogoAbierto_) return;
    dialogoAbierto_ = true;
    struct Cierra {
        bool& b;
        ~Cierra() { b = false; }
    } cierra{dialogoAbierto_};
    MuestraError(QCoreApplication::applicationName(), texto);
}

// --- Creation, Salir ---

void Nucleo::FormCreate() {
    NumPuerto = 1;
    LeeArchivo();
    InformaArchivosPuertos();
    if (IntervaloTick > 0)
        Timer1.setInterval(IntervaloTick);
    else
        Timer1.stop(); // an interval of 0 means no tick at all
    Serial1.SetCommPort(QStringLiteral("COM%1").arg(NumPuerto));
    MuestraBotonPuerto(QStringLiteral("Puerto : %1").arg(NumPuerto));
    MuestraDispositivo();
    LimpiaCanal(1);
    TomaAnchoInicial();
    for (auto& c : ComandosCNC) c.clear();
    IndiceCNC = 0;
    TiempoCNC = 0;
    TotalCNC = 0;
}

// Everything that has reached the port is recorded before it closes; what arrives after stays
// in the device's driver.
void Nucleo::BotSalirClick() {
    perdido_ = reintentaFallas_ = false;
    reintentoPuerto_->stop();
    DejaSilencio();
    TerminaRecepcion();
    if (PuertoAbierto && Serial1.Active()) {
        Serial1.SetActive(false);
        emit avisos_.CambioPuerto(EstadoPuerto::Cerrado, {});
    }
    CierraVentana();
}

// What the window's close does first (TForm1::closeEvent): what has arrived is recorded, and
// waiting records get their last try.
void Nucleo::CierraVentana() {
    TerminaRecepcion();
    CierraRecepcion();
}

QString Nucleo::ConHora(const QString& texto) { return DeBytes(MarcaHora(HoraEntera())) + texto; }
