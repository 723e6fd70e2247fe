// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/PublicadorMqtt.h"

#include "dias/NombreDia.h"
#include "mqtt/ClienteMqtt.h"
#include "mqtt/PosicionMqtt.h"
#include "util/Formato.h"
#include "util/TextoError.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
ClienteMqtt::Datos DatosCliente(const AjustesMqtt& a, const Secreto& clave, const std::string& host,
                                const std::string& nombre, const std::string& temaEstado) {
    ClienteMqtt::Datos d = DatosConexionMqtt(a, clave, "serialkivo-" + host + "-" + nombre);
    d.temaTestamento = temaEstado;
    d.testamento = CargaEstado(false);
    return d;
}
} // namespace

PublicadorMqtt::PublicadorMqtt(AjustesMqtt ajustes, Secreto clave, Origen origen, QObject* parent)
    : QObject(parent), ajustes_(std::move(ajustes)), clave_(std::move(clave)),
      origen_(std::move(origen)), cola_(origen_.carpeta), cuenta_(origen_.carpeta), paso_(this),
      guarda_(this) {
    FijaTemas();
    carga_.FijaCarpeta(origen_.carpeta);
    paso_.setSingleShot(true);
    connect(&paso_, &QTimer::timeout, this, &PublicadorMqtt::Paso);
    guarda_.setSingleShot(true);
    connect(&guarda_, &QTimer::timeout, this, &PublicadorMqtt::GuardaPosicion);
}

PublicadorMqtt::~PublicadorMqtt() {
    if (cliente_ && cliente_->EstaConectado()) PublicaDia(cola_.Fecha(), nullptr);
    if (!(acusado_ == guardado_)) GuardaPosicion();
    cliente_.reset();
}

void PublicadorMqtt::FijaTemas() {
    temaRegistro_ = TemaMqtt(ajustes_.prefijo, origen_.host, origen_.nombre, "registro");
    temaEstado_ = TemaMqtt(ajustes_.prefijo, origen_.host, origen_.nombre, "estado");
    temaDia_ = TemaMqtt(ajustes_.prefijo, origen_.host, origen_.nombre, "dia");
}

void PublicadorMqtt::Inicia() {
    QString aviso;
    acusado_ = guardado_ = InicioPublicacion(origen_.carpeta, FechaEntera(), aviso);
    if (!aviso.isEmpty()) emit Aviso(aviso, false);
    cola_.Situa(acusado_);
    desdeGuardado_.start();
    desdePaso_.start();
    reloj_.start();
    // Made here, on the thread the publisher works on, with its socket and timers.
    cliente_ = std::make_unique<ClienteMqtt>(
        DatosCliente(ajustes_, clave_, origen_.host, origen_.nombre, temaEstado_));
    connect(cliente_.get(), &ClienteMqtt::Conectado, this, &PublicadorMqtt::AlConectar);
    connect(cliente_.get(), &ClienteMqtt::Perdido, this, &PublicadorMqtt::AlPerder);
    connect(cliente_.get(), &ClienteMqtt::Acuse, this, &PublicadorMqtt::AlAcusar);
    cliente_->Conecta();
}

void PublicadorMqtt::AlConectar() {
    emit Aviso(QStringLiteral(" MQTT conectado a ") + ajustes_.servidor.Url(), true);
    sinConexionDicha_ = false;
    PublicaEstado();
    // What was in flight went with the old connection: from the last acknowledged record on.
    enVuelo_.clear();
    bytesEnVuelo_ = 0;
    registroAbierto_ = false;
    alDia_ = false;
    cola_.Situa(acusado_);
    ProgramaPaso();
}

void PublicadorMqtt::AlPerder(const QString& motivo) {
    enVuelo_.clear();
    bytesEnVuelo_ = 0;
    paso_.stop();
    if (std::exchange(sinConexionDicha_, true)) return; // once per outage, not per attempt
    emit Aviso(QStringLiteral(" MQTT sin conexión (%1); se reintenta").arg(motivo), true);
}

void PublicadorMqtt::AlAcusar(int mid) {
    bool hallado = false;
    for (EnVuelo& e : enVuelo_)
        if (e.mid == mid && !e.acusado) {
            e.acusado = hallado = true;
            break;
        }
    if (!hallado) return; // the state's messages, or one of a connection gone
    AvanzaAcusados();
    // A full window goes on once half of it is acknowledged: steps of many records, not one a
    // step.
    if (!alDia_ && !paso_.isActive() && enVuelo_.size() <= size_t(EnVueloMaximo / 2) &&
        bytesEnVuelo_ <= BytesEnVueloMaximo / 2)
        ProgramaPaso();
}

// The position moves over the records acknowledged in order, and is written down within a
// second.
void PublicadorMqtt::AvanzaAcusados() {
    while (!enVuelo_.empty() && enVuelo_.front().acusado) {
        acusado_ = enVuelo_.front().fin;
        bytesEnVuelo_ -= enVuelo_.front().bytes;
        enVuelo_.pop_front();
    }
    if (!guarda_.isActive() && !(acusado_ == guardado_))
        guarda_.start(std::max<qint64>(0, GuardaCadaMs - desdeGuardado_.elapsed()));
}

// Records or bytes in flight at their bound: acknowledgements will make room.
bool PublicadorMqtt::VentanaLlena() const {
    return enVuelo_.size() >= size_t(EnVueloMaximo) || bytesEnVuelo_ >= BytesEnVueloMaximo;
}

void PublicadorMqtt::GuardaPosicion() {
    desdeGuardado_.start();
    const std::string archivo = origen_.carpeta + '/' + ArchivoPosicionMqtt;
    const int error = EscribePosicionMqtt(archivo, acusado_);
    if (error == 0) {
        guardado_ = acusado_;
        posicionFallida_ = false;
    } else if (!std::exchange(posicionFallida_, true)) {
        emit Aviso(QStringLiteral(" Archivo %1: %2; no se guarda hasta dónde llegó MQTT")
                       .arg(QString::fromLatin1(ArchivoPosicionMqtt),
                            QString::fromStdString(TextoError(error))),
                   false);
    }
}

// The clock went back past the day the queue reads: today's records go to a day's file the
// queue has left. It goes back to where it left the last day up to today (or to the start of
// the last day up to today that has a file), and what came after is published again once its
// day comes.
bool PublicadorMqtt::VuelveAHoy() {
    const int hoy = FechaEntera();
    const PuntoCola aqui = cola_.Punto();
    if (aqui.fecha <= hoy) return false;
    PuntoCola desde{hoy, 0};
    if (dejado_.fecha != 0 && dejado_.fecha <= hoy) {
        desde = dejado_;
    } else {
        const std::vector<int> dias = DiasDeCarpeta(origen_.carpeta);
        const auto ultimo = std::upper_bound(dias.begin(), dias.end(), hoy);
        if (ultimo != dias.begin()) desde.fecha = *std::prev(ultimo);
    }
    emit Aviso(AvisoPosicionMqtt(QStringLiteral("%1 %2, posterior a hoy")
                                     .arg(QString::fromStdString(NombreArchivoDia(aqui.fecha)))
                                     .arg(aqui.pos),
                                 desde),
               true);
    dejado_ = {};
    registroAbierto_ = false;
    cola_.Situa(desde);
    // The position follows once everything before it is acknowledged.
    enVuelo_.push_back({0, desde, true, 0});
    AvanzaAcusados();
    return true;
}

void PublicadorMqtt::RegistrosNuevos() {
    alDia_ = false;
    if (cliente_->EstaConectado() && !paso_.isActive() && !VentanaLlena()) ProgramaPaso();
}

void PublicadorMqtt::CambioPuerto(const std::string& estado, const std::string& nombre) {
    origen_.puerto = estado;
    sinDatos_ = false;
    if (!origen_.nombreFijo && nombre != origen_.nombre) {
        // New topics, and a new last will for them: the connection ends (the broker marks the
        // old name "fuera de línea") and a new one starts; the queue goes on from the last
        // acknowledged record, under the new name.
        origen_.nombre = nombre;
        FijaTemas();
        enVuelo_.clear();
        bytesEnVuelo_ = 0;
        paso_.stop();
        cliente_->Reconecta(
            DatosCliente(ajustes_, clave_, origen_.host, origen_.nombre, temaEstado_));
        return;
    }
    if (cliente_->EstaConectado()) PublicaEstado();
}

void PublicadorMqtt::CambioDatos(bool sinDatos) {
    if (std::exchange(sinDatos_, sinDatos) == sinDatos) return;
    if (cliente_->EstaConectado()) PublicaEstado();
}

void PublicadorMqtt::PublicaEstado() {
    cliente_->Publica(temaEstado_, CargaEstado(true, origen_.puerto, sinDatos_), true);
}

bool PublicadorMqtt::PublicaDia(int fecha, const PuntoCola* despues) {
    if (!cuenta_.Completa(fecha)) return true; // no file of that day, or one that cannot be read
    const std::string carga = cuenta_.Carga();
    const int mid = cliente_->Publica(temaDia_, carga, true);
    if (mid == 0) return false;
    if (despues) {
        // Acknowledged, the position is the next day's start: a restart does not say it again;
        // lost with the connection, the queue comes back to this day's end and says it again.
        enVuelo_.push_back({mid, *despues, false, carga.size()});
        bytesEnVuelo_ += carga.size();
    } else {
        cliente_->EsperaAcuse(mid, EsperaFinalMs);
    }
    return true;
}

void PublicadorMqtt::ProgramaPaso(int ms) { paso_.start(ms); }

// One step: records from the queue to the broker until the queue is read to its end (new
// records will wake it), the records in flight reach their bound (an acknowledgement will), or
// the step's share of records, bytes or the rate is used up (a timer will).
void PublicadorMqtt::Paso() {
    if (!cliente_->EstaConectado()) return;
    // Recording comes first: under a flood the tick has work waiting, and gets the thread.
    if (origen_.recibiendo && origen_.recibiendo() && desdePaso_.elapsed() < CedeMaximoMs) {
        ProgramaPaso(CedeMs);
        return;
    }
    desdePaso_.start();
    const qint64 ahora = reloj_.nsecsElapsed();
    fichas_ = std::min<double>(RegistrosPorPaso,
                               fichas_ + (ahora - recarga_) * (RegistrosPorSegundo / 1e9));
    recarga_ = ahora;
    size_t bytes = 0;
    int publicados = 0;
    alDia_ = false;
    while (!VentanaLlena() && fichas_ >= 1 && publicados < RegistrosPorPaso &&
           bytes < BytesPorPaso) {
        ColaDia::Trozo t{};
        const ColaDia::Lectura l = cola_.Lee(t);
        if (l == ColaDia::Lectura::Sigue) {
            bytes += ColaDia::TamanoLectura;
            continue;
        }
        if (l == ColaDia::Lectura::Nada) {
            // A day that cannot be read (a FIFO at its name, a damaged ".gz") is said once.
            if (const QString error = cola_.Error(); error != errorCola_) {
                errorCola_ = error;
                if (!error.isEmpty())
                    emit Aviso(
                        QStringLiteral(" MQTT: no se puede leer %1; no se publica").arg(error),
                        true);
            }
            // The end of a past day's file: the queue goes on in the next one, once nothing
            // waits in the recorder to be appended to it.
            const PuntoCola final = cola_.Punto();
            if (cola_.Fecha() < FechaEntera() && !(origen_.hayEnEspera && origen_.hayEnEspera()) &&
                cola_.PasaAlSiguiente()) {
                dejado_ = final;
                registroAbierto_ = false;
                const PuntoCola siguiente = cola_.Punto();
                if (!PublicaDia(final.fecha, &siguiente)) return; // the connection is going
                continue;
            }
            if (VuelveAHoy()) continue;
            alDia_ = true;
            break;
        }
        if (!std::exchange(registroAbierto_, true)) carga_.Empieza(t.fecha, t.inicio);
        carga_.Agrega(t.bytes);
        bytes += t.bytes.size();
        if (!t.fin) continue;
        registroAbierto_ = false;
        const std::string& carga = carga_.Termina();
        cuenta_.Registro(t.fecha, t.inicio, t.final, carga_.FechaHora());
        const PuntoCola fin{t.fecha, t.final};
        if (carga.size() > CargaMaxima) {
            emit Aviso(QStringLiteral(" MQTT: el registro de %1 bytes en %2, posición %3, es "
                                      "demasiado grande para MQTT; no se publica")
                           .arg(t.final - t.inicio)
                           .arg(QString::fromStdString(NombreArchivoDia(t.fecha)))
                           .arg(t.inicio),
                       true);
            enVuelo_.push_back({0, fin, true, 0});
            AvanzaAcusados();
            continue;
        }
        const int mid = cliente_->Publica(temaRegistro_, carga, false);
        if (mid == 0) return; // the connection is going; it says so itself
        enVuelo_.push_back({mid, fin, false, carga.size()});
        bytesEnVuelo_ += carga.size();
        fichas_ -= 1;
        ++publicados;
    }
    if (alDia_ || VentanaLlena()) return;
    if (fichas_ < 1)
        ProgramaPaso(int((1 - fichas_) * 1000 / RegistrosPorSegundo) + 1);
    else
        ProgramaPaso();
}
