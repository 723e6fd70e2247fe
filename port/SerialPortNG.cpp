// SPDX-License-Identifier: GPL-3.0-or-later
#include "port/SerialPortNG.h"

#include "port/Dispositivo.h"
#include "util/TextoError.h"

#include <QSerialPort>
#include <algorithm>
#include <cerrno>

namespace {
struct FilaTabla {
    uint32_t baudios;
    uint32_t microsegundos;
};
constexpr FilaTabla TablaAuto[] = {
    {110, 100000}, {300, 37000}, {600, 18000}, {1200, 9000}, {2400, 4500},
    {4800, 2300},  {9600, 1100}, {14400, 760}, {19200, 570}, {38400, 290},
    {56000, 200},  {57600, 190}, {115200, 95}, {128000, 85}, {256000, 43},
};
constexpr int SondeoEnvioMs = 2;
} // namespace

uint32_t TSerialPortNG::TiempoPorCaracter(uint32_t baudios) {
    uint32_t t = 1100;
    for (const auto& f : TablaAuto)
        if (f.baudios <= baudios) t = f.microsegundos;
    return t;
}

TSerialPortNG::TSerialPortNG(QObject* parent) : QObject(parent) {
    reloj_.start();
    chequeo_.setSingleShot(true);
    chequeo_.setTimerType(Qt::PreciseTimer);
    connect(&chequeo_, &QTimer::timeout, this, &TSerialPortNG::Chequea);
    limiteEscritura_.setSingleShot(true);
    limiteEscritura_.setTimerType(Qt::PreciseTimer);
    connect(&limiteEscritura_, &QTimer::timeout, this, [this] { TerminaEnvio(true); });
    sondeoEnvio_.setSingleShot(true);
    sondeoEnvio_.setTimerType(Qt::PreciseTimer);
    connect(&sondeoEnvio_, &QTimer::timeout, this, &TSerialPortNG::SigueEnvio);
}

TSerialPortNG::~TSerialPortNG() { Cierra(); }

void TSerialPortNG::SetCommPort(const QString& v) { commPort_ = v; }

void TSerialPortNG::SetBaudRate(uint32_t v) {
    if (v == baudRate_) return;
    baudRate_ = v;
    if (xtoAuto_) AplicaTablaAuto();
    AplicaLinea();
}

void TSerialPortNG::SetParityType(uint8_t v) {
    if (v == parityType_) return;
    parityType_ = v;
    AplicaLinea();
}

void TSerialPortNG::SetDataBits(uint8_t v) {
    if (v == dataBits_) return;
    dataBits_ = v;
    AplicaLinea();
}

void TSerialPortNG::SetStopBits(uint8_t v) {
    if (v == stopBits_) return;
    stopBits_ = v;
    AplicaLinea();
}

void TSerialPortNG::SetXTOAuto(bool v) {
    if (v == xtoAuto_) return;
    xtoAuto_ = v;
    if (v) AplicaTablaAuto();
}

void TSerialPortNG::SetWTOCharDelayTime(uint32_t v) {
    if (v == wtoChar_) return;
    wtoChar_ = v;
    AplicaLinea();
}

void TSerialPortNG::SetWTOExtraDelayTime(uint16_t v) {
    if (v == wtoExtra_) return;
    wtoExtra_ = v;
    AplicaLinea();
}

void TSerialPortNG::AplicaTablaAuto() {
    rtoChar_ = wtoChar_ = TiempoPorCaracter(baudRate_);
    ReglaCambiada();
}

void TSerialPortNG::SetRTOCharDelayTime(uint32_t v) {
    rtoChar_ = v;
    ReglaCambiada();
}

void TSerialPortNG::SetRTOExtraDelayTime(uint16_t v) {
    rtoExtra_ = v;
    ReglaCambiada();
}

void TSerialPortNG::SetReadRequest(bool v) {
    readRequest_ = v;
    ReglaCambiada();
}

// The grouping rule's moment follows from its settings: bytes waiting under the old ones are
// checked again once the handler that changes them (the settings are read one by one) is done.
void TSerialPortNG::ReglaCambiada() {
    if (!abierto_ || espera_.isEmpty() || reglaCambiada_) return;
    reglaCambiada_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            reglaCambiada_ = false;
            if (abierto_) Chequea();
        },
        Qt::QueuedConnection);
}

// Each setting goes to the driver on its own, so one the driver refuses leaves the device's
// previous value and does not stop the others. Qt keeps its own record only of what succeeded.
void TSerialPortNG::AplicaLinea() {
    if (!abierto_) return;
    puerto_->setBaudRate(static_cast<qint32>(std::min<uint32_t>(baudRate_, INT32_MAX)));
    if (dataBits_ >= 5 && dataBits_ <= 8)
        puerto_->setDataBits(static_cast<QSerialPort::DataBits>(dataBits_));
    static constexpr QSerialPort::Parity paridades[] = {
        QSerialPort::NoParity, QSerialPort::OddParity, QSerialPort::EvenParity,
        QSerialPort::MarkParity, QSerialPort::SpaceParity};
    if (parityType_ <= 4) {
        // The library's parity setting ignores line errors; with parity on the driver checks
        // it and marks what it finds (see FijaMarcasParidad).
        puerto_->setParity(paridades[parityType_]);
        const bool marcar = parityType_ != 0 && FijaMarcasParidad(puerto_->handle(), true);
        if (marcando_ && !marcar) marcas_.Termina(espera_);
        marcando_ = marcar;
    }
    static constexpr QSerialPort::StopBits paros[] = {
        QSerialPort::OneStop, QSerialPort::OneAndHalfStop, QSerialPort::TwoStop};
    if (stopBits_ <= 2) puerto_->setStopBits(paros[stopBits_]);
    puerto_->setFlowControl(QSerialPort::NoFlowControl);
    puerto_->clearError();
}

void TSerialPortNG::SetActive(bool v) {
    if (v == abierto_) return;
    if (v)
        Abre();
    else
        Cierra();
}

bool TSerialPortNG::AbreQt(QSerialPort* p, const QString& ruta) {
    p->setPortName(ruta);
    return p->open(QIODevice::ReadWrite);
}

bool TSerialPortNG::Abre() {
    OrigenRuta origen;
    const QString ruta = RutaDispositivo(commPort_, &origen);
    falla_ = {};
    if (ruta.isEmpty()) { // not a COM name: nothing to open
        falla_.codigo = EINVAL;
        falla_.mensaje = QString::fromStdString(TextoError(EINVAL));
        return false;
    }
    // The device's lock first: a device another program has is not touched, not even its line
    // settings.
    cerrojo_ = TomaDispositivo(ruta, falla_);
    if (cerrojo_ < 0) {
        falla_.origen = origen;
        return false;
    }
    auto* p = new QSerialPort(this);
    bool abierto = AbreQt(p, ruta);
    int error = errno; // as the failed open left it, before anything else runs
    QString mensaje = p->errorString();
    if (!abierto && p->error() == QSerialPort::PermissionError) {
        // The library stops at a lock file whose process is gone when it cannot remove it: the
        // device is then reached by a path of our own, our lock keeping others out.
        if (auto abandonado = QuitaBloqueoAbandonado(ruta)) {
            abierto = AbreQt(p, RutaSinBloqueo(cerrojo_));
            if (abierto && abandonado->archivo != bloqueoAvisado_) {
                bloqueoAvisado_ = abandonado->archivo;
                avisoBloqueo_ = std::move(abandonado);
            }
        } else {
            abierto = AbreQt(p, ruta); // a stale lock file removed just now
        }
        if (!abierto) {
            error = errno;
            mensaje = p->errorString();
        }
    }
    if (!abierto) {
        falla_ = DiagnosticaApertura(ruta, error, mensaje);
        falla_.origen = origen;
        delete p;
        SueltaDispositivo(cerrojo_);
        cerrojo_ = -1;
        return false;
    }
    // The library set the terminal's exclusive-use flag, which would outlive a killed process.
    QuitaUsoExclusivo(p->handle());
    // Qt stops reading from the device while its own buffer is full; that is what holds the
    // device back while reception is paused.
    p->setReadBufferSize(64 * 1024);
    puerto_ = p;
    abierto_ = true;
    // A pseudo-terminal refuses the modem lines ("Inappropriate ioctl for device"); that is
    // no reason to fail the open.
    puerto_->setDataTerminalReady(true);
    puerto_->setRequestToSend(true);
    AplicaLinea();
    espera_.clear();
    vistaVacia_ = reloj_.elapsed();
    connect(puerto_, &QSerialPort::readyRead, this, &TSerialPortNG::AlLlegar);
    connect(puerto_, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError e) { AlErrorPuerto(e); });
    return true;
}

std::optional<BloqueoAbandonado> TSerialPortNG::TomaAvisoBloqueo() {
    auto aviso = std::move(avisoBloqueo_);
    avisoBloqueo_.reset();
    return aviso;
}

// What waits to go out is dropped; what the device sent and the driver still holds is never
// discarded: it stays there for whoever opens the device next (the program's end takes it
// first, see RecogeRecibido). The device's lock goes last.
void TSerialPortNG::Cierra() {
    AgrupaVencido();
    chequeo_.stop();
    plazo_ = -1;
    limiteEscritura_.stop();
    sondeoEnvio_.stop();
    enviando_ = false;
    espera_.clear();
    errorLinea_ = false;
    marcando_ = false;
    marcas_ = {};
    if (!puerto_) return;
    abierto_ = false;
    QSerialPort* p = puerto_;
    puerto_ = nullptr;
    p->disconnect(this);
    p->clear(QSerialPort::Output);
    p->close();
    p->deleteLater();
    SueltaDispositivo(cerrojo_);
    cerrojo_ = -1;
}

void TSerialPortNG::AlErrorPuerto(int error) {
    // A read error on a serial device means the device is gone (a USB adapter pulled, the far
    // side of a pseudo-terminal closed). Whatever had reached the port, waiting or still in Qt's
    // buffer (reception paused), is kept as a last cluster; the error burst that follows an
    // unplug is handled once, because the port is closed right here.
    if (!abierto_ || (error != QSerialPort::ResourceError && error != QSerialPort::ReadError))
        return;
    AgrupaVencido();
    Toma(puerto_->readAll());
    marcas_.Termina(espera_);
    if (!espera_.isEmpty()) Agrupa();
    Cierra();
    emit DispositivoPerdido();
}

// --- Sending ---

qint64 TSerialPortNG::LimiteEscrituraMs(qint64 n) const {
    return n * static_cast<qint64>(wtoChar_) / 1000 + wtoExtra_;
}

qint64 TSerialPortNG::LimiteAgrupaMs(qint64 n) const {
    return n * static_cast<qint64>(rtoChar_) / 1000 + rtoExtra_;
}

qint64 TSerialPortNG::DuracionTramaNs(qint64 n, qint64 baudios, int bitsDatos, int paridad,
                                      int paro) {
    if (baudios <= 0 || n <= 0) return 0;
    // In half bits, so that one and a half stop bits count exactly.
    const qint64 mediosBits = 2 * (1 + bitsDatos + (paridad != 0 ? 1 : 0)) + (paro == 1   ? 3
                                                                              : paro == 2 ? 4
                                                                                          : 2);
    const qint64 ns = n * mediosBits * 500'000'000LL;
    return (ns + baudios - 1) / baudios;
}

void TSerialPortNG::SendString(const QByteArray& texto) {
    if (!abierto_ || texto.isEmpty() || enviando_) return;
    puerto_->write(texto);
    // Hand what the kernel takes right now: Qt would otherwise wait for the event loop.
    puerto_->flush();
    enviando_ = true;
    // The frames are timed at what the driver took (Qt keeps a record only of what it
    // accepted), since that is what goes on the line.
    const auto paro = puerto_->stopBits();
    finTramaNs_ = reloj_.nsecsElapsed() +
                  DuracionTramaNs(texto.size(), puerto_->baudRate(), puerto_->dataBits(),
                                  puerto_->parity() == QSerialPort::NoParity ? 0 : 1,
                                  paro == QSerialPort::OneAndHalfStop ? 1
                                  : paro == QSerialPort::TwoStop      ? 2
                                                                      : 0);
    const qint64 limite = LimiteEscrituraMs(texto.size());
    if (limite > 0) limiteEscritura_.start(static_cast<int>(std::min<qint64>(limite, INT_MAX)));
    SigueEnvio();
}

void TSerialPortNG::SendAtOnce(const QByteArray& texto) {
    if (!abierto_ || texto.isEmpty()) return;
    if (!enviando_) {
        SendString(texto);
        return;
    }
    puerto_->write(texto);
    puerto_->flush();
}

bool TSerialPortNG::SendInProgress() const { return enviando_; }

// The flag is cleared only here, on the event loop (or by the write limit, or a close), never
// by reading it: whatever one handler queues after a send finds the port busy, however long the
// handler takes, and waits for a tick.
//
// The driver's output count alone is not enough to clear it: a pseudo-terminal always reads 0,
// and an on-board UART's leaves out the byte in its transmitter. So a write is in progress for
// at least its frame time, and then for as long as anything still holds a byte of it.
void TSerialPortNG::SigueEnvio() {
    if (!enviando_) return;
    if (!abierto_) {
        TerminaEnvio(false);
        return;
    }
    const qint64 restaNs = finTramaNs_ - reloj_.nsecsElapsed();
    if (restaNs > 0) {
        const qint64 ms = (restaNs + 999'999) / 1'000'000;
        sondeoEnvio_.start(static_cast<int>(std::min<qint64>(ms, INT_MAX)));
        return;
    }
    const qintptr h = puerto_->handle();
    if (puerto_->bytesToWrite() == 0 && ColaSalida(h) == 0 && TransmisorVacio(h)) {
        TerminaEnvio(false);
        return;
    }
    sondeoEnvio_.start(SondeoEnvioMs);
}

void TSerialPortNG::TerminaEnvio(bool purgar) {
    if (!enviando_) return;
    if (purgar && abierto_) puerto_->clear(QSerialPort::Output);
    enviando_ = false;
    limiteEscritura_.stop();
    sondeoEnvio_.stop();
}

// --- Receiving ---
//
// Qt reports no line errors to us. With parity on, the driver marks a character received with
// a parity or framing error, and a break, in the input (port/Dispositivo.h); such a mark is the
// grouping rule's line error. Overruns are never seen: the driver only counts them. The rule's time
// limit grows with the waiting bytes as if they had come at the line's nominal rate. A
// pseudo-terminal or a USB device that ignores the baud rate delivers a burst far faster, and the
// limit would then hold its tail for time the bytes never took (seconds, for a few thousand bytes
// at 9600 baud). So the waiting bytes also become a cluster once the input has been quiet for more
// than the extra time: on a line that runs at its rate the other limit comes first anyway, and on a
// fast device the tail arrives a little over the extra time after the device paused.

void TSerialPortNG::SetRecepcionPausada(bool v) {
    if (v == pausada_) return;
    pausada_ = v;
    if (!v && abierto_)
        QMetaObject::invokeMethod(this, &TSerialPortNG::AlLlegar, Qt::QueuedConnection);
}

void TSerialPortNG::AlLlegar() {
    if (!abierto_ || pausada_) return;
    AgrupaVencido();
    if (puerto_->bytesAvailable() == 0) return;
    ultimaLlegada_ = reloj_.elapsed();
    if (espera_.isEmpty()) vistaVacia_ = ultimaLlegada_;
    if (marcando_) {
        Toma(puerto_->readAll());
    } else {
        // Straight behind what waits: a few bytes at a time, all day long.
        const qsizetype antes = espera_.size();
        const qint64 llegados = puerto_->bytesAvailable();
        espera_.resize(antes + qsizetype(llegados));
        const qint64 leidos = puerto_->read(espera_.data() + antes, llegados);
        espera_.resize(antes + qsizetype(std::max<qint64>(0, leidos)));
    }
    Chequea();
}

void TSerialPortNG::Toma(QByteArray datos) {
    if (marcando_ && marcas_.Quita(datos)) errorLinea_ = true;
    espera_.append(datos);
}

void TSerialPortNG::Chequea() {
    if (espera_.isEmpty()) {
        chequeo_.stop();
        plazo_ = -1;
        return;
    }
    if (readRequest_) {
        readRequest_ = false;
        Agrupa();
        return;
    }
    if (errorLinea_) {
        Agrupa();
        return;
    }
    const qint64 n = espera_.size();
    if (n >= UmbralCluster) {
        Agrupa();
        return;
    }
    const qint64 ahora = reloj_.elapsed();
    const qint64 faltaLimite = LimiteAgrupaMs(n) - (ahora - vistaVacia_);
    const qint64 faltaQuietud = rtoExtra_ - (ahora - ultimaLlegada_);
    if (faltaLimite < 0 || faltaQuietud < 0) {
        Agrupa();
        return;
    }
    // Nothing but new bytes (which check again) or a setting (likewise) moves that moment:
    // checking before it would find the same.
    const qint64 falta = std::min(faltaLimite, faltaQuietud) + 1;
    plazo_ = ahora + falta;
    if (diferida_) {
        emit PlazoAgrupa();
        return;
    }
    chequeo_.start(static_cast<int>(std::min<qint64>(INT_MAX, falta)));
}

void TSerialPortNG::SetAgrupaDiferida(bool v) {
    if (v == diferida_) return;
    diferida_ = v;
    if (v) {
        chequeo_.stop();
        if (plazo_ >= 0) emit PlazoAgrupa();
    } else if (plazo_ >= 0) {
        chequeo_.start(static_cast<int>(std::max<qint64>(0, plazo_ - reloj_.elapsed())));
    }
}

qint64 TSerialPortNG::MsHastaAgrupar() const {
    return plazo_ < 0 ? -1 : std::max<qint64>(0, plazo_ - reloj_.elapsed());
}

void TSerialPortNG::AgrupaVencido(bool avisar) {
    if (!diferida_ || plazo_ < 0 || espera_.isEmpty() || reloj_.elapsed() < plazo_) return;
    const qint64 momento = plazo_;
    Agrupa(!avisar);
    vistaVacia_ = momento;
    if (!avisar) return;
    while (porAvisar_ > 0 && !enAviso_ && !avisoProgramado_) {
        --porAvisar_;
        enAviso_ = true;
        emit OnRxClusterEvent();
        enAviso_ = false;
    }
    PlanificaAviso();
}

void TSerialPortNG::Agrupa(bool programarAviso) {
    chequeo_.stop();
    plazo_ = -1;
    errorLinea_ = false;
    clusters_.push_back(espera_);
    espera_.clear();
    vistaVacia_ = reloj_.elapsed();
    ++porAvisar_;
    if (programarAviso) PlanificaAviso();
}

void TSerialPortNG::PlanificaAviso() {
    if (avisoProgramado_ || enAviso_ || porAvisar_ == 0) return;
    avisoProgramado_ = true;
    QMetaObject::invokeMethod(this, &TSerialPortNG::Avisa, Qt::QueuedConnection);
}

void TSerialPortNG::Avisa() {
    avisoProgramado_ = false;
    if (porAvisar_ == 0) return;
    --porAvisar_;
    enAviso_ = true;
    emit OnRxClusterEvent();
    enAviso_ = false;
    PlanificaAviso();
}

void TSerialPortNG::RecogeRecibido() {
    AgrupaVencido();
    if (abierto_) {
        Toma(puerto_->readAll());
        Toma(VaciaEntrada(puerto_->handle()));
        marcas_.Termina(espera_);
    }
    if (!espera_.isEmpty()) Agrupa();
}

QByteArray TSerialPortNG::ReadNextCluster() {
    AgrupaVencido();
    if (clusters_.empty()) return {};
    QByteArray c = std::move(clusters_.front());
    clusters_.pop_front();
    return c;
}
