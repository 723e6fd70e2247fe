// SPDX-License-Identifier: GPL-3.0-or-later
// The recorder itself, without a widget: the port, the tick, the queues, the line being
// received, the day's file, the command job and every handler that works on them. The main
// window (TForm1, app/SerialModemUnidad.h) is a Nucleo with its controls; the recorder without
// a screen (Desatendido) is one with none, on a QCoreApplication.
//
// What the window shows or lets the operator choose reaches the core through a few hooks:
// the filter boxes (Marcada), the line box and the banner (MuestraRecepcion), the port's label
// and button, the job's status line; without a window they show nothing and the boxes hold what
// the command line said. The log is a Bitacora: the window's log box, or standard output.
//
// The class is declared once here; each subsystem defines its own handlers in its folder
// (port/, tx/, rx/, cnc/). A freshly constructed core is a fresh program: all state lives in it.
#pragma once

#include "app/Bitacora.h"
#include "app/NombresArchivo.h"
#include "cnc/ArchivoTrabajo.h"
#include "cnc/RespuestasCNC.h"
#include "cnc/TrabajoCNC.h"
#include "port/SerialPortNG.h"
#include "rx/ArchivoDia.h"
#include "rx/AvisoLineaLarga.h"
#include "rx/FrenoRx.h"
#include "rx/VistaRx.h"
#include "util/ColaTexto.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The port's state as the operator and whoever watches the recorder see it.
enum class EstadoPuerto {
    Abierto,      // opened by "Inicializa" (again after a loss: the device is back)
    Cerrado,      // closed by "Cerrar Puerto" or by "Salir"
    Desconectado, // the device went away under the open port; it is tried again
};

// The core's signals (the window relays them as its own).
class AvisosNucleo : public QObject {
    Q_OBJECT
  signals:
    // The port changed state. `linea` is the log's line of the change, less the time stamp it
    // may start with (empty where the log says nothing of it: the close of "Salir", a lost
    // device given up). Only changes: a second "Inicializa" on an open
    // port, or a failed open of a closed one, is none.
    void CambioPuerto(EstadoPuerto estado, const QString& linea);
    // The open port fell silent (`sinDatos`, with the log's line less its time stamp) or, after
    // that, received again (`linea` empty). A close or a loss ends the silence without a word:
    // CambioPuerto tells it.
    void CambioDatos(bool sinDatos, const QString& linea);
    // The day's files took records: after the tick (or the moment) that wrote them, for
    // whatever reads them behind the recorder. A receiver that works on them connects queued,
    // so the tick does not wait for it.
    void RegistrosEscritos();
};

class Nucleo {
  public:
    using Dialogo = std::function<void(const QString& titulo, const QString& mensaje)>;
    // `muestraError`: how an error that escapes a handler is shown. `dueno` owns the core's
    // named timers (ReintentoPuerto), so that they can be found among its children.
    Nucleo(Dialogo muestraError, QObject* dueno);
    virtual ~Nucleo();
    Nucleo(const Nucleo&) = delete;
    Nucleo& operator=(const Nucleo&) = delete;

    QTimer Timer1;
    TSerialPortNG Serial1;
    // Where the log goes; set by the window or the recorder before anything is logged.
    Bitacora* Log = nullptr;
    // The core's signals; also the context of its connections.
    AvisosNucleo& Avisos() { return avisos_; }

    // --- Program-wide state ---
    // The command table holds indexes 0..IndiceMaximoCNC; index 0 is never used.
    static constexpr int IndiceMaximoCNC = 2000;
    int NumPuerto = 0;
    int IntervaloTick = 0;
    bool PuertoAbierto = false;
    std::array<ColaTexto, 3> PendienteTx; // [1..2]
    std::array<std::string, 3> TrozoTx;   // [1..2]
    std::array<bool, 3> OcupadoTx{};      // [1..2]
    std::array<ColaTexto, 3> PendienteRx; // [1..2]
    std::array<std::string, IndiceMaximoCNC + 1> ComandosCNC;
    int TotalCNC = 0;
    int IndiceCNC = 0;
    int TiempoCNC = 0;
    int PeriodoCNC = 0;
    // A bare LF from the device also ends a received line (line 13 of Settings.Txt), for a
    // device that ends its lines with LF only; otherwise only a CR does.
    bool FinRxConLF = false;

    // The line being received: the text of the window's Edit2, as bytes. Kept here so a tick
    // appends in constant time per character; Edit2 shows it once per tick, and what the
    // operator types into Edit2 comes back here.
    std::string LineaRx;

    // The standard error dialog; tests put a recorder in its place.
    Dialogo MuestraError;

    // The tick's interval as the window is designed, before the settings say otherwise; also
    // the interval when there is no settings file.
    static constexpr int IntervaloDisenoMs = 50;

    // --- Application shell (app/) ---
    void FormCreate();
    void BotSalirClick();
    void Timer1Timer();
    // A log line that starts with the time stamp (util's MarcaHora), read now.
    static QString ConHora(const QString& texto);
    // The end asked for by a signal (SIGTERM, SIGINT, SIGHUP; see app/Senales.h): "Salir", which
    // processes and records everything that has arrived first, and the event loop ends with 0.
    void TerminaPorSenal();
    // The tick found nothing to do for a while and stopped firing until work came in (see
    // DespiertaTick).
    bool TickDormido() const { return tickDormido_; }
    // Nobody sees the program (the recorder without a screen): the line box and the banner
    // are not kept up to date, a tick that leaves nothing to do is the last until work comes
    // in, and the port's clusters are made when the tick wakes (see AlTick).
    virtual void FijaSinVentana();
    bool SinVentana() const { return sinVentana_; }
    // Milliseconds until the next tick fires; -1 while it sleeps or is stopped.
    int MsHastaTick() const;

    // --- Settings and port (port/ventana/) ---
    void LeeArchivo();
    void BotSelPuerto1Click();
    // Writes "COMn=ruta" for the selected COM name into the user's puertos.conf and shows it.
    void AsignaDispositivo(const QString& ruta);
    void BotAbrirClick();
    // A closed port tried again without a word: only once the device answers does "Inicializa"
    // proper read the settings into it and log its report.
    void ReintentaPuerto();
    // How often, in ms, a device that went away under the open port is tried again (the timer
    // ReintentoPuerto, running only while it is away), until it is back, "Cerrar Puerto" or the
    // port button gives it up. KIVO_REINTENTO_MS in the environment sets another (tests).
    int ReintentoPuertoMs = 5000;
    // The recorder without a screen: a port that could not be opened is tried again as well.
    void ReintentaFallas();
    // The device went away and is being tried again.
    bool PuertoPerdido() const { return perdido_; }
    void AbrirPuertos();
    void BotCerrarClick();

    // --- The device's silence (app/Silencio.cpp) ---
    // How long, in ms, the open port may receive nothing before the log says so, once
    // (" 9:05:07 Puerto COM1 sin datos desde 9:04:07": since the last bytes received, or the
    // open); 0, the default, watches nothing. datos.conf's sin_datos sets it (LeeSilencioDatos).
    int SilencioMs = 0;
    // The open port has received nothing for SilencioMs, and nothing since.
    bool SinDatos() const { return sinDatos_; }

    // --- Transmission (tx/) ---
    void EncolaTx(int n, const std::string& texto);
    // Queued as EncolaTx does, but it leaves whole, in one write, when its turn comes.
    void EncolaLineaTx(const std::string& texto);
    void BombeaTx(int n);
    void LimpiaCanal(int n);
    // Nothing to send and nothing being sent.
    bool TxOcioso() const;

    // --- Reception (rx/) ---
    void Serial1RxClusterEvent();
    void RecibeCluster(int n);
    bool HayDatosRx(int n) const;
    char TomaCaracterRx(int n);
    // The day's data file (dias/NombreDia.h), the date read now.
    static std::string NombreArchivoDia();
    // Completed records the day's file has not taken yet; they wait in the program.
    size_t RegistrosSinEscribir() const;
    // Received bytes the last receive phase worked off: far beyond what a serial line brings in
    // a tick (FrenoRx::MedidaMinima) under a flood from a fast device.
    size_t RecibidoUltimaFase() const { return recibidoUltimaFase_; }
    // As the last tick left the receive side, for threads other than the core's (the
    // publisher's): text received and not recorded yet, or a flood being worked off; records
    // waiting for a day's file that refused them.
    bool RecepcionOcupada() const { return recepcionOcupada_.load(std::memory_order_relaxed); }
    bool RegistrosEnEspera() const { return registrosEnEspera_.load(std::memory_order_relaxed); }
    // The moments the receive side hears of (rx/CicloRx.cpp). The end of every tick, also
    // one an error cut short: the line box and the banner are shown, a port held back is let
    // go once the backlog is small again, RecepcionOcupada and RegistrosEnEspera are noted, and
    // RegistrosEscritos tells of records written.
    void TerminaTickRx();
    // A failure of the day's file met since the last call, raised now, once.
    void InformaFallaArchivo();
    // Everything received so far, through the receive phase at once: the device is lost.
    void ProcesaTodoLoRecibido();
    // The device is lost: the same, and the line cut short by the loss is recorded as it stands.
    void PierdeDispositivoRx();
    // The same at the program's end ("Salir", the window's close, a signal), where a failure is
    // no longer shown.
    void TerminaRecepcion();
    // The window closes: waiting records get their last try.
    void CierraRecepcion();
    // Nothing received to process, no record waiting for its file or failure to tell, and the
    // screen shows what there is.
    bool RxOcioso() const;

    // --- Command streaming (cnc/) ---
    // Commands loaded at most by "Iniciar CNC": the load stops four entries short of the
    // table's end, a margin the command files written for this machine already respect.
    static constexpr int ComandosMaximos = 1996;
    void BotIniciarCNCClick();
    void ckModoCNCClick();
    void PausaCNC();
    void ContinuaCNC();
    // The character the receive phase takes for an acknowledgement now ('K' while "Modo CNC"
    // is checked), or 0 when none is (see cnc/RespuestasCNC.h).
    char CaracterAcuseCNC() const;
    // That character has come: the next command is due at once, unless the acknowledgement
    // waits for the end of its line; then it answers false and the character joins the line.
    bool AcuseCNC();
    // The line in LineaRx is complete: what it means to the job (an acknowledgement, or the end
    // of the job), before it is recorded.
    // A status report the job asked for is taken here whole and answers true: it is not
    // recorded.
    bool LineaRecibidaCNC();
    // No command job counts time.
    bool CncOcioso() const;
    // Loads the job file `ruta` (over archivo= of OpcionesCNC.Txt) and arms it.
    bool CargaTrabajoCNC(const std::string& ruta);
    // The real-time commands of a GRBL-class controller (tiempo_real=grbl): feed hold, cycle
    // start and soft reset, which ends the job.
    void RetieneCNC();
    void ReanudaCNC();
    void ReiniciaControladorCNC();
    // The machine's state as its last status report gave it; empty without one.
    QString EstadoMaquina() const { return estadoMaquina_; }
    // The text of command `i` of the loaded job (the table's, or the job file's line).
    std::string TextoComandoCNC(int i);

    // Runs a handler the way the event loop does: an error that escapes it is shown by the
    // standard error dialog, and the program goes on with the next event.
    template <class F> void Despacha(F&& manejador) {
        try {
            manejador();
        } catch (const std::exception& e) {
            InformaError(QString::fromLocal8Bit(e.what()));
        }
    }

  protected:
    // --- What the window shows and lets the operator choose ---
    // The window's check boxes the core reads.
    enum class Casilla { AgregarZ, ModoCNC, Datalogger, SoloArchivo };
    virtual bool Marcada(Casilla c) const = 0;
    // Whether the window is on the screen.
    virtual bool VentanaVisible() const { return false; }
    // The banner and the line box brought up to date (rx/VistaRx.h); `forzar` when the operator
    // is about to act on the box.
    virtual void MuestraRecepcion(bool /*forzar*/) {}
    // The port's status label (its caption and its tip), the tip alone, the port button's
    // caption.
    virtual void MuestraEstadoPuerto() {}
    virtual void MuestraDispositivo() {}
    virtual void MuestraBotonPuerto(const QString& /*texto*/) {}
    // The job's status line.
    virtual void MuestraEstadoCNC(const QString& /*linea*/) {}
    // The window takes its width as the program starts (FormCreate).
    virtual void TomaAnchoInicial() {}
    // The end of "Salir": the window closes, which records what has arrived first. Without a
    // window that is all it does.
    virtual void CierraVentana();

    // Work may have come: a tick that went to sleep for want of work starts again, at the next
    // point of the grid it left. Called where work comes in: the operator's input and the port's
    // signals.
    void DespiertaTick();
    void InformaError(const QString& mensaje);

    VistaRx vistaRx_;             // when the line box and the banner are refreshed
    RespuestasCNC respuestasCNC_; // OpcionesCNC.Txt as the last load read it
    TrabajoCNC trabajoCNC_;       // the job the status line follows

    // The command file and OpcionesCNC.Txt as read, before they take the place of the job's.
    struct CargaCNC {
        std::vector<std::string> comandos; // commands 1.. in order
        bool unidoPorLF = false;           // a field ran on over a bare LF
        bool noEsTexto = false;            // NUL bytes, or UTF-16
        bool tablaLlena = false;           // the file holds more than the table takes
        RespuestasCNC respuestas;
        // A job file (archivo=, "Abrir trabajo…") instead of the table: its path, and the file
        // opened with its lines counted.
        std::string ruta;
        ArchivoTrabajo archivo;
        // Whether the commands may be sent.
        bool Lista() const;
        // The text of command `n` (from 1).
        std::string Texto(int n);
    };
    CargaCNC LeeComandosCNC();
    // The load becomes the program's: the command table, the replies, the load's log lines.
    // Whether the commands may be sent.
    bool InstalaCargaCNC(CargaCNC carga);
    void RegistraCargaCNC(const CargaCNC& carga);
    // The job that runs or is paused ends, saying how far it got (and its time, if steered).
    void DetieneTrabajoCNC();
    void ArmaCNC(int desde, bool guiado);
    void MuestraTrabajoCNC();

  private:
    // --- Application shell (app/) ---
    void AlTick();
    bool TickOcioso() const;
    // Milliseconds, rounded up, to the grid's next point after now.
    int MsHastaRejilla() const;
    AvisosNucleo avisos_;
    bool dialogoAbierto_ = false;
    QTimer huecoTick_; // the short gap after a tick that overran, or the wake-up (see AlTick)
    QElapsedTimer rejillaTick_; // since the start of the last tick: the ticks' grid
    int ticksOciosos_ = 0;      // ticks in a row that found nothing to do
    bool tickDormido_ = false;
    bool sinVentana_ = false; // see FijaSinVentana
    // The sleeping tick wakes at the grid point after the moment the port's waiting bytes
    // become a cluster.
    void ProgramaPlazoPuerto();
    qint64 objetivoPlazo_ = 0; // the steady clock's ms at which that wake-up is due

    // --- Settings and port (port/ventana/) ---
    void InformaArchivosPuertos();
    void AlPerderDispositivo();
    // The lost device is given up ("Cerrar Puerto", the port button): the retries stop and the
    // change is told as a close the log says nothing of.
    void AbandonaPerdido();
    // The retry runs exactly while there is something to try: a lost device, or (ReintentaFallas)
    // any port not open.
    void ProgramaReintento();
    QTimer* reintentoPuerto_ = nullptr;
    bool perdido_ = false;
    bool reintentaFallas_ = false;

    // --- The device's silence (app/Silencio.cpp) ---
    // The port opened, or a tick received bytes: the silence counts from now.
    void VigilaSilencio();
    // The port closed or went away: nothing is watched until it opens.
    void DejaSilencio();
    void AlSilencio();
    QTimer* silencio_ = nullptr; // one deadline, moved on by the ticks that receive
    int horaUltimosDatos_ = 0;   // HoraEntera of the last bytes received, or of the open
    bool sinDatos_ = false;

    // --- Transmission (tx/) ---
    void TomaTrozo(int n);
    // Channel 1's texts that leave whole (EncolaLineaTx): where each starts, counted in the
    // bytes ever queued, and its length.
    std::deque<std::pair<unsigned long long, size_t>> lineasTx_;
    unsigned long long encoladosTx_ = 0, tomadosTx_ = 0;

    // --- Reception (rx/) ---
    void FaseRecepcion();
    void ProcesaCaracterRx(char c, char acuse, bool datalogger, bool soloArchivo);
    void CompletaLineaRx(bool datalogger, bool soloArchivo);
    void ReanudaRecepcion();
    void AvisaLineaLarga();
    AvisoLineaLarga avisoLineaLarga_; // the once-per-line notice of a line without CR
    ArchivoDia archivoDia_;           // the day's file and the records waiting for it
    FrenoRx frenoRx_;                 // how much received text holds the port back
    size_t recibidoUltimaFase_ = 0;   // see RecibidoUltimaFase
    std::atomic<bool> recepcionOcupada_{false}, registrosEnEspera_{false};

    // --- Command streaming (cnc/) ---
    void FaseComandosCNC();
    void ComandoDebido();
    // The load of "Iniciar CNC", with its log lines; whether the commands may be sent. The job
    // that ran stops.
    bool CargaComandosCNC();
    void EnviaComandoCNC();
    void TomaAcuseCNC(const QString& que);
    void TerminaTrabajoCNC(TrabajoCNC::Fase fase);
    std::vector<size_t> acusesRetenidos_; // where in LineaRx the K's that wait for its end are
    bool avisoDetenerCostoso_ = false;    // this job has logged a line too costly for detener_si

    // The controller's side of a job (OpcionesCNC.Txt's keys for GRBL-class controllers).
    struct EnvioCNC {
        int indice = 0;    // 0: the preamble
        std::string texto; // as logged
        size_t bytes = 0;  // as sent, line end included
    };
    std::optional<EnvioCNC> SiguienteCNC(); // the next command to send, blank ones passed
    bool CabeSiguienteCNC();                // whether the flow lets it go now
    void LiberaEnVueloCNC();                // the oldest command in flight was answered
    QString LineaTerminoCNC() const;        // the log line of a job's end
    void PideEstadoCNC();                   // the status report, at its interval
    void EnviaTiempoRealCNC(char c);
    bool FlujoCNC() const;            // the flow, not the period, moves the job on
    std::deque<EnvioCNC> enVueloCNC_; // sent and not answered yet, oldest first
    size_t bytesEnVueloCNC_ = 0;
    std::optional<EnvioCNC> proximoCNC_; // prepared, waiting for room
    std::optional<EnvioCNC> ultimoCNC_;  // the last one sent
    std::string preambuloCNC_;           // to go before the first command
    bool terminaAlVaciarCNC_ = false;    // all sent; the job ends with the last answer
    ArchivoTrabajo archivoTrabajo_;      // the job file, while a job comes from one
    std::string trabajoElegido_;         // chosen with "Abrir trabajo…"
    int msEstadoCNC_ = 0;
    std::string* loteCNC_ = nullptr; // where a tick's whole commands gather
    QString estadoMaquina_;
};

// Texts cross the widget boundary as Latin-1: byte n is character U+00nn, both ways; a
// character with no Latin-1 byte becomes "?".
QString DeBytes(const std::string& s);
std::string ABytes(const QString& s);
