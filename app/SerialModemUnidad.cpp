// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SerialModemUnidad.h"

#include "app/Memo.h"
#include "app/UnaPulsacion.h"
#include "util/Configuracion.h"
#include "util/Formato.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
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
// The port the component names before the window selects one.
const QString PuertoDiseno = QStringLiteral("COM2");

// Every key press and click of the operator, wherever it lands (the window, a menu, a dialog),
// passes here before anything handles it: the door through which the operator's work comes in.
class VigiaEntrada : public QObject {
  public:
    explicit VigiaEntrada(std::function<void()> aviso) : aviso_(std::move(aviso)) {}

  protected:
    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::ContextMenu:
            aviso_();
            break;
        default:
            break;
        }
        return false;
    }

  private:
    std::function<void()> aviso_;
};
} // namespace

TForm1::TForm1(Dialogo muestraError, QWidget* parent)
    : QWidget(parent), MuestraError(std::move(muestraError)) {
    setWindowTitle(QStringLiteral("Zavivudez Serial KIVO Ver 1.05"));
    // The window's fonts are rarely installed outside the desktop they were chosen on; these
    // stand-ins have near-equal metrics, so captions fit the controls' fixed sizes.
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
    QFont::insertSubstitution(QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"));
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPixelSize(11);
    setFont(f);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    setGeometry(75, 66, 827, 588);

    if (!MuestraError) {
        MuestraError = [this](const QString& titulo, const QString& mensaje) {
            QMessageBox caja(QMessageBox::Critical, titulo, mensaje, QMessageBox::Ok, this);
            caja.exec();
        };
    }

    ReintentoPuertoMs = EsperaDelEntorno("KIVO_REINTENTO_MS", ReintentoPuertoMs);
    CreaControles();
    Serial1.SetCommPort(PuertoDiseno);
    Timer1.setTimerType(Qt::PreciseTimer);
    Timer1.setSingleShot(true); // re-armed by each tick, see AlTick
    Timer1.setInterval(IntervaloDisenoMs);
    EnlazaEventos();
    Timer1.start();
    Despacha([this] { FormCreate(); });
}

TForm1::~TForm1() {
    QCoreApplication::instance()->removeEventFilter(vigiaEntrada_.get());
    Timer1.stop();
    huecoTick_.stop();
}

void TForm1::EnlazaEventos() {
    auto clic = [this](QPushButton* b, void (TForm1::*h)()) {
        connect(b, &QPushButton::clicked, this,
                [this, h] { Despacha([this, h] { (this->*h)(); }); });
    };
    clic(BotAbrir, &TForm1::BotAbrirClick);
    clic(BotSelPuerto1, &TForm1::BotSelPuerto1Click);
    BotSelPuerto1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(BotSelPuerto1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& donde) { Despacha([&] { MenuDispositivos(donde); }); });
    clic(BotCerrar, &TForm1::BotCerrarClick);
    clic(BotSalir, &TForm1::BotSalirClick);
    clic(BotLimpiar, &TForm1::BotLimpiarClick);
    clic(BotIniciarCNC, &TForm1::BotIniciarCNCClick);
    void (TForm1::*const botones[])() = {nullptr,
                                         &TForm1::Boton1Click,
                                         &TForm1::Boton2Click,
                                         &TForm1::Boton3Click,
                                         &TForm1::Boton4Click,
                                         &TForm1::Boton5Click,
                                         &TForm1::Boton6Click,
                                         &TForm1::Boton7Click,
                                         &TForm1::Boton8Click};
    for (int i = 1; i <= 8; ++i) clic(Boton[i], botones[i]);

    connect(ckModoCNC, &QCheckBox::toggled, this,
            [this] { Despacha([this] { ckModoCNCClick(); }); });
    BotIniciarCNC->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(BotIniciarCNC, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& donde) { Despacha([&] { MenuTrabajoCNC(donde); }); });
    connect(&Timer1, &QTimer::timeout, this, &TForm1::AlTick);
    huecoTick_.setSingleShot(true);
    huecoTick_.setTimerType(Qt::PreciseTimer); // a grid point, not near it
    connect(&huecoTick_, &QTimer::timeout, this, &TForm1::AlTick);
    connect(&Serial1, &TSerialPortNG::OnRxClusterEvent, this, [this] {
        if (Serial1.ClustersGuardados() > 0) DespiertaTick(); // not one a tick took already
        Despacha([this] { Serial1RxClusterEvent(); });
    });
    connect(&Serial1, &TSerialPortNG::DispositivoPerdido, this, [this] {
        DespiertaTick(); // what the device sent last may wait for the day's file
        Despacha([this] { AlPerderDispositivo(); });
    });
    connect(&Serial1, &TSerialPortNG::PlazoAgrupa, this, &TForm1::ProgramaPlazoPuerto);
    reintentoPuerto_ = new QTimer(this);
    reintentoPuerto_->setObjectName(QStringLiteral("ReintentoPuerto"));
    connect(reintentoPuerto_, &QTimer::timeout, this,
            [this] { Despacha([this] { ReintentaPuerto(); }); });
    silencio_ = new QTimer(this);
    silencio_->setObjectName(QStringLiteral("SilencioPuerto"));
    silencio_->setSingleShot(true);
    silencio_->setTimerType(Qt::PreciseTimer);
    connect(silencio_, &QTimer::timeout, this, [this] { Despacha([this] { AlSilencio(); }); });
    connect(Edit2, &QLineEdit::textEdited, this, &TForm1::Edit2Change);

    // The operator's work comes in through the keys and the clicks: they wake the tick, so
    // whatever a handler leaves to do (a send, a command job) is done however it was asked for.
    vigiaEntrada_ = std::make_unique<VigiaEntrada>([this] { DespiertaTick(); });
    QCoreApplication::instance()->installEventFilter(vigiaEntrada_.get());
    InstalaUnaPulsacion(); // a held key presses a button, or sends a line, once
    Edit1->installEventFilter(this);
    Edit2->installEventFilter(this);
    LetAbierto->installEventFilter(this);
    for (int i = 1; i <= 8; ++i) EditP[i]->installEventFilter(this);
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
void TForm1::AlTick() {
    QElapsedTimer duracion;
    duracion.start();
    rejillaTick_.start();
    Timer1.start();
    tickDormido_ = false;
    if (sinVentana_) {
        Serial1.AgrupaVencido(true);
        while (Serial1.ClustersGuardados() > 0) Serial1RxClusterEvent();
    }
    Despacha([this] { Timer1Timer(); });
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

void TForm1::FijaSinVentana() {
    sinVentana_ = true;
    // No key press or click can come: every event would pass the watch for nothing.
    QCoreApplication::instance()->removeEventFilter(vigiaEntrada_.get());
    // With no tick at all (an interval of 0) the port keeps its own timer.
    if (Timer1.interval() > 0 && (Timer1.isActive() || tickDormido_ || huecoTick_.isActive()))
        Serial1.SetAgrupaDiferida(true);
}

void TForm1::ProgramaPlazoPuerto() {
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
bool TForm1::TickOcioso() const { return TxOcioso() && RxOcioso() && CncOcioso(); }

int TForm1::MsHastaTick() const {
    if (Timer1.isActive()) return Timer1.remainingTime();
    return huecoTick_.isActive() ? huecoTick_.remainingTime() : -1;
}

void TForm1::DespiertaTick() {
    ticksOciosos_ = 0;
    if (!tickDormido_) return;
    tickDormido_ = false;
    const qint64 intervaloNs = qint64(Timer1.interval()) * 1000000;
    const qint64 faltaNs = intervaloNs - rejillaTick_.nsecsElapsed() % intervaloNs;
    huecoTick_.start(int((faltaNs + 999999) / 1000000));
}

bool TForm1::eventFilter(QObject* obj, QEvent* e) {
    if (obj == LetAbierto) {
        // The tip is worked out again as it shows, so a link changed meanwhile shows too.
        if (e->type() == QEvent::ToolTip) MuestraDispositivo();
        return QWidget::eventFilter(obj, e);
    }
    if (obj == Edit2) {
        // Whatever the operator does in the line box acts on the whole, current line.
        switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::InputMethod:
        case QEvent::MouseButtonPress:
        case QEvent::FocusIn:
        case QEvent::ContextMenu:
        case QEvent::Drop:
            MuestraRecepcion(true);
            break;
        default:
            break;
        }
        return QWidget::eventFilter(obj, e);
    }
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        char tecla = 0;
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter)
            tecla = '\r';
        else if (!k->text().isEmpty())
            tecla = ABytes(k->text().left(1))[0];
        if (tecla != 0) Despacha([&] { Edit1KeyPress(obj, tecla); });
    }
    return QWidget::eventFilter(obj, e); // the box still handles the key as usual
}

void TForm1::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    Despacha([this] { FormResize(); });
    ColocaEstadoCNC();
}

// Under the log, as wide as it, in the space below that no control of the window's design
// takes: it moves when the log's height follows the window's.
void TForm1::ColocaEstadoCNC() {
    LetEstadoCNC->setGeometry(Memo1->x(), Memo1->geometry().bottom() + 3, Memo1->width(),
                              LetEstadoCNC->height());
}

// The window closes ("Salir", its frame, a signal): what has arrived is recorded first.
void TForm1::closeEvent(QCloseEvent* e) {
    TerminaRecepcion();
    CierraRecepcion();
    QWidget::closeEvent(e);
}

void TForm1::InformaError(const QString& mensaje) {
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

// --- Creation, resize, Salir, Limpiar ---

void TForm1::FormCreate() {
    NumPuerto = 1;
    LeeArchivo();
    InformaArchivosPuertos();
    if (IntervaloTick > 0)
        Timer1.setInterval(IntervaloTick);
    else
        Timer1.stop(); // an interval of 0 means no tick at all
    Serial1.SetCommPort(QStringLiteral("COM%1").arg(NumPuerto));
    BotSelPuerto1->setText(QStringLiteral("Puerto : %1").arg(NumPuerto));
    MuestraDispositivo();
    LimpiaCanal(1);
    resize(620, height());
    for (auto& c : ComandosCNC) c.clear();
    IndiceCNC = 0;
    TiempoCNC = 0;
    TotalCNC = 0;
}

void TForm1::FormResize() {
    if (height() > 450) Memo1->resize(Memo1->width(), height() - 400);
}

// Everything that has reached the port is recorded before it closes; what arrives after stays
// in the device's driver.
void TForm1::BotSalirClick() {
    perdido_ = reintentaFallas_ = false;
    reintentoPuerto_->stop();
    DejaSilencio();
    TerminaRecepcion();
    if (PuertoAbierto && Serial1.Active()) {
        Serial1.SetActive(false);
        emit CambioPuerto(EstadoPuerto::Cerrado, {});
    }
    close();
}

void TForm1::BotLimpiarClick() { Memo1->Limpia(); }

QString TForm1::ConHora(const QString& texto) { return DeBytes(MarcaHora(HoraEntera())) + texto; }
