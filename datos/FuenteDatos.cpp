// SPDX-License-Identifier: GPL-3.0-or-later
#include "datos/FuenteDatos.h"

#include "datos/Filtro.h"
#include "datos/OrigenArchivos.h"

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <limits>

// The worker: everything it owns lives in its thread. It answers the latest request at once,
// and again whenever the origin brings new records: while the first reading goes on, at most
// every PausaLectura ms, and at most a fifth of the time, so drawing what has been read does
// not slow the reading.
class TrabajadorDatos : public QObject, public ReceptorLotes {
    Q_OBJECT
  public:
    static constexpr int PausaLectura = 500;

    TrabajadorDatos(std::unique_ptr<OrigenDatos> origen, int camposMaximos,
                    const FiltroDatos& filtro, const std::atomic<bool>* parada)
        : origen_(std::move(origen)), camposMaximos_(camposMaximos), filtro_(filtro),
          lector_(filtro), almacen_(camposMaximos), parada_(parada) {
        // A QObject with a parent cannot be moved to another thread, and the unique_ptr must be
        // its only owner.
        origen_->setParent(nullptr);
    }
    OrigenDatos* Origen() const { return origen_.get(); }

    // The first thing the thread does.
    void Inicia();
    void Pide(const PedidoVista& pedido, quint64 numero);
    void PideLectura(double x, const std::vector<int>& campos, quint64 numero);

    void Recibe(const LoteRegistros& lote) override;
    void Cambia() override { PlanificaPublicacion(true); }

  signals:
    void VistaLista(std::shared_ptr<const VistaDatos> vista);
    void LecturaLista(std::shared_ptr<const LecturaDatos> lectura);

  private:
    void PlanificaPublicacion(bool yaMismo);
    void Publica();
    // Relaxed order is enough: the flag only says stop, and no other data is handed over through
    // it.
    bool Parado() const { return parada_->load(std::memory_order_relaxed); }

    std::unique_ptr<OrigenDatos> origen_;
    int camposMaximos_;
    FiltroDatos filtro_;
    LectorDatos lector_;
    AlmacenDatos almacen_;
    const std::atomic<bool>* parada_;
    // Kept after it is answered, so that new records can be answered for the same view; empty
    // until the first Pide, and nothing is published before that.
    std::optional<PedidoVista> pedido_;
    quint64 numeroPedido_ = 0;
    QTimer* publicador_ = nullptr;
    QElapsedTimer desdePublicacion_;
    qint64 costePublicacion_ = 0; // ms the last answer took
    long long registrosPublicados_ = 0;
};

// Runs in the worker's thread, so the timer belongs to it. The timer is ready before the origin
// starts, because PlanificaPublicacion drops whatever comes while publicador_ is null.
void TrabajadorDatos::Inicia() {
    publicador_ = new QTimer(this);
    publicador_->setSingleShot(true);
    connect(publicador_, &QTimer::timeout, this, &TrabajadorDatos::Publica);
    origen_->Inicia(*this);
}

void TrabajadorDatos::Recibe(const LoteRegistros& lote) {
    // The cut goes in before the batch's own records, so it falls between what is already kept and
    // what follows.
    if (lote.corte) almacen_.Corta();
    lector_.Incorpora(lote, [this](const MomentoRegistro& m, std::span<const ValorCampo> v) {
        almacen_.Agrega(m.ms, v);
    });
    // A batch with nothing but skipped lines still changes the counts the window shows, so it too
    // calls for an answer.
    if (!lote.registros.empty() || lote.omitidos > 0 || lote.comas > 0 || lote.fueraDeRango > 0)
        PlanificaPublicacion(false);
}

void TrabajadorDatos::Pide(const PedidoVista& pedido, quint64 numero) {
    pedido_ = pedido;
    numeroPedido_ = numero;
    PlanificaPublicacion(true);
}

// Requests that come faster than they are answered are answered once, the latest.
void TrabajadorDatos::PlanificaPublicacion(bool yaMismo) {
    if (!pedido_ || !publicador_) return;
    int espera = 0;
    // The first records read are shown at once; then what follows, at the reading's pace.
    if (!yaMismo && origen_->Leido() < 1 && desdePublicacion_.isValid() && registrosPublicados_ > 0)
        espera = std::max<int>(0, std::max<int>(PausaLectura, 5 * costePublicacion_) -
                                      static_cast<int>(desdePublicacion_.elapsed()));
    // An answer already due as early or earlier is kept; a later one is brought forward, so a
    // request from the window does not sit out the reading's pause.
    if (publicador_->isActive() && publicador_->remainingTime() <= espera) return;
    publicador_->start(espera);
}

void TrabajadorDatos::Publica() {
    if (Parado() || !pedido_) return;
    // The clock starts before the work, so it gives both this answer's cost and the time since it
    // for the next wait.
    desdePublicacion_.start();
    const PedidoVista& p = *pedido_;
    auto vista = std::make_shared<VistaDatos>();
    vista->pedido = numeroPedido_;
    vista->registros = lector_.Registros();
    vista->omitidos = lector_.Omitidos();
    vista->motivos = lector_.OmitidosPorMotivo().Motivos();
    const int campos = static_cast<int>(lector_.Campos().size());
    vista->noMostrados = std::max(0, campos - camposMaximos_);
    vista->rutas = origen_->Rutas();
    vista->error = origen_->Error();
    vista->estado = origen_->Estado();
    vista->descartados = origen_->Descartados();
    vista->motivosDescarte = origen_->MotivosDescarte();
    vista->leido = origen_->Leido();
    vista->completa = vista->leido >= 1;
    // During the first reading a name listed here may simply not have been met yet; the list can
    // shrink from one answer to the next.
    for (const std::string& c : filtro_.campos)
        if (!lector_.Conocido(c)) vista->desconocidos << TextoBytes(c);
    // Starting from inverted extremes lets the first value set both ends, and leaves inicio > fin
    // when no field has values.
    double inicio = std::numeric_limits<double>::max();
    double fin = std::numeric_limits<double>::lowest();
    for (int c = 0; c < almacen_.Campos(); ++c) {
        const ResumenCampo& r = almacen_.Resumen(c);
        if (r.valores == 0) continue;
        inicio = std::min(inicio, r.primero);
        fin = std::max(fin, r.ultimo);
    }
    vista->inicio = inicio;
    vista->fin = fin;
    double x0 = p.x0, x1 = p.x1;
    if (p.modo == PedidoVista::Modo::Todo) {
        x0 = inicio;
        x1 = fin;
    } else if (p.modo == PedidoVista::Modo::Final) {
        // Without data the request's own x1 serves as the end, so the range stays a real one and
        // absences can still be matched to it. With data ending at 1000000 and ancho 60000, the
        // range is [940000, 1000000].
        x1 = inicio <= fin ? fin : p.x1;
        x0 = x1 - p.ancho;
    }
    vista->x0 = x0;
    vista->x1 = x1;
    // An absence counts if it only touches the range: [50, 100] belongs to the view [100, 200]. An
    // inverted range takes none.
    for (const AusenciaDatos& a : origen_->Ausencias())
        if (x0 <= x1 && a.hasta >= x0 && a.desde <= x1) vista->ausencias.push_back(a);
    // One flag for each field shown, all raised when the request names none. With 12 fields and a
    // maximum of 8 there are 8 flags, and a request for field 9 is ignored below.
    std::vector<bool> pedidos(std::min(campos, camposMaximos_), p.campos.empty());
    for (int c : p.campos)
        if (c >= 0 && c < static_cast<int>(pedidos.size())) pedidos[c] = true;
    vista->series.reserve(pedidos.size());
    for (int c = 0; c < static_cast<int>(pedidos.size()); ++c) {
        if (Parado()) return; // the window is going: its answer is not waited for
        SerieVista s{c, lector_.NombreCampo(c), lector_.UnidadCampo(c), {}, {}, {}};
        // The reader numbers the filter's names before any value arrives, so its numbers may run
        // past the store's; such a field goes out with its name and no values.
        if (c < almacen_.Campos()) {
            s.resumen = almacen_.Resumen(c);
            if (x0 <= x1) {
                s.estadistica = almacen_.Estadistica(c, x0, x1);
                // Only the line depends on being asked for; the summary and the statistics go out
                // for every field shown.
                if (pedidos[c]) almacen_.Diezma(c, x0, x1, p.columnas, s.tramos);
            }
        }
        vista->series.push_back(std::move(s));
    }
    costePublicacion_ = desdePublicacion_.elapsed();
    registrosPublicados_ = vista->registros;
    emit VistaLista(std::move(vista));
}

// Answered directly, without the timer, so each request gets its own answer. The values keep the
// order of `campos`, and a number the store does not have gets an entry without a value.
void TrabajadorDatos::PideLectura(double x, const std::vector<int>& campos, quint64 numero) {
    auto lectura = std::make_shared<LecturaDatos>();
    lectura->pedido = numero;
    lectura->x = x;
    for (int c : campos) {
        std::optional<PuntoCampo> punto;
        if (c >= 0 && c < almacen_.Campos()) punto = almacen_.Cercano(c, x);
        // With x = 1000 and values at 990 and 1004, the moment becomes 1004; on a tie the earlier
        // field in the list keeps it.
        if (punto &&
            (!lectura->momento || std::abs(punto->ms - x) < std::abs(*lectura->momento - x)))
            lectura->momento = punto->ms;
        lectura->valores.emplace_back(c, punto);
    }
    emit LecturaLista(std::move(lectura));
}

FuenteDatos::FuenteDatos(const QStringList& rutas, bool sigue, int camposMaximos,
                         const FiltroDatos& filtro, QObject* parent)
    : QObject(parent) {
    // Made here, not in a delegating constructor's list: the stop flag it is given is this
    // object's, whose construction has begun only once the body runs.
    Arranca(std::make_unique<OrigenArchivos>(rutas, sigue, filtro, &parada_), camposMaximos,
            filtro);
}

FuenteDatos::FuenteDatos(std::unique_ptr<OrigenDatos> origen, int camposMaximos,
                         const FiltroDatos& filtro, QObject* parent)
    : QObject(parent) {
    Arranca(std::move(origen), camposMaximos, filtro);
}

void FuenteDatos::Arranca(std::unique_ptr<OrigenDatos> origen, int camposMaximos,
                          const FiltroDatos& filtro) {
    // Taken before the move empties `origen`. The origin is not the worker's child, so moving the
    // worker would leave it behind; it is moved by itself below.
    OrigenDatos* o = origen.get();
    trabajador_ = new TrabajadorDatos(std::move(origen), camposMaximos, filtro, &parada_);
    trabajador_->moveToThread(&hilo_);
    o->moveToThread(&hilo_);
    connect(&hilo_, &QThread::started, trabajador_, &TrabajadorDatos::Inicia);
    // The worker is deleted in its own thread as that ends, and its origin goes with it.
    connect(&hilo_, &QThread::finished, trabajador_, &QObject::deleteLater);
    // Sender and receiver live in different threads, so these signals are queued and the window's
    // slots run in this object's thread.
    connect(trabajador_, &TrabajadorDatos::VistaLista, this, &FuenteDatos::VistaLista);
    connect(trabajador_, &TrabajadorDatos::LecturaLista, this, &FuenteDatos::LecturaLista);
    hilo_.setObjectName(QStringLiteral("datos"));
    // Started last: the connection to Inicia has to exist when the thread announces that it has
    // started.
    hilo_.start(QThread::LowPriority);
}

FuenteDatos::~FuenteDatos() {
    // The flag goes up first because quit() takes effect only once the worker returns to its event
    // loop. The wait is needed because the worker reads parada_, which dies with this object.
    parada_ = true;
    hilo_.quit();
    hilo_.wait();
}

quint64 FuenteDatos::Pide(const PedidoVista& pedido) {
    const quint64 numero = ++pedidos_;
    // The request is copied into the call, which runs later in the worker's thread, when the
    // caller's may be gone.
    QMetaObject::invokeMethod(
        trabajador_, [t = trabajador_, pedido, numero] { t->Pide(pedido, numero); },
        Qt::QueuedConnection);
    return numero;
}

quint64 FuenteDatos::PideLectura(double x, const std::vector<int>& campos) {
    // Counted apart from the views: number 3 can be both a view and a reading, so answers are
    // matched within their own signal.
    const quint64 numero = ++lecturas_;
    QMetaObject::invokeMethod(
        trabajador_, [t = trabajador_, x, campos, numero] { t->PideLectura(x, campos, numero); },
        Qt::QueuedConnection);
    return numero;
}

#include "FuenteDatos.moc"
