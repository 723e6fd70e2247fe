#include "datos/FuenteDatos.h"

#include "util/Formato.h"
#include "util/NombreDia.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <optional>

// The worker: everything it owns lives in its thread. It answers the latest request once the
// files are read, and again whenever the followed file brings new records.
class TrabajadorDatos : public QObject {
    Q_OBJECT
  public:
    TrabajadorDatos(const QStringList& rutas, bool sigue, int camposMaximos,
                    const std::atomic<bool>* parada)
        : rutas_(rutas), sigue_(sigue), camposMaximos_(camposMaximos), almacen_(camposMaximos),
          parada_(parada) {}

    // Reads the files (the first thing the thread does).
    void Inicia();
    void Pide(const PedidoVista& pedido, quint64 numero);

  signals:
    void VistaLista(std::shared_ptr<const VistaDatos> vista);

  private:
    void Sigue();
    bool Lee(ArchivoDatos& a, bool hastaElFinal);
    void PlanificaPublicacion();
    void Publica();
    bool Parado() const { return parada_->load(std::memory_order_relaxed); }

    QStringList rutas_;
    bool sigue_;
    int camposMaximos_;
    std::vector<std::unique_ptr<ArchivoDatos>> archivos_;
    LectorDatos lector_;
    AlmacenDatos almacen_;
    const std::atomic<bool>* parada_;
    int diaSeguido_ = 0; // the day's date while the followed file is the day's file
    bool leidos_ = false;
    bool nuevos_ = false;
    QString error_;
    std::optional<PedidoVista> pedido_;
    quint64 numeroPedido_ = 0;
    bool publicacionPlanificada_ = false;
    QTimer* sigueTimer_ = nullptr;
};

bool TrabajadorDatos::Lee(ArchivoDatos& a, bool hastaElFinal) {
    a.FijaParada(parada_);
    const bool leido = a.LeeNuevo(
        lector_,
        [this](const MomentoRegistro& m, std::span<const ValorCampo> v) {
            almacen_.Agrega(m, v);
            nuevos_ = true;
        },
        hastaElFinal);
    if (!leido) error_ = QStringLiteral("no se puede leer ") + a.Error();
    return leido;
}

void TrabajadorDatos::Inicia() {
    for (qsizetype i = 0; i < rutas_.size() && !Parado(); ++i) {
        archivos_.push_back(std::make_unique<ArchivoDatos>(rutas_[i]));
        ArchivoDatos& a = *archivos_.back();
        const bool ultimo = sigue_ && i + 1 == rutas_.size();
        if (a.Fecha() == 0)
            error_ = QStringLiteral("el nombre de %1 no lleva la fecha (SAL_AAAAMMDD.Txt)")
                         .arg(a.Ruta());
        else if (!ultimo && !a.Existe())
            error_ = QStringLiteral("no se puede leer %1: no existe").arg(a.Ruta());
        else
            Lee(a, !ultimo);
        if (!error_.isEmpty()) break;
    }
    if (Parado()) return;
    // Following the day's file: at midnight the recorder moves on to the next one, and so do we.
    if (!archivos_.empty() && QFileInfo(archivos_.back()->Ruta()).fileName() ==
                                  QString::fromStdString(NombreArchivoDia(FechaEntera())))
        diaSeguido_ = FechaEntera();
    leidos_ = true;
    nuevos_ = false;
    if (sigue_ && error_.isEmpty()) {
        sigueTimer_ = new QTimer(this);
        sigueTimer_->setInterval(FuenteDatos::PeriodoSigue);
        connect(sigueTimer_, &QTimer::timeout, this, &TrabajadorDatos::Sigue);
        sigueTimer_->start();
    }
    if (pedido_) PlanificaPublicacion();
}

void TrabajadorDatos::Pide(const PedidoVista& pedido, quint64 numero) {
    pedido_ = pedido;
    numeroPedido_ = numero;
    if (leidos_) PlanificaPublicacion();
}

void TrabajadorDatos::Sigue() {
    if (archivos_.empty()) return;
    const QString errorAntes = error_;
    const qsizetype archivosAntes = rutas_.size();
    const int hoy = FechaEntera();
    if (diaSeguido_ != 0 && hoy != diaSeguido_) {
        // Midnight: what is left of the old day, then the new day's file beside it.
        Lee(*archivos_.back(), true);
        const QString nueva = QFileInfo(archivos_.back()->Ruta())
                                  .dir()
                                  .filePath(QString::fromStdString(NombreArchivoDia(hoy)));
        archivos_.push_back(std::make_unique<ArchivoDatos>(nueva));
        rutas_ << nueva;
        diaSeguido_ = hoy;
    }
    error_.clear();
    Lee(*archivos_.back(), false);
    if (nuevos_ || error_ != errorAntes || rutas_.size() != archivosAntes) PlanificaPublicacion();
    nuevos_ = false;
}

// Requests that come faster than they are answered are answered once, the latest.
void TrabajadorDatos::PlanificaPublicacion() {
    if (publicacionPlanificada_ || !pedido_) return;
    publicacionPlanificada_ = true;
    QMetaObject::invokeMethod(this, &TrabajadorDatos::Publica, Qt::QueuedConnection);
}

void TrabajadorDatos::Publica() {
    publicacionPlanificada_ = false;
    if (Parado()) return;
    const PedidoVista& p = *pedido_;
    auto vista = std::make_shared<VistaDatos>();
    vista->pedido = numeroPedido_;
    vista->registros = lector_.Registros();
    vista->omitidos = lector_.Omitidos();
    vista->noMostrados = std::max(0, static_cast<int>(lector_.Campos().size()) - camposMaximos_);
    vista->rutas = rutas_;
    vista->error = error_;
    double x0 = p.x0, x1 = p.x1;
    if (p.completa) {
        x0 = std::numeric_limits<double>::max();
        x1 = std::numeric_limits<double>::lowest();
        for (int c = 0; c < almacen_.Campos(); ++c) {
            x0 = std::min(x0, almacen_.Resumen(c).primero);
            x1 = std::max(x1, almacen_.Resumen(c).ultimo);
        }
    }
    vista->x0 = x0;
    vista->x1 = x1;
    std::vector<bool> pedidos(almacen_.Campos(), p.campos.empty());
    for (int c : p.campos)
        if (c >= 0 && c < almacen_.Campos()) pedidos[c] = true;
    vista->series.reserve(almacen_.Campos());
    for (int c = 0; c < almacen_.Campos(); ++c) {
        if (Parado()) return; // the window is going: its answer is not waited for
        SerieVista s{c, lector_.NombreCampo(c), almacen_.Resumen(c), {}};
        if (pedidos[c] && x0 <= x1) almacen_.Diezma(c, x0, x1, p.columnas, s.puntos);
        vista->series.push_back(std::move(s));
    }
    emit VistaLista(std::move(vista));
}

FuenteDatos::FuenteDatos(const QStringList& rutas, bool sigue, int camposMaximos, QObject* parent)
    : QObject(parent), trabajador_(new TrabajadorDatos(rutas, sigue, camposMaximos, &parada_)) {
    trabajador_->moveToThread(&hilo_);
    connect(&hilo_, &QThread::started, trabajador_, &TrabajadorDatos::Inicia);
    connect(&hilo_, &QThread::finished, trabajador_, &QObject::deleteLater);
    connect(trabajador_, &TrabajadorDatos::VistaLista, this, &FuenteDatos::VistaLista);
    hilo_.setObjectName(QStringLiteral("datos"));
    hilo_.start(QThread::LowPriority);
}

FuenteDatos::~FuenteDatos() {
    parada_ = true;
    hilo_.quit();
    hilo_.wait();
}

quint64 FuenteDatos::Pide(const PedidoVista& pedido) {
    const quint64 numero = ++pedidos_;
    QMetaObject::invokeMethod(
        trabajador_, [t = trabajador_, pedido, numero] { t->Pide(pedido, numero); },
        Qt::QueuedConnection);
    return numero;
}

#include "FuenteDatos.moc"
