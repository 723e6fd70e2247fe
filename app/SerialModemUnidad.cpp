// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SerialModemUnidad.h"

#include "app/Memo.h"
#include "app/UnaPulsacion.h"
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

namespace {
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
    : QWidget(parent), Nucleo(std::move(muestraError), this) {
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

    CreaControles();
    Log = Memo1;
    EnlazaEventos();
    Timer1.start();
    Despacha([this] { FormCreate(); });
}

TForm1::~TForm1() { QCoreApplication::instance()->removeEventFilter(vigiaEntrada_.get()); }

void TForm1::EnlazaEventos() {
    connect(&Avisos(), &AvisosNucleo::CambioPuerto, this, &TForm1::CambioPuerto);
    connect(&Avisos(), &AvisosNucleo::CambioDatos, this, &TForm1::CambioDatos);
    connect(&Avisos(), &AvisosNucleo::RegistrosEscritos, this, &TForm1::RegistrosEscritos);
    // A handler is called on the part of the window that declares it: the window's own, or
    // the core's (Nucleo).
    auto clic = [this]<class C>(QPushButton* b, void (C::*h)()) {
        connect(b, &QPushButton::clicked, this,
                [this, h] { Despacha([this, h] { (static_cast<C*>(this)->*h)(); }); });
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

void TForm1::FijaSinVentana() {
    QCoreApplication::instance()->removeEventFilter(vigiaEntrada_.get());
    Nucleo::FijaSinVentana();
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

// --- Resize, Limpiar ---

void TForm1::FormResize() {
    if (height() > 450) Memo1->resize(Memo1->width(), height() - 400);
}

void TForm1::BotLimpiarClick() { Memo1->Limpia(); }

bool TForm1::Marcada(Casilla c) const {
    switch (c) {
    case Casilla::AgregarZ:
        return ckAgregarZ->isChecked();
    case Casilla::ModoCNC:
        return ckModoCNC->isChecked();
    case Casilla::Datalogger:
        return ckDatalogger->isChecked();
    case Casilla::SoloArchivo:
        break;
    }
    return ckSoloArchivo->isChecked();
}
