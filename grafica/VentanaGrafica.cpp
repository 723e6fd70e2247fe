// SPDX-License-Identifier: GPL-3.0-or-later
#include "grafica/VentanaGrafica.h"

#include "util/TextoError.h"

#include <QBoxLayout>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSvgGenerator>
#include <QWheelEvent>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

namespace {
// The lines' colours, in the order the fields appear.
const QColor Colores[] = {QColor(0x20, 0x9f, 0xdf), QColor(0x99, 0xca, 0x53),
                          QColor(0xf6, 0xa6, 0x25), QColor(0x6d, 0x5f, 0xd5),
                          QColor(0xbf, 0x59, 0x3e), QColor(0x2f, 0x8f, 0x8f),
                          QColor(0xd6, 0x3b, 0x8a), QColor(0x7a, 0x7a, 0x7a),
                          QColor(0x3f, 0x6f, 0xbf), QColor(0x8f, 0x6f, 0x2f)};
const QColor ColorAusencia(255, 190, 150, 90); // the spans when the device was away
const QColor ColorRejilla(232, 232, 232);
const QColor ColorMarco(190, 190, 190);
const QColor ColorTexto(60, 60, 60);
// The legend's key to the shading.
const QString TextoAusencia = QStringLiteral("equipo ausente");
constexpr double Separacion = 18; // between panes: room for the ticks' labels at their edges
constexpr double Margen = 8;

// The pixel y of value v on an axis over `area`, held near the area so a value far outside a
// fixed scale still draws its line's slope into it.
double YDe(const EscalaValores& e, const QRectF& area, double v) {
    // Pixels grow downwards, so the value's share of the scale is taken off the bottom: on a scale
    // of 0 to 10 over an area 100 high with its bottom at 200, 2.5 lands on 175. The scale's
    // maximum must be above its minimum, which both scale functions see to.
    const double y = area.bottom() - (v - e.minimo) / (e.maximo - e.minimo) * area.height();
    const double holgura = area.height() * 50;
    return std::clamp(y, area.top() - holgura, area.bottom() + holgura);
}

// The part of a line between x = xa and x = xb: a segment that crosses either is cut where it
// does. Painting a line that runs far off the canvas (points thinned for the view before a zoom,
// drawn until the new ones come) costs the toolkit as if all of it were on it.
void Recorta(const QPolygonF& linea, double xa, double xb, QPolygonF& recortada) {
    // The caller passes the same polygon for stretch after stretch, so what the last one left goes
    // first.
    recortada.clear();
    // One segment's end is the next one's start, and is kept once.
    const auto agrega = [&](QPointF p) {
        if (recortada.isEmpty() || recortada.back() != p) recortada.append(p);
    };
    for (qsizetype i = 0; i < linea.size(); ++i) {
        const QPointF b = linea[i];
        // A first point inside is kept even with no segment after it, so a stretch of one value
        // survives. One outside adds nothing by itself: the next segment brings its cut end.
        if (i == 0) {
            if (b.x() >= xa && b.x() <= xb) agrega(b);
            continue;
        }
        const QPointF a = linea[i - 1];
        // t0 and t1 are the shares of the segment where its visible part begins and ends. From x =
        // 0 to x = 100 with limits 25 and 75 they become 0.25 and 0.75. Taking the lesser and
        // greater of the two crossings makes it work for either direction.
        double t0 = 0, t1 = 1;
        const double dx = b.x() - a.x();
        // A vertical segment would divide by zero: it is kept whole or left out.
        if (dx == 0) {
            if (a.x() < xa || a.x() > xb) continue;
        } else {
            const double ta = (xa - a.x()) / dx, tb = (xb - a.x()) / dx;
            t0 = std::max(t0, std::min(ta, tb));
            t1 = std::min(t1, std::max(ta, tb));
            // An empty span means that the segment lies wholly to one side.
            if (t0 > t1) continue;
        }
        agrega(a + (b - a) * t0);
        agrega(a + (b - a) * t1);
    }
}

// A number the operator writes: a point or a comma before the decimals.
std::optional<double> LeeNumeroEscrito(QString texto) {
    bool ok = false;
    const double v = texto.trimmed().replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    return ok && std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}
} // namespace

TVistaGrafica::TVistaGrafica(TGrafica* grafica) : QWidget(grafica), grafica_(grafica) {
    // Without tracking, moves arrive only while a button is down, and the cursor line has to
    // follow the bare pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Pinta fills the whole canvas with white, so the toolkit needn't clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(200, 150);
}

// For when the data, the range or the layout has changed. What changes only the cursor or the
// selection calls update() alone and reuses the pixmap.
void TVistaGrafica::Ensucia() {
    sucio_ = true;
    update();
}

void TVistaGrafica::paintEvent(QPaintEvent*) {
    const qreal escala = devicePixelRatioF();
    // The pixmap is kept in device pixels, so it is also made again when the window moves to a
    // screen with another scale.
    if (sucio_ || lienzo_.size() != size() * escala) {
        // Pinta draws the panes, edges and ticks as this leaves them, so it has to run first and
        // with this size.
        grafica_->Dispone(size());
        lienzo_ = QPixmap(size() * escala);
        lienzo_.setDevicePixelRatio(escala);
        QPainter p(&lienzo_);
        p.setRenderHint(QPainter::Antialiasing);
        grafica_->Pinta(p);
        sucio_ = false;
    }
    QPainter p(this);
    p.drawPixmap(0, 0, lienzo_);
    if (arrastre_ && !grafica_->paneles_.empty()) {
        const double arriba = grafica_->paneles_.front().area.top();
        const double abajo = grafica_->paneles_.back().area.bottom();
        p.fillRect(QRectF(QPointF(std::min(*arrastre_, hasta_), arriba),
                          QPointF(std::max(*arrastre_, hasta_), abajo)),
                   QColor(40, 110, 220, 50));
    }
    if (grafica_->cursor_) {
        p.setRenderHint(QPainter::Antialiasing);
        grafica_->PintaCursor(p, *grafica_->cursor_);
    }
}

void TVistaGrafica::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // No update() is needed, since a change of size brings its own paint event. Until the new view
    // arrives the points held are drawn at the new size.
    sucio_ = true;
    grafica_->pideVista_->start(); // as many columns as the panes are wide
}

void TVistaGrafica::mousePressEvent(QMouseEvent* e) {
    const QPointF p = e->position();
    if (e->button() == Qt::LeftButton) {
        // The legend goes first: a click on an entry shows or hides its field, and only a press on
        // a pane begins a selection.
        if (const int campo = grafica_->CampoEn(p); campo >= 0) {
            grafica_->MuestraCampo(campo, !grafica_->campos_[campo].visible);
        } else if (grafica_->PanelEn(p) >= 0) {
            // The selection starts with no width, so a press without a move ends below the least
            // width that zooms.
            arrastre_ = hasta_ = p.x();
        }
        e->accept();
        return;
    }
    if (e->button() == Qt::MiddleButton) {
        paneo_ = p.x();
        e->accept();
        return;
    }
    QWidget::mousePressEvent(e);
}

void TVistaGrafica::mouseMoveEvent(QMouseEvent* e) {
    const QPointF p = e->position();
    const double ancho = grafica_->derecha_ - grafica_->izquierda_;
    if (paneo_ && ancho > 0) {
        // Only the movement since the last event counts, because Desplaza changes the range at
        // once. Dragging 50 pixels to the right over panes 500 wide passes -0.1: the view goes
        // back a tenth of its width, and the lines follow the hand.
        const double d = p.x() - *paneo_;
        paneo_ = p.x();
        grafica_->Desplaza(-d / ancho);
    }
    // The pointer may leave the panes during a drag; the selection stops at their edges.
    if (arrastre_) hasta_ = std::clamp(p.x(), grafica_->izquierda_, grafica_->derecha_);
    // The cursor line and its readout, over the panes.
    if (grafica_->PanelEn(p) >= 0) {
        grafica_->cursor_ = p.x();
        // The answer comes later, through AlLlegarLectura. Until then the readout beside the line
        // is the previous one.
        grafica_->PideLectura(p.x());
    } else {
        grafica_->cursor_.reset();
        grafica_->lectura_.clear();
    }
    update();
    e->accept();
}

void TVistaGrafica::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && arrastre_) {
        const double a = std::min(*arrastre_, hasta_), b = std::max(*arrastre_, hasta_);
        arrastre_.reset();
        // A drag of less than 5 pixels is taken for a click and changes nothing.
        if (b - a >= 5) grafica_->MuestraRango(grafica_->MsDe(a), grafica_->MsDe(b));
        update();
        e->accept();
        return;
    }
    if (e->button() == Qt::MiddleButton) {
        paneo_.reset();
        e->accept();
        return;
    }
    QWidget::mouseReleaseEvent(e);
}

// The wheel zooms the time axis around the pointer, a notch a fifth.
void TVistaGrafica::wheelEvent(QWheelEvent* e) {
    // The angle is in eighths of a degree, 120 to a usual notch. Two notches give 0.8 squared,
    // 0.64 of the range; one notch back gives 1.25, which undoes one forward; finer wheels give
    // fractions.
    const double pasos = e->angleDelta().y() / 120.0;
    e->accept();
    if (pasos == 0) return;
    // Beside the panes the zoom holds the nearest edge still.
    const double x = std::clamp(e->position().x(), grafica_->izquierda_, grafica_->derecha_);
    grafica_->Acerca(std::pow(0.8, pasos), grafica_->MsDe(x));
}

void TVistaGrafica::keyPressEvent(QKeyEvent* e) {
    // The keyboard has no pointer to zoom around, so it uses the middle. The factors 0.8 and 1.25
    // undo each other.
    const double centro = (grafica_->x0_ + grafica_->x1_) / 2;
    switch (e->key()) {
    case Qt::Key_Left:
        grafica_->Desplaza(-0.1);
        break;
    case Qt::Key_Right:
        grafica_->Desplaza(0.1);
        break;
    case Qt::Key_Plus:
        grafica_->Acerca(0.8, centro);
        break;
    case Qt::Key_Minus:
        grafica_->Acerca(1.25, centro);
        break;
    case Qt::Key_Home:
        grafica_->Restablece();
        break;
    default:
        QWidget::keyPressEvent(e);
        return;
    }
    e->accept();
}

void TVistaGrafica::leaveEvent(QEvent* e) {
    grafica_->cursor_.reset();
    grafica_->lectura_.clear();
    update();
    QWidget::leaveEvent(e);
}

void TVistaGrafica::contextMenuEvent(QContextMenuEvent* e) {
    const int panel = grafica_->PanelEn(e->pos());
    if (panel < 0) return;
    grafica_->MenuPanel(panel, e->pos(), e->globalPos());
    e->accept();
}

TGrafica::TGrafica(const QStringList& rutas, bool sigue, QWidget* parent, const FiltroDatos& filtro)
    : TGrafica(sigue, parent, filtro) {
    setWindowTitle(QStringLiteral("Gráfica de datos - ") +
                   QFileInfo(rutas.isEmpty() ? QString() : rutas.back()).fileName());
    // The base constructor has built the widgets and timers that Arranca needs. The worker is this
    // window's child.
    Arranca(new FuenteDatos(rutas, sigue, CamposMaximos, filtro, this));
    // Without following, the constructor returns only once everything has been read, so the caller
    // can ask for errors, unknown fields and the count of records straight away.
    if (!sigue) EsperaVista();
}

TGrafica::TGrafica(std::unique_ptr<OrigenDatos> origen, const QString& nombre, QWidget* parent,
                   const FiltroDatos& filtro)
    : TGrafica(true, parent, filtro) {
    // A name set here also keeps AjustaTitulo from replacing the title with file names.
    nombreOrigen_ = nombre;
    setWindowTitle(QStringLiteral("Gráfica de datos - ") + nombre);
    Arranca(new FuenteDatos(std::move(origen), CamposMaximos, filtro, this));
}

TGrafica::TGrafica(bool sigue, QWidget* parent, const FiltroDatos& filtro)
    : QWidget(parent, Qt::Window), sigue_(sigue), filtro_(filtro) {
    vista_ = new TVistaGrafica(this);
    botRestablecer_ = new QPushButton(QStringLiteral("Restablecer"), this);
    ckSuperponer_ = new QCheckBox(QStringLiteral("Superponer"), this);
    botPausa_ = new QPushButton(QStringLiteral("Pausar"), this);
    // Return and Enter press the focused button, as Space does, as in the main window.
    for (QPushButton* b : {botRestablecer_, botPausa_}) b->setAutoDefault(true);
    letEstado_ = new QLabel(this);
    letValores_ = new QLabel(this);
    // However long their text, the status lines never widen the window.
    for (QLabel* l : {letEstado_, letValores_})
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* barra = new QHBoxLayout;
    barra->addWidget(botRestablecer_);
    barra->addWidget(ckSuperponer_);
    barra->addWidget(botPausa_);
    barra->addWidget(letEstado_, 1);
    auto* capas = new QVBoxLayout(this);
    capas->addLayout(barra);
    capas->addWidget(letValores_);
    capas->addWidget(vista_, 1);
    resize(1000, 560);

    connect(botRestablecer_, &QPushButton::clicked, this, &TGrafica::Restablece);
    connect(botPausa_, &QPushButton::clicked, this, &TGrafica::Pausa);
    connect(ckSuperponer_, &QCheckBox::toggled, this, [this](bool superponer) {
        superponer_ = superponer;
        vista_->Ensucia();
    });

    // Requests go out once the event loop comes back, so a burst of zoom steps asks once.
    pideVista_ = new QTimer(this);
    pideVista_->setSingleShot(true);
    pideVista_->setInterval(0);
    connect(pideVista_, &QTimer::timeout, this, &TGrafica::PideVista);
    provisional_ = new QTimer(this);
    provisional_->setSingleShot(true);
    provisional_->setInterval(40);
    connect(provisional_, &QTimer::timeout, vista_, &TVistaGrafica::Ensucia);
}

void TGrafica::Arranca(FuenteDatos* fuente) {
    fuente_ = fuente;
    // Both signals are connected before the first request goes out, so its answer has somewhere to
    // arrive.
    connect(fuente_, &FuenteDatos::VistaLista, this, &TGrafica::AlLlegarVista);
    connect(fuente_, &FuenteDatos::LecturaLista, this, &TGrafica::AlLlegarLectura);
    // Nothing read yet: the frame of the last hour.
    x1_ = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
    x0_ = x1_ - 3600e3;
    PideVista();
}

TGrafica::~TGrafica() = default;

// A field's number is its place in campos_, not in the view's series, hence the search. The
// pointer leads into the view held and must not be kept once another replaces it.
const SerieVista* TGrafica::Serie(int campo) const {
    if (!datos_) return nullptr;
    for (const SerieVista& s : datos_->series)
        if (s.campo == campo) return &s;
    return nullptr;
}

const SerieVista* TGrafica::Serie(const QString& nombre) const {
    if (!datos_) return nullptr;
    for (const SerieVista& s : datos_->series)
        if (s.nombre == nombre) return &s;
    return nullptr;
}

qsizetype TGrafica::Valores(const QString& campo) const {
    const SerieVista* s = Serie(campo);
    return s ? s->resumen.valores : 0;
}

QString TGrafica::Etiqueta(const QString& campo) const {
    const SerieVista* s = Serie(campo);
    if (!s || s->unidad.isEmpty()) return campo;
    return QStringLiteral("%1 (%2)").arg(campo, s->unidad);
}

std::vector<QList<QPointF>> TGrafica::Tramos(const QString& campo) const {
    const SerieVista* s = Serie(campo);
    return s ? s->tramos : std::vector<QList<QPointF>>();
}

QColor TGrafica::Color(const QString& campo) const {
    const SerieVista* s = Serie(campo);
    return s && s->campo < static_cast<int>(campos_.size()) ? campos_[s->campo].color : QColor();
}

std::vector<AusenciaDatos> TGrafica::Ausencias() const {
    return datos_ ? datos_->ausencias : std::vector<AusenciaDatos>();
}

QStringList TGrafica::Leyenda() const {
    // The key to the shading stands in the legend under -1, which has no series, so it is left out
    // here.
    QStringList entradas;
    for (const auto& [campo, rect] : leyenda_)
        if (const SerieVista* s = Serie(campo)) entradas << Etiqueta(s->nombre);
    return entradas;
}

QRectF TGrafica::RectLeyenda(const QString& campo) const {
    for (const auto& [c, rect] : leyenda_)
        if (const SerieVista* s = Serie(c); s && s->nombre == campo) return rect;
    return {};
}

// Takes only fields with a series in the view held, so Serie gives a series for each number
// returned while that view stays.
std::vector<int> TGrafica::CamposVisibles() const {
    std::vector<int> visibles;
    if (!datos_) return visibles;
    for (const SerieVista& s : datos_->series)
        if (s.campo < static_cast<int>(campos_.size()) && campos_[s.campo].visible)
            visibles.push_back(s.campo);
    return visibles;
}

// Linear from the range to the panes: with edges at 60 and 1060 and an hour in view, half an hour
// in falls on 560. MsDe is the inverse, and both use the edges of the last layout.
double TGrafica::XDe(double ms) const {
    return izquierda_ + (ms - x0_) / (x1_ - x0_) * (derecha_ - izquierda_);
}

double TGrafica::MsDe(double x) const {
    return x0_ + (x - izquierda_) / (derecha_ - izquierda_) * (x1_ - x0_);
}

void TGrafica::CambiaModo(Modo modo) {
    modo_ = modo;
    // While the view follows the data's end, it can be held; once held, or moved by the
    // operator, it can follow again.
    botPausa_->setText(modo == Modo::Rango ? QStringLiteral("Seguir") : QStringLiteral("Pausar"));
}

void TGrafica::PideVista() {
    // Some callers ask directly; a request still waiting on the timer would only repeat this one.
    pideVista_->stop();
    PedidoVista p;
    p.modo = modo_ == Modo::Todo    ? PedidoVista::Modo::Todo
             : modo_ == Modo::Final ? PedidoVista::Modo::Final
                                    : PedidoVista::Modo::Rango;
    p.x0 = x0_;
    p.x1 = x1_;
    // The width to keep when following the data's end; Pausa sets it.
    p.ancho = anchoFinal_;
    // Until a layout has given the panes a width, it is taken as the widget's less 100 pixels.
    const double ancho = derecha_ > izquierda_ ? derecha_ - izquierda_ : vista_->width() - 100;
    p.columnas = std::max(100, static_cast<int>(ancho));
    p.campos = CamposVisibles();
    // Every field hidden: none of their lines is wanted (an empty list would ask for all).
    // Before any field is known, every one is asked for.
    if (!campos_.empty() && p.campos.empty()) p.campos.push_back(-1);
    // AlLlegarVista needs to know this: fields that first appear in the answer need another
    // request only if this one named its fields.
    pidioTodos_ = p.campos.empty();
    // AlLlegarVista compares each answer with this number and drops the earlier ones.
    pedido_ = fuente_->Pide(p);
}

void TGrafica::PideLectura(double x) {
    if (derecha_ <= izquierda_) return;
    lecturaPedida_ = fuente_->PideLectura(MsDe(x), CamposVisibles());
}

void TGrafica::EsperaVista() {
    // A view that answers an older request doesn't count. Without following, it must also hold
    // everything read, since partial views arrive while the files are being read.
    const auto lista = [this] {
        return datos_ && datos_->pedido >= pedido_ && (sigue_ || datos_->completa);
    };
    if (lista()) return;
    QEventLoop bucle;
    // AlLlegarVista was connected to the same signal earlier, in Arranca, and slots run in the
    // order they were connected, so datos_ is already the new view when this looks at it. The
    // connection ends with the loop, its context object.
    connect(fuente_, &FuenteDatos::VistaLista, &bucle, [&] {
        if (lista()) bucle.quit();
    });
    bucle.exec();
}

// The window's whole work for a view: a few points per pixel column of at most CamposMaximos
// fields, whatever the files hold.
void TGrafica::AlLlegarVista(std::shared_ptr<const VistaDatos> vista) {
    // An answer to a request since replaced only delays the one that replaced it.
    if (vista->pedido < pedido_) return;
    // The view before is let go here, and with it the series that Serie pointed into. The layout
    // has to be made again before anything is painted, which happens below.
    datos_ = std::move(vista);
    const VistaDatos& d = *datos_;
    const size_t conocidos = campos_.size();
    // Adds entries until the highest number seen has its own, and leaves the known ones alone, so
    // a field keeps its colour and stays hidden from view to view. There are ten colours: the
    // eleventh field takes the first again.
    for (const SerieVista& s : d.series)
        while (static_cast<int>(campos_.size()) <= s.campo)
            campos_.push_back({Colores[campos_.size() % std::size(Colores)], true});
    // Fields that first showed after the request named the ones it wanted: theirs too.
    if (campos_.size() > conocidos && !pidioTodos_) pideVista_->start();
    // When showing everything or following the end, the worker decides the range. A range the
    // operator chose stays as it is, and with no data the ends come reversed and the present frame
    // remains.
    if (modo_ != Modo::Rango && d.x0 <= d.x1) {
        x0_ = d.x0;
        x1_ = d.x1;
        if (x0_ == x1_) { // one moment: a minute around it
            x0_ -= 30e3;
            x1_ += 30e3;
        }
    }
    AjustaTitulo();
    // Laid out now and not only when painting, because MuestraEstado tells the axes' error that
    // Dispone leaves.
    Dispone(vista_->size());
    MuestraEstado();
    // The new points are drawn now, so the late redraw of the old ones isn't needed.
    provisional_->stop();
    vista_->Ensucia();
}

void TGrafica::AlLlegarLectura(std::shared_ptr<const LecturaDatos> lectura) {
    // The pointer may have moved on or left the panes while the worker was looking.
    if (lectura->pedido < lecturaPedida_ || !cursor_) return;
    lectura_.clear();
    coloresLectura_.clear();
    // Where no field has a value, the cursor's time, to the second as the records are.
    lectura_ << TextoMomento(lectura->momento.value_or(std::round(lectura->x / 1000) * 1000), x0_,
                             x1_);
    // One colour for each line of the readout, in step. The time's line gets an invalid colour,
    // which PintaCursor takes as no swatch.
    coloresLectura_.push_back(QColor());
    for (const auto& [campo, punto] : lectura->valores)
        if (const SerieVista* s = Serie(campo)) {
            lectura_ << Etiqueta(s->nombre) + QStringLiteral(": ") +
                            (punto ? TextoValor(punto->valor) : QStringLiteral("—"));
            coloresLectura_.push_back(campos_[campo].color);
        }
    vista_->update();
    emit LecturaMostrada();
}

void TGrafica::AjustaTitulo() {
    if (!nombreOrigen_.isEmpty()) return;
    QStringList nombres;
    for (const QString& r : datos_->rutas) nombres << QFileInfo(r).fileName();
    setWindowTitle(QStringLiteral("Gráfica de datos - ") + nombres.join(QStringLiteral(", ")));
}

// The range on screen stays until the answer brings the whole one.
void TGrafica::Restablece() {
    CambiaModo(Modo::Todo);
    PideVista();
}

void TGrafica::MuestraRango(double x0, double x1) {
    // Zoomed out or panned as far as it goes, the view stops at the moments a day's name can
    // have: the time axis's dates and ticks are always those of a calendar.
    x0 = std::max(x0, MsMinimo);
    x1 = std::min(x1, MsMaximo);
    if (!(x1 - x0 >= 1) || !std::isfinite(x1 - x0)) return;
    x0_ = x0;
    x1_ = x1;
    CambiaModo(Modo::Rango);
    pideVista_->start();
    // The worker's answer comes within a frame or two and is drawn at once; should it be late,
    // what there is is drawn in the new range meanwhile.
    if (!provisional_->isActive()) provisional_->start();
}

void TGrafica::Desplaza(double fraccion) {
    const double d = (x1_ - x0_) * fraccion;
    MuestraRango(x0_ + d, x1_ + d);
}

// Both ends move towards the centre by the same factor, so it keeps its place on screen. From 0 to
// 100 around 25 with 0.8, the range becomes 5 to 85, and 25 is still a quarter of the way along.
void TGrafica::Acerca(double factor, double centro) {
    MuestraRango(centro - (centro - x0_) * factor, centro + (x1_ - centro) * factor);
}

// "Pausar" holds the view where it is (new records are still read); "Seguir" follows the end of
// the data again, as wide as the view is, or everything when it shows everything.
void TGrafica::Pausa() {
    if (modo_ != Modo::Rango) {
        CambiaModo(Modo::Rango);
        PideVista();
        return;
    }
    // With nothing read, or a view at least as wide as the data, following means showing
    // everything. With 8 hours of data and 2 in view, it means the last 2 hours.
    const bool todo =
        !datos_ || datos_->inicio > datos_->fin || x1_ - x0_ >= datos_->fin - datos_->inicio;
    anchoFinal_ = x1_ - x0_;
    CambiaModo(todo ? Modo::Todo : Modo::Final);
    PideVista();
}

// The key is the field's name when each has its own pane and the unit in brackets when they share
// one, so a scale fixed in one arrangement doesn't carry over to the other. It outlasts new views
// and hidden fields. No request is needed, as the points in hand are only drawn at other heights.
void TGrafica::FijaEscala(const QString& clave, std::optional<std::pair<double, double>> escala) {
    if (escala)
        escalasFijas_[clave] = *escala;
    else
        escalasFijas_.erase(clave);
    // Before MuestraEstado, so that an error of the axes appears, or goes away, with this change.
    Dispone(vista_->size());
    MuestraEstado();
    vista_->Ensucia();
}

void TGrafica::MuestraCampo(int campo, bool visible) {
    if (campo < 0 || campo >= static_cast<int>(campos_.size())) return;
    campos_[campo].visible = visible;
    // Redrawn at once with the points in hand; the request at the end brings those for the new set
    // of fields.
    vista_->Ensucia();
    MuestraEstado();
    PideVista();
}

// Nothing is redrawn here: the next layout makes room for the title.
void TGrafica::FijaTitulo(const QString& titulo) { titulo_ = titulo; }

// What went wrong, or else how many records were read and how many were skipped (and how many
// messages were not trusted, when any were), how many fields are not shown, and while reading, how
// much is read; then each shown field's summary over the view.
void TGrafica::MuestraEstado() {
    error_ = datos_ && !datos_->error.isEmpty() ? datos_->error : errorEjes_;
    if (!error_.isEmpty()) {
        letEstado_->setText(error_);
    } else {
        QString texto = QStringLiteral("registros con números: %1, omitidos: %2")
                            .arg(Registros())
                            .arg(datos_ ? datos_->omitidos : 0);
        if (datos_) texto += QString::fromStdString(datos_->motivos);
        // Messages of a publisher that could not be trusted: how many, and why on the tooltip.
        const long long descartados = datos_ ? datos_->descartados : 0;
        if (descartados > 0) texto += QStringLiteral(", descartados: %1").arg(descartados);
        letEstado_->setToolTip(descartados > 0 ? datos_->motivosDescarte : QString());
        // What the records come from, and how it stands: a broker's connection, say.
        if (datos_ && !datos_->estado.isEmpty())
            texto = datos_->estado + QStringLiteral(" · ") + texto;
        if (datos_ && datos_->noMostrados > 0)
            texto += QStringLiteral(", campos no mostrados: %1").arg(datos_->noMostrados);
        if (datos_ && !datos_->completa)
            texto += QStringLiteral(", leído: %1 %").arg(static_cast<int>(datos_->leido * 100));
        if (datos_ && datos_->completa && !datos_->desconocidos.isEmpty())
            texto += QStringLiteral(", campos sin datos: %1")
                         .arg(datos_->desconocidos.join(QStringLiteral(", ")));
        letEstado_->setText(texto);
    }
    QStringList resumenes;
    for (int c : CamposVisibles()) {
        const SerieVista* s = Serie(c);
        if (!s || s->estadistica.valores == 0) continue;
        const EstadisticaCampo& e = s->estadistica;
        resumenes << QStringLiteral("%1: mín %2, máx %3, media %4, último %5")
                         .arg(Etiqueta(s->nombre), TextoValor(e.menor), TextoValor(e.mayor),
                              QString::number(e.media, 'g', 6), TextoValor(e.ultimo));
    }
    letValores_->setText(resumenes.join(QStringLiteral(" · ")));
}

// Works from the outside in: title at the top, legend at the foot, and the panes share the height
// between. Each axis then gets its scale, and from its labels its width; the widest sides set the
// edges common to all panes; the time ticks come last, as they need those edges. Returns false,
// with errorEjes_ set and no panes, when an axis has no possible scale.
bool TGrafica::Dispone(QSizeF tamano) {
    tamano_ = tamano;
    paneles_.clear();
    leyenda_.clear();
    marcasX_.clear();
    errorEjes_.clear();
    const QFontMetricsF fm(font());
    const double alto = fm.height();
    double arriba = Margen;
    areaTitulo_ = QRectF();
    if (!titulo_.isEmpty()) {
        QFont negrita = font();
        negrita.setBold(true);
        const double altoTitulo = QFontMetricsF(negrita).height();
        areaTitulo_ = QRectF(0, arriba, tamano.width(), altoTitulo);
        arriba += altoTitulo + Margen;
    }

    // The legend, at the foot, in rows as wide as the canvas.
    std::vector<std::pair<int, double>> entradas;
    if (datos_)
        for (const SerieVista& s : datos_->series)
            entradas.emplace_back(s.campo, 18 + fm.horizontalAdvance(Etiqueta(s.nombre)));
    // The shading's key, when the view has spans away.
    if (datos_ && !datos_->ausencias.empty())
        entradas.emplace_back(-1, 18 + fm.horizontalAdvance(TextoAusencia));
    // The rows are counted first because the legend grows upwards from the foot. The second pass
    // below must break rows by the same test, or entries would not fit the height set aside. The
    // 18 in each width is the 12 pixel swatch and its gap, as Pinta draws them.
    int filas = entradas.empty() ? 0 : 1;
    for (double x = Margen; const auto& [campo, ancho] : entradas) {
        // An entry wider than the canvas still gets a row: at the start of one, it is placed
        // whatever its width.
        if (x + ancho > tamano.width() - Margen && x > Margen) {
            ++filas;
            x = Margen;
        }
        x += ancho + 16;
    }
    const double altoFila = alto + 4;
    const double arribaLeyenda = tamano.height() - Margen - filas * altoFila;
    {
        double x = Margen, y = arribaLeyenda;
        for (const auto& [campo, ancho] : entradas) {
            if (x + ancho > tamano.width() - Margen && x > Margen) {
                x = Margen;
                y += altoFila;
            }
            leyenda_.emplace_back(campo, QRectF(x, y, ancho, altoFila));
            x += ancho + 16;
        }
    }
    const double abajo = arribaLeyenda - alto - 10; // the time axis's labels below

    // The panes: one per field shown, or one for all; an empty one before there is any.
    std::vector<std::vector<int>> grupos;
    const std::vector<int> visibles = CamposVisibles();
    if (superponer_ || visibles.empty())
        grupos.push_back(visibles);
    else
        for (int c : visibles) grupos.push_back({c});
    const double n = static_cast<double>(grupos.size());
    // Many panes come closer together, so they all fit.
    const double separacion = std::min(Separacion, (abajo - arriba) / n / 4);
    // In a window too low for the panes, each still keeps 2 pixels, so no height is zero or
    // negative.
    const double altoPanel = std::max(2.0, (abajo - arriba - separacion * (n - 1)) / n);
    // A space for every 1.8 lines of text keeps the labels apart: a pane 180 high with text 16
    // high gets 6.
    const int intervalos = std::max(1, static_cast<int>(altoPanel / (alto * 1.8)));
    double anchoIzquierda = 0, anchoDerecha = 0;
    for (size_t g = 0; g < grupos.size(); ++g) {
        PanelGrafica panel;
        panel.campos = grupos[g];
        // Only the height is known yet. Left and right wait until every pane's axes have been
        // measured.
        panel.area = QRectF(0, arriba + g * (altoPanel + separacion), 0, altoPanel);
        // One axis per field in its own pane; in one pane for all, one per unit.
        for (int c : panel.campos) {
            // Not null: the numbers come from CamposVisibles, which takes them from the view held.
            const SerieVista* s = Serie(c);
            const QString clave =
                superponer_ ? QLatin1Char('[') + s->unidad + QLatin1Char(']') : s->nombre;
            auto eje = std::find_if(panel.ejes.begin(), panel.ejes.end(),
                                    [&](const PanelGrafica::Eje& e) { return e.clave == clave; });
            if (eje == panel.ejes.end()) {
                panel.ejes.push_back(
                    {clave, superponer_ ? s->unidad : Etiqueta(s->nombre), {}, {}});
                // Adding an axis may move the vector's storage, so the iterator is taken afresh.
                eje = panel.ejes.end() - 1;
            }
            eje->campos.push_back(c);
        }
        // An empty pane still gets an axis, which ends up from 0 to 1 below, so a grid shows
        // before there is data.
        if (panel.ejes.empty()) panel.ejes.push_back({});
        double izquierda = 0, derecha = 0;
        for (size_t k = 0; k < panel.ejes.size(); ++k) {
            PanelGrafica::Eje& eje = panel.ejes[k];
            if (superponer_ && eje.titulo.isEmpty()) { // fields without a unit: their names
                QStringList nombres;
                for (int c : eje.campos) nombres << Serie(c)->nombre;
                eje.titulo = nombres.join(QStringLiteral(", "));
            }
            // The axis fits the values in view; without any there, all of them.
            double menor = std::numeric_limits<double>::max();
            // The ends start crossed, and staying so means that no value was found. The first pass
            // looks at the values in view; the second, over all the field's values, runs only if
            // the first found none.
            double mayor = std::numeric_limits<double>::lowest();
            for (bool enVista : {true, false}) {
                for (int c : eje.campos) {
                    const SerieVista* s = Serie(c);
                    if (enVista && s->estadistica.valores > 0) {
                        menor = std::min(menor, s->estadistica.menor);
                        mayor = std::max(mayor, s->estadistica.mayor);
                    } else if (!enVista && s->resumen.valores > 0) {
                        menor = std::min(menor, s->resumen.menor);
                        mayor = std::max(mayor, s->resumen.mayor);
                    }
                }
                if (menor <= mayor) break;
            }
            if (menor > mayor) menor = 0, mayor = 1;
            std::optional<EscalaValores> escala;
            // A fixed scale replaces the range of the values, which may then run out of the pane.
            if (const auto fija = escalasFijas_.find(eje.clave); fija != escalasFijas_.end()) {
                eje.fija = true;
                escala = EscalaFija(fija->second.first, fija->second.second, intervalos);
            } else {
                escala = EscalaRedonda(menor, mayor, intervalos);
            }
            if (!escala) {
                errorEjes_ = QStringLiteral("no se puede dibujar: los valores van de %1 a %2, una "
                                            "escala demasiado grande")
                                 .arg(menor)
                                 .arg(mayor);
                // With the panes gone, painting leaves just the title and the legend, and the
                // cursor and the menu find no pane to act on.
                paneles_.clear();
                return false;
            }
            eje.escala = *escala;
            // Axes go left and right by turns, the first on the left.
            eje.derecha = k % 2 == 1;
            double ancho = 0;
            for (double m : eje.escala.marcas)
                ancho = std::max(ancho, fm.horizontalAdvance(TextoMarca(m, eje.escala.paso)));
            ancho += alto + 14; // the rotated title and the gaps
            // Kept in `borde` for now: the axis's width.
            eje.borde = ancho;
            (eje.derecha ? derecha : izquierda) += ancho;
        }
        // The widest side of any pane sets the edge for all, so a moment has the same x in each
        // pane and one cursor line serves them all.
        anchoIzquierda = std::max(anchoIzquierda, izquierda);
        anchoDerecha = std::max(anchoDerecha, derecha);
        paneles_.push_back(std::move(panel));
    }
    izquierda_ = Margen + anchoIzquierda;
    derecha_ = tamano.width() - Margen - std::max(anchoDerecha, 24.0);
    // MsDe divides by this width, so it never reaches zero, however narrow the canvas.
    if (derecha_ <= izquierda_ + 10) derecha_ = izquierda_ + 10;
    for (PanelGrafica& panel : paneles_) {
        panel.area.setLeft(izquierda_);
        panel.area.setRight(derecha_);
        // Now each axis's width gives way to the x of its line, stacking outwards from the panes.
        // With two left axes 50 and 40 wide the edge is at 98, so their lines stand at 98 and 48,
        // and the second one's labels end at the margin of 8.
        double izquierda = izquierda_, derecha = derecha_;
        for (PanelGrafica::Eje& eje : panel.ejes) {
            const double ancho = eje.borde;
            eje.borde = eje.derecha ? derecha : izquierda;
            (eje.derecha ? derecha : izquierda) += eje.derecha ? ancho : -ancho;
        }
    }

    // The time axis: as many ticks as their labels leave room for.
    const double anchoPaneles = derecha_ - izquierda_;
    // The labels' width depends on the step, and the step on how many ticks fit, so it begins with
    // a guess of 90 pixels each and corrects it. Over 900 pixels it tries 10; if the labels turn
    // out 100 wide, with a gap of 16 the next try is 7. It settles for 2, and gives up after 8
    // tries.
    int cuantas = std::max(2, static_cast<int>(anchoPaneles / 90));
    for (int intento = 0; intento < 8; ++intento) {
        marcasX_ = MarcasTiempo(x0_, x1_, cuantas);
        double ancho = 0;
        for (const MarcaTiempo& m : marcasX_)
            ancho = std::max(ancho, fm.horizontalAdvance(m.texto));
        if (marcasX_.size() < 2 || marcasX_.size() * (ancho + 16) <= anchoPaneles || cuantas <= 2)
            break;
        cuantas = std::max(2, static_cast<int>(anchoPaneles / (ancho + 16)));
    }
    return true;
}

// Changes nothing in the window, so it serves the screen, the image and the SVG alike. The
// painter's surface must have the size last given to Dispone.
void TGrafica::Pinta(QPainter& p) const {
    p.fillRect(QRectF(QPointF(0, 0), tamano_), Qt::white);
    const QFontMetricsF fm(font());
    const double alto = fm.height();
    p.setFont(font());
    if (!titulo_.isEmpty()) {
        QFont negrita = font();
        negrita.setBold(true);
        p.setFont(negrita);
        p.setPen(ColorTexto);
        p.drawText(areaTitulo_, Qt::AlignCenter, titulo_);
        p.setFont(font());
    }
    for (const PanelGrafica& panel : paneles_) {
        const QRectF& area = panel.area;
        p.save();
        // Two pixels beyond the area, so a thick line or a point right on the edge isn't shaved.
        p.setClipRect(area.adjusted(-2, -2, 2, 2));
        if (datos_)
            for (const AusenciaDatos& a : datos_->ausencias) {
                // Spans are cut to the pane; one wholly outside comes out reversed and is skipped.
                const double xa = std::max(XDe(a.desde), area.left());
                const double xb = std::min(XDe(a.hasta), area.right());
                if (xb > xa)
                    p.fillRect(QRectF(xa, area.top(), xb - xa, area.height()), ColorAusencia);
            }
        p.setPen(QPen(ColorRejilla, 1));
        for (const MarcaTiempo& m : marcasX_)
            p.drawLine(QPointF(XDe(m.ms), area.top()), QPointF(XDe(m.ms), area.bottom()));
        // The horizontal lines follow the first axis alone, as the ticks of the others need not
        // fall at the same heights.
        if (!panel.ejes.empty())
            for (double m : panel.ejes.front().escala.marcas) {
                const double y = YDe(panel.ejes.front().escala, area, m);
                p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
            }
        for (const PanelGrafica::Eje& eje : panel.ejes)
            for (int c : eje.campos) {
                // The layout comes from the same view, so the series is there.
                const SerieVista* s = Serie(c);
                const QColor color = campos_[c].color;
                p.setPen(QPen(color, 1.5));
                p.setBrush(color);
                QPolygonF linea, recortada;
                // Collects the segments of all the field's stretches for a single call. None joins
                // one stretch to the next, so the gaps stay open.
                QList<QLineF> segmentos;
                for (const QList<QPointF>& tramo : s->tramos) {
                    linea.clear();
                    for (const QPointF& q : tramo)
                        linea.append(QPointF(XDe(q.x()), YDe(eje.escala, area, q.y())));
                    // A stretch of one value is no line at all: it shows as a point.
                    Recorta(linea, area.left() - 3, area.right() + 3, recortada);
                    // Both sizes are checked: a longer line cut down to one point at the edge is
                    // not a lone value and gets no dot.
                    if (linea.size() == 1 && recortada.size() == 1)
                        p.drawEllipse(recortada.front(), 2.5, 2.5);
                    // As separate segments: a thick polyline of thousands of points, joined,
                    // takes the toolkit's painter some forty times longer.
                    for (qsizetype i = 1; i < recortada.size(); ++i)
                        segmentos.append(QLineF(recortada[i - 1], recortada[i]));
                }
                p.drawLines(segmentos);
                p.setBrush(Qt::NoBrush);
            }
        // Lifts the clipping, since the labels and titles go outside the area.
        p.restore();
        p.setPen(QPen(ColorMarco, 1));
        p.drawRect(area);
        // The value axes: their ticks' labels and their titles.
        p.setPen(ColorTexto);
        for (const PanelGrafica::Eje& eje : panel.ejes) {
            // A pane too low for its labels shows its line alone.
            if (eje.campos.empty() || area.height() < alto * 2) continue;
            for (double m : eje.escala.marcas) {
                const double y = YDe(eje.escala, area, m);
                const QString texto = TextoMarca(m, eje.escala.paso);
                const double ancho = fm.horizontalAdvance(texto);
                // Labels on the left end 5 pixels before the axis, those on the right begin 5
                // after it.
                const double x = eje.derecha ? eje.borde + 5 : eje.borde - 5 - ancho;
                p.drawText(QRectF(x, y - alto / 2, ancho + 1, alto), Qt::AlignVCenter, texto);
                p.drawLine(QPointF(eje.borde - (eje.derecha ? 0 : 3), y),
                           QPointF(eje.borde + (eje.derecha ? 3 : 0), y));
            }
            double anchoMarcas = 0;
            for (double m : eje.escala.marcas)
                anchoMarcas =
                    std::max(anchoMarcas, fm.horizontalAdvance(TextoMarca(m, eje.escala.paso)));
            // The title clears the widest label; half a line is added because it is drawn around
            // its centre.
            const double xTitulo = eje.derecha ? eje.borde + anchoMarcas + 8 + alto / 2
                                               : eje.borde - anchoMarcas - 8 - alto / 2;
            p.save();
            // The origin moves to the title's centre and the canvas turns, so the text runs
            // upwards. In the turned frame the pane's height is the text's width, which is why the
            // rectangle and the cut text use it.
            p.translate(xTitulo, area.center().y());
            p.rotate(-90);
            QColor color = ColorTexto;
            // An axis with a single field takes a darker shade of its colour; a shared one stays
            // neutral.
            if (eje.campos.size() == 1) color = campos_[eje.campos.front()].color.darker(130);
            p.setPen(color);
            const QString titulo = fm.elidedText(eje.titulo, Qt::ElideRight, area.height());
            p.drawText(QRectF(-area.height() / 2, -alto / 2, area.height(), alto), Qt::AlignCenter,
                       titulo);
            p.restore();
        }
    }
    // The time axis's labels, under the last pane, kept within the canvas.
    if (!paneles_.empty()) {
        const double y = paneles_.back().area.bottom() + 4;
        p.setPen(ColorTexto);
        for (const MarcaTiempo& m : marcasX_) {
            const double ancho = fm.horizontalAdvance(m.texto);
            const double x = std::clamp(XDe(m.ms) - ancho / 2, 2.0, tamano_.width() - ancho - 2);
            p.drawText(QRectF(x, y, ancho + 1, alto), Qt::AlignCenter, m.texto);
        }
    }
    for (const auto& [campo, rect] : leyenda_) {
        const SerieVista* s = Serie(campo);
        // An entry with no series is the key to the shading.
        if (!s) {
            p.fillRect(QRectF(rect.left(), rect.center().y() - 5, 12, 10), ColorAusencia);
            p.setPen(ColorTexto);
            p.drawText(QRectF(rect.left() + 18, rect.top(), rect.width() - 18, rect.height()),
                       Qt::AlignVCenter, TextoAusencia);
            continue;
        }
        QColor color = campos_[campo].color;
        QColor texto = ColorTexto;
        // A hidden field stays in the legend, pale, so that a click can bring it back.
        if (!campos_[campo].visible) {
            color.setAlphaF(0.35);
            texto.setAlphaF(0.4);
        }
        p.fillRect(QRectF(rect.left(), rect.center().y() - 5, 12, 10), color);
        p.setPen(texto);
        p.drawText(QRectF(rect.left() + 18, rect.top(), rect.width() - 18, rect.height()),
                   Qt::AlignVCenter, Etiqueta(s->nombre));
    }
}

void TGrafica::PintaCursor(QPainter& p, double x) const {
    if (paneles_.empty()) return;
    const double arriba = paneles_.front().area.top(), abajo = paneles_.back().area.bottom();
    p.setPen(QPen(QColor(90, 90, 90), 1, Qt::DashLine));
    p.drawLine(QPointF(x, arriba), QPointF(x, abajo));
    if (lectura_.isEmpty()) return;
    const QFontMetricsF fm(font());
    double ancho = 0;
    for (const QString& l : lectura_) ancho = std::max(ancho, fm.horizontalAdvance(l));
    // The text begins 24 pixels in, after the swatch, which leaves about 6 on the right.
    const QSizeF caja(ancho + 30, lectura_.size() * fm.height() + 8);
    double xc = x + 10;
    // Near the right edge the box goes to the other side of the line.
    if (xc + caja.width() > derecha_) xc = x - 10 - caja.width();
    const QRectF rect(QPointF(xc, arriba + 6), caja);
    p.setPen(QPen(ColorMarco, 1));
    p.setBrush(QColor(255, 255, 255, 235));
    p.drawRect(rect);
    p.setBrush(Qt::NoBrush);
    p.setFont(font());
    p.setPen(ColorTexto);
    for (qsizetype i = 0; i < lectura_.size(); ++i) {
        const double y = rect.top() + 4 + i * fm.height();
        if (i < static_cast<qsizetype>(coloresLectura_.size()) && coloresLectura_[i].isValid())
            p.fillRect(QRectF(rect.left() + 6, y + fm.height() / 2 - 5, 12, 10),
                       coloresLectura_[i]);
        p.drawText(QRectF(rect.left() + 24, y, ancho + 1, fm.height()), Qt::AlignVCenter,
                   lectura_[i]);
    }
}

// Gives -1 over the shading's key as well as outside the legend, so a click on it toggles nothing.
int TGrafica::CampoEn(QPointF punto) const {
    for (const auto& [campo, rect] : leyenda_)
        if (rect.contains(punto)) return campo;
    return -1;
}

int TGrafica::PanelEn(QPointF punto) const {
    for (size_t i = 0; i < paneles_.size(); ++i)
        if (paneles_[i].area.contains(punto)) return static_cast<int>(i);
    return -1;
}

// A pane's menu: a fixed scale for its axis (the one on the side clicked, when it has one on
// each side), or the automatic one again.
void TGrafica::MenuPanel(int panel, QPointF punto, QPoint global) {
    const PanelGrafica& p = paneles_[panel];
    // An empty pane's axis belongs to no field, so there is no scale to fix.
    if (p.ejes.empty() || p.ejes.front().campos.empty()) return;
    const PanelGrafica::Eje* eje = &p.ejes.front();
    if (punto.x() > p.area.center().x())
        for (const PanelGrafica::Eje& e : p.ejes)
            if (e.derecha) {
                eje = &e;
                break;
            }
    // Copied, because a view that arrives while the menu is open rebuilds paneles_ and would leave
    // eje pointing at nothing. The actions capture only these copies.
    const QString clave = eje->clave, titulo = eje->titulo;
    const double minimo = eje->escala.minimo, maximo = eje->escala.maximo;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* fija = menu->addAction(QStringLiteral("Escala fija…"));
    QAction* automatica = menu->addAction(QStringLiteral("Escala automática"));
    automatica->setEnabled(eje->fija);
    connect(automatica, &QAction::triggered, this, [=, this] { FijaEscala(clave, std::nullopt); });
    connect(fija, &QAction::triggered, this,
            [=, this] { PideEscala(clave, titulo, minimo, maximo); });
    // Returns at once. The menu deletes itself on closing, and new views keep arriving meanwhile.
    menu->popup(global);
}

// The dialog of "Escala fija…": the lowest and the highest value of the axis.
void TGrafica::PideEscala(const QString& clave, const QString& titulo, double minimo,
                          double maximo) {
    auto* dialogo = new QDialog(this);
    dialogo->setAttribute(Qt::WA_DeleteOnClose);
    dialogo->setWindowTitle(QStringLiteral("Escala fija - ") + titulo);
    auto* formulario = new QFormLayout(dialogo);
    // The fields begin with the scale now in use, so accepting without a change fixes about what
    // is on screen.
    auto* editMinimo = new QLineEdit(TextoValor(minimo), dialogo);
    auto* editMaximo = new QLineEdit(TextoValor(maximo), dialogo);
    editMinimo->setObjectName(QStringLiteral("minimo"));
    editMaximo->setObjectName(QStringLiteral("maximo"));
    formulario->addRow(QStringLiteral("Mínimo:"), editMinimo);
    formulario->addRow(QStringLiteral("Máximo:"), editMaximo);
    auto* botones = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialogo);
    formulario->addRow(botones);
    connect(botones, &QDialogButtonBox::accepted, dialogo, &QDialog::accept);
    connect(botones, &QDialogButtonBox::rejected, dialogo, &QDialog::reject);
    // OK only for two numbers, the first below the second.
    const auto valida = [=] {
        const auto a = LeeNumeroEscrito(editMinimo->text());
        const auto b = LeeNumeroEscrito(editMaximo->text());
        botones->button(QDialogButtonBox::Ok)->setEnabled(a && b && *a < *b);
    };
    connect(editMinimo, &QLineEdit::textChanged, dialogo, valida);
    connect(editMaximo, &QLineEdit::textChanged, dialogo, valida);
    // Typing is what runs the check, so the first texts need it run by hand.
    valida();
    // Both texts hold a number here, because OK is enabled only while they do.
    connect(dialogo, &QDialog::accepted, this, [=, this] {
        FijaEscala(clave, std::pair(*LeeNumeroEscrito(editMinimo->text()),
                                    *LeeNumeroEscrito(editMaximo->text())));
    });
    // Opens without a loop of its own: this method returns and the accepted signal brings the
    // result.
    dialogo->open();
}

bool TGrafica::PreparaDibujo(QSize tamano) {
    // An error from reading stays, and nothing is drawn.
    if (!error_.isEmpty()) return false;
    // The view at this size: as many columns as the panes are wide.
    Dispone(tamano);
    // Asked for after the layout above, which gives the panes' width at this size and so the
    // number of columns.
    PideVista();
    EsperaVista();
    // Needed again: on its arrival the view was laid out at the widget's size, not this one, and
    // its values may have changed the axes' widths. The data's error, checked next, takes the
    // place of this one.
    if (!Dispone(tamano)) error_ = errorEjes_;
    if (datos_ && !datos_->error.isEmpty()) error_ = datos_->error;
    return error_.isEmpty();
}

namespace {
// "no se puede escribir g.png (no existe)": the drawing's file, and why when the system said.
QString NoSeEscribe(const QString& ruta, int codigo) {
    const QString causa = QString::fromStdString(TextoError(codigo));
    return QStringLiteral("no se puede escribir ") + ruta +
           (causa.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(causa));
}
} // namespace

bool TGrafica::DibujaArchivo(const QString& ruta, QSize tamano) {
    if (!PreparaDibujo(tamano)) return false;
    // Opened here, so that why it cannot be is the system's answer to the open itself.
    QFile archivo(ruta);
    errno = 0;
    if (!archivo.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error_ = NoSeEscribe(ruta, errno);
        return false;
    }
    if (ruta.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
        QSvgGenerator svg;
        svg.setOutputDevice(&archivo);
        svg.setSize(tamano);
        svg.setViewBox(QRect(QPoint(0, 0), tamano));
        svg.setTitle(titulo_.isEmpty() ? windowTitle() : titulo_);
        QPainter p;
        errno = 0;
        if (!p.begin(&svg)) {
            error_ = NoSeEscribe(ruta, errno);
            return false;
        }
        p.setRenderHint(QPainter::Antialiasing);
        Pinta(p);
        return p.end();
    }
    QImage imagen(tamano, QImage::Format_RGB32);
    {
        QPainter p(&imagen);
        p.setRenderHint(QPainter::Antialiasing);
        Pinta(p);
    }
    errno = 0;
    if (!imagen.save(&archivo, "PNG")) {
        error_ = NoSeEscribe(ruta, errno);
        return false;
    }
    return true;
}

TGrafica* AbreGraficaDelDia(QWidget* padre) {
    // With no files named, the list is whatever ArchivosDelDia gives for an empty one, and the
    // last is followed.
    auto* g = new TGrafica(ArchivosDelDia({}), true, padre);
    // The window deletes itself on closing, so the pointer returned is good only until then.
    g->setAttribute(Qt::WA_DeleteOnClose);
    g->show();
    return g;
}
