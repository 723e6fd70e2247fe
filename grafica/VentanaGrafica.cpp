#include "grafica/VentanaGrafica.h"

#include "datos/Diezmado.h"
#include "util/Formato.h"
#include "util/NombreDia.h"

#include <QBoxLayout>
#include <QDir>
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
    : QWidget(parent, Qt::Window), rutas_(rutas) {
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
        if (!ajustando_) completa_ = false;
        PideRedibujo();
    };
    connect(ejeX_, &QDateTimeAxis::rangeChanged, this, movida);
    connect(ejeY_, &QValueAxis::rangeChanged, this, movida);

    redibujo_ = new QTimer(this);
    redibujo_->setSingleShot(true);
    redibujo_->setInterval(0);
    connect(redibujo_, &QTimer::timeout, this, &TGrafica::Redibuja);

    for (qsizetype i = 0; i < rutas_.size(); ++i) {
        archivos_.push_back(std::make_unique<ArchivoDatos>(rutas_[i]));
        ArchivoDatos& a = *archivos_.back();
        const bool ultimo = sigue && i + 1 == rutas_.size();
        if (a.Fecha() == 0)
            error_ = QStringLiteral("el nombre de %1 no lleva la fecha (SAL_AAAAMMDD.Txt)")
                         .arg(a.Ruta());
        else if (!ultimo && !a.Existe())
            error_ = QStringLiteral("no se puede leer %1: no existe").arg(a.Ruta());
        else if (!a.LeeNuevo(
                     lector_, [this](auto& m, auto v) { Agrega(m, v); }, !ultimo))
            error_ = QStringLiteral("no se puede leer ") + a.Ruta() + ": " + a.Error();
        if (!error_.isEmpty()) break;
    }
    // Following the day's file: at midnight the recorder moves on to the next one, and so do we.
    if (!archivos_.empty() && QFileInfo(archivos_.back()->Ruta()).fileName() ==
                                  QString::fromStdString(NombreArchivoDia(FechaEntera())))
        diaSeguido_ = FechaEntera();
    MuestraEstado(error_);
    CreaLineas();
    AjustaTitulo();
    Restablece();
    nuevos_ = false;

    TimerSigue = new QTimer(this);
    TimerSigue->setInterval(PeriodoSigue);
    connect(TimerSigue, &QTimer::timeout, this, &TGrafica::TimerSigueTimer);
    if (sigue && error_.isEmpty()) TimerSigue->start();
}

TGrafica::~TGrafica() = default;

QLineSeries* TGrafica::Serie(const QString& campo) const {
    for (const Campo& c : campos_)
        if (c.linea && c.linea->name() == campo) return c.linea;
    return nullptr;
}

qsizetype TGrafica::Valores(const QString& campo) const {
    for (const Campo& c : campos_)
        if (c.linea && c.linea->name() == campo) return static_cast<qsizetype>(c.x.size());
    return 0;
}

void TGrafica::Agrega(const MomentoRegistro& m, std::span<const ValorCampo> valores) {
    const double x = static_cast<double>(m.ms);
    for (const ValorCampo& v : valores) {
        if (v.campo >= static_cast<int>(campos_.size())) campos_.resize(v.campo + 1);
        Campo& c = campos_[v.campo];
        if (c.x.empty()) c.menor = c.mayor = v.valor;
        c.menor = std::min(c.menor, v.valor);
        c.mayor = std::max(c.mayor, v.valor);
        c.x.push_back(x);
        c.y.push_back(v.valor);
    }
    nuevos_ = true;
}

void TGrafica::CreaLineas() {
    for (size_t i = 0; i < campos_.size(); ++i) {
        Campo& c = campos_[i];
        if (c.linea) continue;
        c.linea = new QLineSeries(this);
        c.linea->setName(lector_.NombreCampo(static_cast<int>(i)));
        grafica_->addSeries(c.linea);
        c.linea->attachAxis(ejeX_);
        c.linea->attachAxis(ejeY_);
        // The legend's entry shows and hides its line; a hidden line's entry stays, faded.
        for (QLegendMarker* marca : grafica_->legend()->markers(c.linea)) {
            connect(marca, &QLegendMarker::clicked, this, [this, marca, linea = c.linea] {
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
            });
        }
    }
}

void TGrafica::AjustaTitulo() {
    QStringList nombres;
    for (const auto& a : archivos_) nombres << QFileInfo(a->Ruta()).fileName();
    setWindowTitle(QStringLiteral("Gráfica de datos - ") + nombres.join(QStringLiteral(", ")));
}

void TGrafica::Restablece() {
    completa_ = true;
    AjustaEjes();
    PideRedibujo();
}

void TGrafica::AjustaEjes() {
    double x0 = std::numeric_limits<double>::max(), x1 = std::numeric_limits<double>::lowest();
    double y0 = x0, y1 = x1;
    for (const Campo& c : campos_) {
        if (c.x.empty()) continue;
        x0 = std::min(x0, c.x.front());
        x1 = std::max(x1, c.x.back());
        if (c.linea && !c.linea->isVisible()) continue;
        y0 = std::min(y0, c.menor);
        y1 = std::max(y1, c.mayor);
    }
    if (x0 > x1) { // nothing yet: the last hour
        x1 = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
        x0 = x1 - 3600e3;
    } else if (x0 == x1) {
        x0 -= 30e3;
        x1 += 30e3;
    }
    if (y0 > y1) {
        y0 = 0;
        y1 = 1;
    } else if (y0 == y1) {
        y0 -= 1;
        y1 += 1;
    } else {
        const double margen = (y1 - y0) * 0.05;
        y0 -= margen;
        y1 += margen;
    }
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

void TGrafica::PideRedibujo() { redibujo_->start(); }

// Each line gets a few points per pixel column of what is in view: drawing stays as fast on a
// day of millions of records as on a minute of them.
void TGrafica::Redibuja() {
    const double x0 = static_cast<double>(ejeX_->min().toMSecsSinceEpoch());
    const double x1 = static_cast<double>(ejeX_->max().toMSecsSinceEpoch());
    AjustaFormato();
    const int columnas = std::max(100, static_cast<int>(grafica_->plotArea().width()));
    QList<QPointF> puntos;
    for (Campo& c : campos_) {
        if (!c.linea) continue;
        Diezma(c.x, c.y, x0, x1, columnas, puntos);
        c.linea->replace(puntos);
    }
}

void TGrafica::TimerSigueTimer() {
    if (archivos_.empty()) return;
    const auto destino = [this](auto& m, auto v) { Agrega(m, v); };
    const int hoy = FechaEntera();
    if (diaSeguido_ != 0 && hoy != diaSeguido_) {
        // Midnight: what is left of the old day, then the new day's file beside it.
        archivos_.back()->LeeNuevo(lector_, destino, true);
        const QString nueva = QFileInfo(archivos_.back()->Ruta())
                                  .dir()
                                  .filePath(QString::fromStdString(NombreArchivoDia(hoy)));
        archivos_.push_back(std::make_unique<ArchivoDatos>(nueva));
        rutas_ << nueva;
        diaSeguido_ = hoy;
        AjustaTitulo();
    }
    ArchivoDatos& a = *archivos_.back();
    const bool leido = a.LeeNuevo(lector_, destino);
    MuestraEstado(leido ? QString()
                        : QStringLiteral("no se puede leer ") + a.Ruta() + ": " + a.Error());
    if (!nuevos_) return;
    nuevos_ = false;
    CreaLineas();
    if (completa_) AjustaEjes();
    PideRedibujo();
}

// What went wrong, or else how many records were read and how many were skipped.
void TGrafica::MuestraEstado(const QString& error) {
    letEstado_->setText(!error.isEmpty() ? error
                                         : QStringLiteral("registros con números: %1, omitidos: %2")
                                               .arg(lector_.Registros())
                                               .arg(lector_.Omitidos()));
}

void TGrafica::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    PideRedibujo();
}

bool TGrafica::DibujaArchivo(const QString& ruta, QSize tamano) {
    // The chart laid out at the asked size, away from the window, and drawn from its scene.
    AjustaFormato();
    grafica_->resize(tamano);
    grafica_->layout()->activate();
    Redibuja();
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
