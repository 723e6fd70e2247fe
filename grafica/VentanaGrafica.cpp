#include "grafica/VentanaGrafica.h"

#include "util/Formato.h"
#include "util/NombreDia.h"

#include <QBoxLayout>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGraphicsLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLegend>
#include <QLegendMarker>
#include <QPainter>
#include <QSvgGenerator>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <limits>

TVistaGrafica::TVistaGrafica(QChart* grafica, QWidget* parent) : QChartView(grafica, parent) {
    setRubberBand(QChartView::RectangleRubberBand);
    setRenderHint(QPainter::Antialiasing);
    setFocusPolicy(Qt::StrongFocus);
}

// The wheel zooms both axes around the point under the pointer, a notch a fifth.
void TVistaGrafica::wheelEvent(QWheelEvent* e) {
    const double pasos = e->angleDelta().y() / 120.0;
    e->accept();
    if (pasos == 0) return;
    const double factor = std::pow(0.8, pasos);
    const QRectF area = chart()->plotArea();
    const QPointF p = chart()->mapFromScene(mapToScene(e->position().toPoint()));
    chart()->zoomIn(QRectF(p.x() - (p.x() - area.left()) * factor,
                           p.y() - (p.y() - area.top()) * factor, area.width() * factor,
                           area.height() * factor));
}

void TVistaGrafica::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::MiddleButton) {
        arrastrando_ = true;
        arrastre_ = e->position();
        e->accept();
        return;
    }
    QChartView::mousePressEvent(e);
}

void TVistaGrafica::mouseMoveEvent(QMouseEvent* e) {
    if (arrastrando_) {
        const QPointF d = e->position() - arrastre_;
        arrastre_ = e->position();
        chart()->scroll(-d.x(), d.y());
        e->accept();
        return;
    }
    QChartView::mouseMoveEvent(e);
}

void TVistaGrafica::mouseReleaseEvent(QMouseEvent* e) {
    if (arrastrando_ && e->button() == Qt::MiddleButton) {
        arrastrando_ = false;
        e->accept();
        return;
    }
    QChartView::mouseReleaseEvent(e);
}

void TVistaGrafica::keyPressEvent(QKeyEvent* e) {
    const QRectF area = chart()->plotArea();
    switch (e->key()) {
    case Qt::Key_Left:
        chart()->scroll(-area.width() / 10, 0);
        break;
    case Qt::Key_Right:
        chart()->scroll(area.width() / 10, 0);
        break;
    case Qt::Key_Up:
        chart()->scroll(0, area.height() / 10);
        break;
    case Qt::Key_Down:
        chart()->scroll(0, -area.height() / 10);
        break;
    case Qt::Key_Plus:
        chart()->zoom(1.25);
        break;
    case Qt::Key_Minus:
        chart()->zoom(0.8);
        break;
    case Qt::Key_Home:
        emit PideRestablecer();
        break;
    default:
        QChartView::keyPressEvent(e);
        return;
    }
    e->accept();
}

TGrafica::TGrafica(const QStringList& rutas, bool sigue, QWidget* parent)
    : QWidget(parent, Qt::Window) {
    grafica_ = new QChart;
    grafica_->setAnimationOptions(QChart::NoAnimation);
    grafica_->legend()->setAlignment(Qt::AlignBottom);
    ejeX_ = new QDateTimeAxis;
    ejeX_->setTickCount(7);
    ejeY_ = new QValueAxis;
    grafica_->addAxis(ejeX_, Qt::AlignBottom);
    grafica_->addAxis(ejeY_, Qt::AlignLeft);
    vista_ = new TVistaGrafica(grafica_, this);
    botRestablecer_ = new QPushButton(QStringLiteral("Restablecer"), this);
    letEstado_ = new QLabel(this);
    auto* barra = new QHBoxLayout;
    barra->addWidget(botRestablecer_);
    barra->addWidget(letEstado_, 1);
    auto* capas = new QVBoxLayout(this);
    capas->addLayout(barra);
    capas->addWidget(vista_, 1);
    resize(1000, 560);

    connect(botRestablecer_, &QPushButton::clicked, this, &TGrafica::Restablece);
    connect(vista_, &TVistaGrafica::PideRestablecer, this, &TGrafica::Restablece);
    // Any change of the range that is not ours is the operator's zoom or pan: from then on new
    // values no longer move the view, until "Restablecer".
    const auto movida = [this] {
        if (ajustando_) return;
        completa_ = false;
        pideVista_->start();
    };
    connect(ejeX_, &QDateTimeAxis::rangeChanged, this, movida);
    connect(ejeY_, &QValueAxis::rangeChanged, this, movida);

    // Requests go out once the event loop comes back, so a burst of zoom steps asks once.
    pideVista_ = new QTimer(this);
    pideVista_->setSingleShot(true);
    pideVista_->setInterval(0);
    connect(pideVista_, &QTimer::timeout, this, &TGrafica::PideVista);

    fuente_ = new FuenteDatos(rutas, sigue, CamposMaximos, this);
    connect(fuente_, &FuenteDatos::VistaLista, this, &TGrafica::AlLlegarVista);
    setWindowTitle(QStringLiteral("Gráfica de datos - ") +
                   QFileInfo(rutas.isEmpty() ? QString() : rutas.back()).fileName());
    AjustaEjes();
    PideVista();
    if (!sigue) EsperaVista();
}

TGrafica::~TGrafica() = default;

QLineSeries* TGrafica::Serie(const QString& campo) const {
    for (const Linea& l : lineas_)
        if (l.serie->name() == campo) return l.serie;
    return nullptr;
}

qsizetype TGrafica::Valores(const QString& campo) const {
    for (const Linea& l : lineas_)
        if (l.serie->name() == campo) return l.resumen.valores;
    return 0;
}

void TGrafica::PideVista() {
    pideVista_->stop();
    PedidoVista p;
    p.completa = completa_;
    p.x0 = static_cast<double>(ejeX_->min().toMSecsSinceEpoch());
    p.x1 = static_cast<double>(ejeX_->max().toMSecsSinceEpoch());
    p.columnas = std::max(100, static_cast<int>(grafica_->plotArea().width()));
    pedido_ = fuente_->Pide(p);
}

void TGrafica::EsperaVista() {
    if (datos_ && datos_->pedido >= pedido_) return;
    QEventLoop bucle;
    connect(fuente_, &FuenteDatos::VistaLista, &bucle, [this, &bucle] {
        if (datos_ && datos_->pedido >= pedido_) bucle.quit();
    });
    bucle.exec();
}

// The window's whole work for a view: a few points per pixel column of at most CamposMaximos
// lines, whatever the files hold.
void TGrafica::AlLlegarVista(std::shared_ptr<const VistaDatos> vista) {
    // An answer to a request since replaced only delays the one that replaced it.
    if (vista->pedido < pedido_) return;
    datos_ = std::move(vista);
    const VistaDatos& d = *datos_;
    for (const SerieVista& s : d.series) {
        if (s.campo >= static_cast<int>(lineas_.size())) CreaLinea(s);
        Linea& l = lineas_[s.campo];
        l.resumen = s.resumen;
        // A line through one value is no line at all: that value shows as a point.
        l.serie->setPointsVisible(l.resumen.valores == 1);
    }
    AjustaTitulo();
    if (completa_) AjustaEjes();
    MuestraEstado();
    AjustaFormato();
    for (const SerieVista& s : d.series) lineas_[s.campo].serie->replace(s.puntos);
}

void TGrafica::CreaLinea(const SerieVista& s) {
    auto* linea = new QLineSeries(this);
    linea->setName(s.nombre);
    grafica_->addSeries(linea);
    linea->attachAxis(ejeX_);
    linea->attachAxis(ejeY_);
    lineas_.push_back({s.campo, linea, s.resumen});
    // The legend's entry shows and hides its line; a hidden line's entry stays, faded.
    for (QLegendMarker* marca : grafica_->legend()->markers(linea)) {
        connect(marca, &QLegendMarker::clicked, this, [this, marca, linea] {
            linea->setVisible(!linea->isVisible());
            marca->setVisible(true);
            QColor color = marca->labelBrush().color();
            color.setAlphaF(linea->isVisible() ? 1.0 : 0.4);
            marca->setLabelBrush(color);
            QBrush relleno = marca->brush();
            QColor colorRelleno = relleno.color();
            colorRelleno.setAlphaF(linea->isVisible() ? 1.0 : 0.4);
            relleno.setColor(colorRelleno);
            marca->setBrush(relleno);
            if (completa_) AjustaEjes();
            MuestraEstado();
        });
    }
}

void TGrafica::AjustaTitulo() {
    QStringList nombres;
    for (const QString& r : datos_->rutas) nombres << QFileInfo(r).fileName();
    setWindowTitle(QStringLiteral("Gráfica de datos - ") + nombres.join(QStringLiteral(", ")));
}

void TGrafica::Restablece() {
    completa_ = true;
    AjustaEjes();
    PideVista();
}

namespace {
// v moved by d, held to the doubles: a margin never makes a bound infinite.
double Desplaza(double v, double d) {
    return std::clamp(v + d, std::numeric_limits<double>::lowest(),
                      std::numeric_limits<double>::max());
}
} // namespace

void TGrafica::AjustaEjes() {
    double x0 = std::numeric_limits<double>::max(), x1 = std::numeric_limits<double>::lowest();
    double y0 = x0, y1 = x1;
    for (const Linea& l : lineas_) {
        if (l.resumen.valores == 0) continue;
        x0 = std::min(x0, l.resumen.primero);
        x1 = std::max(x1, l.resumen.ultimo);
        if (!l.serie->isVisible()) continue;
        y0 = std::min(y0, l.resumen.menor);
        y1 = std::max(y1, l.resumen.mayor);
    }
    if (x0 > x1) { // nothing yet: the last hour
        x1 = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
        x0 = x1 - 3600e3;
    } else if (x0 == x1) {
        x0 -= 30e3;
        x1 += 30e3;
    }
    errorEjes_.clear();
    if (y0 > y1) {
        y0 = 0;
        y1 = 1;
    } else {
        // A twentieth of the range either side of several values (taken bound by bound where
        // the range itself overflows); one unit either side of a single value, or a twentieth
        // of it when a unit is lost in it.
        const double ancho = y1 - y0;
        const double margen = y0 == y1               ? (y0 + 1 != y0 ? 1 : std::abs(y0) * 0.05)
                              : std::isfinite(ancho) ? ancho * 0.05
                                                     : y1 * 0.05 - y0 * 0.05;
        const double inferior = Desplaza(y0, -margen), superior = Desplaza(y1, margen);
        // The axis places its ticks at multiples of the range's width, which a double must hold.
        if (!std::isfinite((superior - inferior) * (ejeY_->tickCount() - 1))) {
            errorEjes_ = QStringLiteral("no se puede dibujar: los valores van de %1 a %2, una "
                                        "escala demasiado grande")
                             .arg(y0)
                             .arg(y1);
            return;
        }
        y0 = inferior;
        y1 = superior;
    }
    // Beyond a billion millions a value's digits would fill the axis: they show as powers of ten.
    ejeY_->setLabelFormat(std::max(std::abs(y0), std::abs(y1)) < 1e15 ? QString()
                                                                      : QStringLiteral("%.6g"));
    ajustando_ = true;
    ejeX_->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(x0))),
                    QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::ceil(x1))));
    ejeY_->setRange(y0, y1);
    ajustando_ = false;
    AjustaFormato();
}

// The time axis shows the day only when the view spans more than one.
void TGrafica::AjustaFormato() {
    const qint64 ancho = ejeX_->min().msecsTo(ejeX_->max());
    ejeX_->setFormat(ancho > 86400000 ? QStringLiteral("dd/MM HH:mm") : QStringLiteral("HH:mm:ss"));
}

// What went wrong, or else how many records were read and how many were skipped, and how many
// fields are not shown.
void TGrafica::MuestraEstado() {
    error_ = datos_ && !datos_->error.isEmpty() ? datos_->error : errorEjes_;
    if (!error_.isEmpty()) {
        letEstado_->setText(error_);
        return;
    }
    QString texto = QStringLiteral("registros con números: %1, omitidos: %2")
                        .arg(Registros())
                        .arg(datos_ ? datos_->omitidos : 0);
    if (datos_ && datos_->noMostrados > 0)
        texto += QStringLiteral(", campos no mostrados: %1").arg(datos_->noMostrados);
    letEstado_->setText(texto);
}

void TGrafica::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    pideVista_->start();
}

bool TGrafica::DibujaArchivo(const QString& ruta, QSize tamano) {
    if (!error_.isEmpty()) return false;
    // The chart laid out at the asked size, away from the window, and drawn from its scene.
    AjustaFormato();
    grafica_->resize(tamano);
    grafica_->layout()->activate();
    PideVista();
    EsperaVista();
    const QRectF origen(grafica_->pos(), QSizeF(tamano));
    const QRectF destino(QPointF(0, 0), QSizeF(tamano));
    if (ruta.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
        QSvgGenerator svg;
        svg.setFileName(ruta);
        svg.setSize(tamano);
        svg.setViewBox(QRect(QPoint(0, 0), tamano));
        svg.setTitle(windowTitle());
        QPainter p;
        if (!p.begin(&svg)) {
            error_ = QStringLiteral("no se puede escribir ") + ruta;
            return false;
        }
        vista_->scene()->render(&p, destino, origen);
        return p.end();
    }
    QImage imagen(tamano, QImage::Format_RGB32);
    imagen.fill(Qt::white);
    {
        QPainter p(&imagen);
        p.setRenderHint(QPainter::Antialiasing);
        vista_->scene()->render(&p, destino, origen);
    }
    if (!imagen.save(ruta, "PNG")) {
        error_ = QStringLiteral("no se puede escribir ") + ruta;
        return false;
    }
    return true;
}

TGrafica* AbreGraficaDelDia(QWidget* padre) {
    auto* g = new TGrafica(ArchivosDelDia({}), true, padre);
    g->setAttribute(Qt::WA_DeleteOnClose);
    g->show();
    return g;
}
