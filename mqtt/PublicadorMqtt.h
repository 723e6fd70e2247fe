// SPDX-License-Identifier: GPL-3.0-or-later
// Every record of the day's files published to the broker, in the files' order, with QoS 1, to
// "<prefijo>/<host>/<nombre>/registro", and the recorder's state, retained, to ".../estado".
// How many records a day's file holds (mqtt/CuentaDia.h) goes, retained and with QoS 1, to
// ".../dia": once the queue has published the whole day and goes on to the next day's file,
// and at the end (the day the queue reads, so far).
//
// The day's files are the queue: the publisher reads what the recorder wrote (mqtt/ColaDia.h),
// from the last record the broker acknowledged, which it keeps in the working folder
// (mqtt/PosicionMqtt.h, written at most once a second). At every start and every reconnection
// it publishes from there, across day files, before anything newer. So a broker that is away,
// a network cut or a recorder killed loses nothing: the subscriber gets every record at least
// once, and again only those that were in flight (published, their acknowledgement not yet
// written down). The recording never waits for any of it: the publisher works on an event
// loop of its own thread (mqtt/VentanaMqtt.h) in small steps, at most RegistrosPorSegundo records a
// second and EnVueloMaximo records (BytesEnVueloMaximo bytes) unacknowledged at a time, steps aside
// while the recorder has received text waiting to be recorded, and hears of new records after the
// tick that wrote them.
#pragma once

#include "mqtt/AjustesMqtt.h"
#include "mqtt/CargaRegistro.h"
#include "mqtt/ColaDia.h"
#include "mqtt/CuentaDia.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class ClienteMqtt;

class PublicadorMqtt : public QObject {
    Q_OBJECT
  public:
    static constexpr int EnVueloMaximo = 500;
    static constexpr size_t BytesEnVueloMaximo = 8 << 20; // the library keeps a copy of each
    static constexpr int RegistrosPorSegundo = 20000;
    static constexpr int RegistrosPorPaso = 200;       // one step publishes at most this many
    static constexpr size_t BytesPorPaso = 256 * 1024; // and reads at most about this much
    static constexpr int GuardaCadaMs = 1000;
    // How long the end waits for the broker to take the last count.
    static constexpr int EsperaFinalMs = 2000;
    // The largest payload MQTT carries (its remaining length) less room for the topic.
    static constexpr size_t CargaMaxima = 268435455 - 65536;

    struct Origen {
        std::string carpeta = ".";      // the working folder, where the day's files are
        std::string host;               // the machine's short name
        std::string nombre;             // the port's COM name, or the service instance's name
        bool nombreFijo = false;        // the name does not follow the port (it was given)
        std::string puerto = "cerrado"; // the port's state at the start
        // Both are called on the publisher's thread.
        // Records wait in the recorder for a day's file that refused them: they will be
        // appended to it, so the queue does not leave that day yet.
        std::function<bool()> hayEnEspera;
        // The recorder has received text it has not recorded yet (a flood): the publisher
        // steps aside, all but a step every CedeMaximoMs.
        std::function<bool()> recibiendo;
    };
    static constexpr int CedeMs = 20;
    static constexpr int CedeMaximoMs = 500;

    PublicadorMqtt(AjustesMqtt ajustes, Secreto clave, Origen origen, QObject* parent = nullptr);
    // The count of the day the queue reads is published (waiting up to EsperaFinalMs for the
    // broker to take it), the position reached is kept, and the connection ends without a
    // word: the broker publishes the last will, "fuera de línea".
    ~PublicadorMqtt() override;

    // From the kept position (or the start of today's file), and connects; on the thread the
    // publisher works on, which its client then belongs to.
    void Inicia();
    // The recorder wrote records to the day's files.
    void RegistrosNuevos();
    // The port changed state: "abierto", "cerrado" or "desconectado"; `nombre` is its COM
    // name, which the topics follow unless a name was given.
    void CambioPuerto(const std::string& estado, const std::string& nombre);
    // The open port fell silent, or received again after that: the state says so
    // ("datos":"sin datos") until it receives again or the port changes state.
    void CambioDatos(bool sinDatos);

  signals:
    // A line for the log, without its time stamp; `conHora` when it gets one.
    void Aviso(const QString& texto, bool conHora);

  private:
    struct EnVuelo {
        int mid; // 0: a record that is not published (too large), done as it is read
        PuntoCola fin;
        bool acusado;
        size_t bytes;
    };
    bool VentanaLlena() const;
    void AlConectar();
    void AlPerder(const QString& motivo);
    void AlAcusar(int mid);
    void AvanzaAcusados();
    void Paso();
    void ProgramaPaso(int ms = 0);
    void GuardaPosicion();
    bool VuelveAHoy();
    void PublicaEstado();
    // The count of day `fecha`, taken to its file's end; with `despues`, the place in the
    // queue after it, it is in flight as a record is. False when the connection is going.
    bool PublicaDia(int fecha, const PuntoCola* despues);
    void FijaTemas();

    AjustesMqtt ajustes_;
    Secreto clave_;
    Origen origen_;
    std::unique_ptr<ClienteMqtt> cliente_;
    std::string temaRegistro_, temaEstado_, temaDia_;

    ColaDia cola_;
    CargaRegistro carga_;
    CuentaDia cuenta_;
    bool registroAbierto_ = false; // a long record is being read in pieces
    std::deque<EnVuelo> enVuelo_;
    size_t bytesEnVuelo_ = 0;
    PuntoCola acusado_;  // after the last record acknowledged in order
    PuntoCola guardado_; // as the position file holds it
    PuntoCola dejado_;   // where the queue left the last day it passed on from
    QTimer paso_;
    QTimer guarda_;
    QElapsedTimer desdeGuardado_;
    QElapsedTimer desdePaso_; // since the last step that published
    QElapsedTimer reloj_;     // for the rate: records may go out as fichas_ allows, which grows
    qint64 recarga_ = 0;      // with the time since recarga_
    double fichas_ = RegistrosPorPaso;
    bool alDia_ = false; // the queue was read to its end: new records will wake the steps
    bool sinConexionDicha_ = false;
    bool posicionFallida_ = false;
    QString errorCola_;     // the queue's last error, said once
    bool sinDatos_ = false; // see CambioDatos
};
