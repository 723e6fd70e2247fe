// SPDX-License-Identifier: GPL-3.0-or-later
// TSerialPortNG: the program's serial component, on top of Qt Serial Port.
//
// What it guarantees to the window:
// - Settings are plain properties; the value read back is the one last assigned, whether or
//   not the driver took it. Line settings and write times re-apply to an open port at once.
// - Active = true opens the device of CommPort exclusively; a setting the driver refuses keeps
//   the device's previous one and never fails the open. A failed open leaves Active false and
//   UltimaFalla says why.
// - SendString starts one write and returns at once. SendInProgress stays true until the bytes
//   can have left the wire: for at least their frame time at the line settings the port runs,
//   and while Qt's buffer, the driver's output queue or (where the driver tells) the
//   transmitter still hold any of them. The write limit ends it early (the rest of the output
//   is then purged). The component clears it by itself on the event loop, never while a
//   handler runs. A send while busy or closed is discarded silently.
// - Received bytes wait at the port until the grouping rule makes them one cluster. Clusters
//   are kept in order; OnRxClusterEvent is raised once per cluster, on the event loop, and the
//   next only after the previous handler returned. ReadNextCluster takes the oldest one.
// - Active = false discards what waits at the port and what waits to go out, and closes; what
//   the device sent that the driver still holds stays in the driver, for whoever opens it
//   next; stored clusters stay. A device that disappears while open deactivates the component:
//   bytes that had reached it become a last cluster, stored before DispositivoPerdido is
//   raised, once.
// - The device is this process's alone while open (port/Dispositivo.h: a lock the kernel drops
//   with the process, however it ends); a second program, or a second component, is refused
//   with the holder's process id where it can be told.
// - With parity on, the driver checks it; a character received with a parity or framing
//   error, or a break, closes the cluster at once (the grouping rule's line error) and goes on
//   as it came.
#pragma once

#include "port/Dispositivo.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <deque>

class QSerialPort;

class TSerialPortNG : public QObject {
    Q_OBJECT
  public:
    explicit TSerialPortNG(QObject* parent = nullptr);
    ~TSerialPortNG() override;

    QString CommPort() const { return commPort_; }
    void SetCommPort(const QString& v);
    uint32_t BaudRate() const { return baudRate_; }
    void SetBaudRate(uint32_t v);
    uint8_t ParityType() const { return parityType_; }
    void SetParityType(uint8_t v);
    uint8_t DataBits() const { return dataBits_; }
    void SetDataBits(uint8_t v);
    uint8_t StopBits() const { return stopBits_; }
    void SetStopBits(uint8_t v);
    bool XTOAuto() const { return xtoAuto_; }
    void SetXTOAuto(bool v);
    uint32_t RTOCharDelayTime() const { return rtoChar_; }
    void SetRTOCharDelayTime(uint32_t v);
    uint16_t RTOExtraDelayTime() const { return rtoExtra_; }
    void SetRTOExtraDelayTime(uint16_t v);
    uint32_t WTOCharDelayTime() const { return wtoChar_; }
    void SetWTOCharDelayTime(uint32_t v);
    uint16_t WTOExtraDelayTime() const { return wtoExtra_; }
    void SetWTOExtraDelayTime(uint16_t v);
    bool ReadRequest() const { return readRequest_; }
    void SetReadRequest(bool v);

    bool Active() const { return abierto_; }
    void SetActive(bool v);
    // Why the last open failed: the device tried and the cause (codigo 0 after an open that
    // worked, and before any).
    const CausaApertura& UltimaFalla() const { return falla_; }
    // A lock file the last open went past (see QuitaBloqueoAbandonado), told once per file:
    // returned by the first call after the open that met it, then empty.
    std::optional<BloqueoAbandonado> TomaAvisoBloqueo();

    bool SendInProgress() const;
    void SendString(const QByteArray& texto);
    // Writes at once even while a send is in progress, behind only what the driver holds
    // already: the real-time bytes of a controller, which must not wait for a tick.
    void SendAtOnce(const QByteArray& texto);

    QByteArray ReadNextCluster();

    // Everything that has reached the port up to now becomes a stored cluster at once, without
    // waiting for the grouping rule: the waiting bytes, what Qt has buffered and what the
    // driver holds ready. For the moments after which nobody would read again (the program is
    // ending). Its event comes like any other; the cluster may be read before it.
    void RecogeRecibido();

    // While paused the component takes nothing more from the device: the driver holds what
    // arrives (and a fast device is held back by its own flow, a pseudo-terminal's writer
    // blocks). The window pauses when it has a large backlog still to process, so that a flood
    // cannot pile up faster than the tick works it off. Nothing is discarded.
    void SetRecepcionPausada(bool v);
    bool RecepcionPausada() const { return pausada_; }
    int ClustersGuardados() const { return static_cast<int>(clusters_.size()); }
    int BytesEnEspera() const { return static_cast<int>(espera_.size()); }

    // Driver queue size asked for at open, each way.
    static constexpr int TamanoColas = 4096;
    // Waiting bytes that make a cluster at once.
    static constexpr int UmbralCluster = 3072;

    // Waiting bytes become a cluster at the moment the grouping rule says, so the rule is
    // checked then, with one timer. Deferred, the component keeps no timer of its own: its owner
    // hears of each new moment (PlazoAgrupa) and calls AgrupaVencido at or after it, when it
    // wakes anyway; the cluster is then made as of that moment, with the bytes that had come by
    // then, and what came later waits as it would have. Every read and close of the component
    // first makes the clusters that are due, so nothing can tell a deferred cluster from one
    // made on time but not looked at yet.
    void SetAgrupaDiferida(bool v);
    // Milliseconds until the waiting bytes become a cluster (0 when due); -1 when none wait.
    qint64 MsHastaAgrupar() const;
    // Deferred: the waiting bytes whose moment has come become a cluster now. With `avisar`
    // its event is raised before this returns, not later on the event loop: for a caller that
    // is the event loop's own, not a handler.
    void AgrupaVencido(bool avisar = false);

    // Per-character time of the automatic table for a baud rate, in microseconds.
    static uint32_t TiempoPorCaracter(uint32_t baudios);
    // The time n characters take on the line, in nanoseconds: each is a start bit, the data
    // bits, a parity bit unless `paridad` is 0, and the stop bits (`paro` as in the settings:
    // 0 one, 1 one and a half, 2 two). 0 when the baud rate is 0.
    static qint64 DuracionTramaNs(qint64 n, qint64 baudios, int bitsDatos, int paridad, int paro);

  signals:
    void OnRxClusterEvent();
    void DispositivoPerdido();
    // Deferred grouping: the waiting bytes have a new moment to become a cluster.
    void PlazoAgrupa();

  private:
    bool Abre();
    bool AbreQt(QSerialPort* p, const QString& ruta);
    void Cierra();
    // What the port holds, read now, less the driver's marks.
    void Toma(QByteArray datos);
    void AplicaLinea();
    void AplicaTablaAuto();
    void AlLlegar();
    void Chequea();
    void ReglaCambiada();
    void Agrupa(bool programarAviso = true);
    void PlanificaAviso();
    void Avisa();
    void AlErrorPuerto(int error);
    void TerminaEnvio(bool purgar);
    void SigueEnvio();
    // The two limits of the line, in ms for n characters: how long a write may take, and how
    // long waiting bytes may wait before they become a cluster.
    qint64 LimiteEscrituraMs(qint64 n) const;
    qint64 LimiteAgrupaMs(qint64 n) const;

    QString commPort_;
    uint32_t baudRate_ = 9600;
    uint8_t parityType_ = 0;
    uint8_t dataBits_ = 8;
    uint8_t stopBits_ = 0;
    bool xtoAuto_ = true;
    uint32_t rtoChar_ = 1100;
    uint16_t rtoExtra_ = 250;
    uint32_t wtoChar_ = 1100;
    uint16_t wtoExtra_ = 250;
    bool readRequest_ = false;

    QSerialPort* puerto_ = nullptr;
    int cerrojo_ = -1; // the descriptor that holds the device's lock while open
    bool abierto_ = false;
    bool pausada_ = false;
    CausaApertura falla_;
    std::optional<BloqueoAbandonado> avisoBloqueo_;
    QString bloqueoAvisado_; // the lock file last told of

    // Line errors the driver marks (parity on).
    bool marcando_ = false;
    MarcasLinea marcas_;
    bool errorLinea_ = false; // a marked error among the waiting bytes

    // Receive side.
    QByteArray espera_;        // bytes waiting at the port, not yet a cluster
    qint64 vistaVacia_ = 0;    // ms on reloj_ when the input was last seen empty or read
    qint64 ultimaLlegada_ = 0; // ms on reloj_ when the last bytes came in
    QElapsedTimer reloj_;
    QTimer chequeo_;
    bool diferida_ = false;
    bool reglaCambiada_ = false; // a check is due for a change of the rule's settings
    qint64 plazo_ = -1; // ms on reloj_ when the waiting bytes become a cluster; -1 none wait
    std::deque<QByteArray> clusters_;
    int porAvisar_ = 0; // stored clusters whose event has not been raised yet
    bool avisoProgramado_ = false;
    bool enAviso_ = false;

    // Send side.
    bool enviando_ = false;
    qint64 finTramaNs_ = 0; // ns on reloj_ when the last write's frames are over
    QTimer limiteEscritura_;
    QTimer sondeoEnvio_;
};
