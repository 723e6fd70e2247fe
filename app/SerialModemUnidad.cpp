#include "app/SerialModemUnidad.h"

#include "app/Memo.h"
#include "util/Formato.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <climits>
#include <map>

QString DeBytes(const std::string& s) {
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

std::string ABytes(const QString& s) {
    const QByteArray b = s.toLatin1();
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

namespace {
constexpr int HuecoMinimoTickMs = 10;
// The port the component names before the window selects one.
const QString PuertoDiseno = QStringLiteral("COM2");

QFont Fuente(int pixeles, bool negrita = false, const QString& familia = QString()) {
    QFont f;
    if (!familia.isEmpty()) f.setFamilies({familia});
    f.setPixelSize(pixeles);
    f.setBold(negrita);
    return f;
}

template <class W> W* Coloca(W* w, int x, int y, int ancho, int alto) {
    w->setGeometry(x, y, ancho, alto);
    return w;
}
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
    Timer1.stop();
    huecoTick_.stop();
}

void TForm1::CreaControles() {
    const QFont grande = Fuente(16, true);
    const QFont chica = Fuente(11);
    const QFont media = Fuente(13);

    auto etiqueta = [this](const char* texto, int x, int y, int w, int h, const QFont& f) {
        auto* l = Coloca(new QLabel(QString::fromUtf8(texto), this), x, y, w, h);
        l->setTextFormat(Qt::PlainText);
        l->setFont(f);
        return l;
    };
    Label4 = etiqueta("A Enviar:", 16, 216, 73, 20, grande);
    Label1 = etiqueta("Recibido :", 16, 248, 81, 20, grande);
    LetAbierto = etiqueta("Puerto 1 Cerrado", 432, 8, 101, 16, media);
    Letrero = etiqueta("....", 16, 280, 44, 22, Fuente(19, true, QStringLiteral("Courier New")));
    Letrero->adjustSize();

    auto boton = [this](const char* texto, int x, int y, int w, int h) {
        auto* b = Coloca(new QPushButton(QString::fromUtf8(texto), this), x, y, w, h);
        // Return and Enter press the focused button, as Space does. Qt does that only for
        // buttons in a dialog unless told; Enter in an edit box stays the box's own key.
        b->setAutoDefault(true);
        return b;
    };
    BotAbrir = boton("Inicializa", 8, 3, 97, 33);
    BotSelPuerto1 = boton("Puerto 1", 112, 3, 105, 33);
    BotCerrar = boton("Cerrar Puerto", 224, 3, 97, 33);
    BotSalir = boton("Salir", 328, 3, 98, 33);

    Memo1 = Coloca(new TMemo(this), 13, 352, 532, 153);

    auto edicion = [this, &grande](int x, int y, int w, int h, const char* texto) {
        auto* e = Coloca(new QLineEdit(QString::fromUtf8(texto), this), x, y, w, h);
        e->setFont(grande);
        e->setMaxLength(INT_MAX); // a line of any length stays whole
        return e;
    };
    Edit2 = edicion(120, 245, 385, 28, "");
    Edit1 = edicion(120, 213, 385, 28, "");

    static const char* const letras[] = {"", "A", "B", "C", "D", "E", "F", "G", "H"};
    for (int i = 1; i <= 8; ++i) {
        const int x = i <= 4 ? 8 : 312;
        const int y = 50 + 40 * ((i - 1) % 4);
        Boton[i] = boton(("Parámetro " + std::to_string(i)).c_str(), x, y, 97, 33);
        Boton[i]->setFont(chica);
        EditP[i] = edicion(x + (i <= 4 ? 112 : 104), y + 3, 177, 28, letras[i]);
        Boton[i]->setObjectName(QStringLiteral("Boton%1").arg(i));
        EditP[i]->setObjectName(QStringLiteral("EditP%1").arg(i));
    }

    BotLimpiar = boton("Limpiar", 512, 210, 81, 33);
    BotLimpiar->setFont(chica);
    BotIniciarCNC = boton("Iniciar CNC", 512, 247, 81, 31);
    BotIniciarCNC->setFont(chica);

    auto casilla = [this, &media](const char* texto, int x, int y, int w, int h) {
        auto* c = Coloca(new QCheckBox(QString::fromUtf8(texto), this), x, y, w, h);
        c->setFont(media);
        // A check box covers what lies under it: the banner's lines grow under the boxes, and
        // its text would otherwise show through theirs.
        c->setBackgroundRole(QPalette::Button);
        c->setAutoFillBackground(true);
        return c;
    };
    ckAgregarZ = casilla("Agregar Z", 472, 280, 129, 17);
    ckAgregarZ->setChecked(true);
    ckConEnter = casilla("Agregar Enter #13", 472, 304, 129, 17);
    ckModoCNC = casilla("Modo CNC", 472, 328, 129, 17);
    ckDatalogger = casilla("Modo Datalogger", 320, 280, 129, 17);
    ckSoloArchivo = casilla("Solamente a Archivo", 320, 304, 151, 17);

    const std::pair<const char*, QWidget*> nombres[] = {{"Label4", Label4},
                                                        {"Label1", Label1},
                                                        {"LetAbierto", LetAbierto},
                                                        {"Letrero", Letrero},
                                                        {"BotAbrir", BotAbrir},
                                                        {"BotSelPuerto1", BotSelPuerto1},
                                                        {"BotCerrar", BotCerrar},
                                                        {"BotSalir", BotSalir},
                                                        {"Memo1", Memo1},
                                                        {"Edit2", Edit2},
                                                        {"Edit1", Edit1},
                                                        {"BotLimpiar", BotLimpiar},
                                                        {"BotIniciarCNC", BotIniciarCNC},
                                                        {"ckAgregarZ", ckAgregarZ},
                                                        {"ckConEnter", ckConEnter},
                                                        {"ckModoCNC", ckModoCNC},
                                                        {"ckDatalogger", ckDatalogger},
                                                        {"ckSoloArchivo", ckSoloArchivo}};
    for (const auto& [nombre, w] : nombres) w->setObjectName(QString::fromLatin1(nombre));
    setObjectName(QStringLiteral("Form1"));

    // Tab order of the window; the log takes focus only by click.
    const std::map<int, QWidget*> orden = {
        {0, BotAbrir},      {1, BotSelPuerto1}, {2, BotCerrar},      {3, BotSalir},
        {5, Edit2},         {6, Edit1},         {7, Boton[2]},       {8, Boton[3]},
        {9, Boton[4]},      {10, BotLimpiar},   {11, ckConEnter},    {13, Boton[1]},
        {17, EditP[1]},     {18, EditP[2]},     {19, EditP[3]},      {20, EditP[4]},
        {21, Boton[5]},     {22, Boton[6]},     {23, Boton[7]},      {24, Boton[8]},
        {25, EditP[5]},     {26, EditP[6]},     {27, EditP[7]},      {28, EditP[8]},
        {29, ckAgregarZ},   {30, ckModoCNC},    {31, BotIniciarCNC}, {32, ckDatalogger},
        {33, ckSoloArchivo}};
    QWidget* anterior = nullptr;
    for (const auto& [tab, w] : orden) {
        w->setFocusPolicy(Qt::StrongFocus);
        if (anterior) setTabOrder(anterior, w);
        anterior = w;
    }
}

void TForm1::EnlazaEventos() {
    auto clic = [this](QPushButton* b, void (TForm1::*h)()) {
        connect(b, &QPushButton::clicked, this,
                [this, h] { Despacha([this, h] { (this->*h)(); }); });
    };
    clic(BotAbrir, &TForm1::BotAbrirClick);
    clic(BotSelPuerto1, &TForm1::BotSelPuerto1Click);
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
    connect(&Timer1, &QTimer::timeout, this, &TForm1::AlTick);
    huecoTick_.setSingleShot(true);
    connect(&huecoTick_, &QTimer::timeout, this, &TForm1::AlTick);
    connect(&Serial1, &TSerialPortNG::OnRxClusterEvent, this,
            [this] { Despacha([this] { Serial1RxClusterEvent(); }); });
    connect(&Serial1, &TSerialPortNG::DispositivoPerdido, this,
            [this] { Despacha([this] { AlPerderDispositivo(); }); });
    connect(Edit2, &QLineEdit::textEdited, this, &TForm1::Edit2Change);

    Edit1->installEventFilter(this);
    Edit2->installEventFilter(this);
    LetAbierto->installEventFilter(this);
    for (int i = 1; i <= 8; ++i) EditP[i]->installEventFilter(this);
}

// The tick is periodic: it re-arms at its start, so it keeps its period and keeps running under
// a dialog a tick may open. A tick that overran its interval is followed by the next after a
// short gap instead of at once, so the port is read in between: back-to-back ticks would find
// nothing new to process. Timer1 keeps its interval throughout.
void TForm1::AlTick() {
    QElapsedTimer duracion;
    duracion.start();
    Timer1.start();
    Despacha([this] { Timer1Timer(); });
    if (Timer1.isActive() && duracion.elapsed() + HuecoMinimoTickMs > Timer1.interval()) {
        Timer1.stop();
        huecoTick_.start(std::min(HuecoMinimoTickMs, Timer1.interval()));
    }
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
}

// The window closes ("Salir", its frame, a signal).
void TForm1::closeEvent(QCloseEvent* e) {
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
    if (IntervaloTick > 0)
        Timer1.setInterval(IntervaloTick);
    else
        Timer1.stop(); // an interval of 0 means no tick at all
    Serial1.SetCommPort(QString::fromStdString("COM" + EnteroATexto(NumPuerto)));
    BotSelPuerto1->setText(QString::fromStdString("Puerto : " + EnteroATexto(NumPuerto)));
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

void TForm1::BotSalirClick() {
    if (PuertoAbierto) Serial1.SetActive(false);
    close();
}

void TForm1::BotLimpiarClick() { Memo1->Limpia(); }

std::string TForm1::MarcaHora() { return MarcaHora(HoraEntera()); }
std::string TForm1::MarcaHora(int hora) { return FormatoHora(hora, 3); }
