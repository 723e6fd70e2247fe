// SPDX-License-Identifier: GPL-3.0-or-later
// Port selection, "Inicializa", "Cerrar Puerto" and the status label.
#include "app/Memo.h"
#include "app/SerialModemUnidad.h"
#include "port/ArchivoPuertos.h"
#include "util/CarpetaExclusiva.h"
#include "util/Configuracion.h"
#include "util/Formato.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSerialPortInfo>
#include <cerrno>

namespace {
// The line a successful "Inicializa" logs: the line settings and time-outs in force.
constexpr auto TextoInicializado =
    u" Puerto %1 Inicializado OK %2 Paridad:%3 DataBits:%4 Paro:%5 %6 %7 %8 %9 %10 %11";

// The line that follows " Falla De Inicialización": the device tried, why it could not be
// opened, and what the operator can do about it.
QString TextoCausa(const CausaApertura& c, const QString& commPort) {
    QString causa;
    switch (c.codigo) {
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
        // Only the default name is a guess worth explaining; a name mapped on purpose is not.
        causa = c.origen == OrigenRuta::Sistema
                    ? QStringLiteral("no existe; para un adaptador USB use --port %1=/dev/ttyUSB0 "
                                     "o KIVO_PORT_DIR")
                          .arg(commPort)
                    : QStringLiteral("no existe");
        break;
    case EACCES:
        causa =
            QStringLiteral("permiso denegado; el usuario debe pertenecer al grupo %1").arg(c.grupo);
        break;
    case EBUSY: {
        QStringList pids;
        for (qint64 pid : c.procesos) pids << QString::number(pid);
        if (pids.size() == 1)
            causa = QStringLiteral("en uso por otro programa (proceso %1)").arg(pids[0]);
        else if (pids.size() > 1)
            causa = QStringLiteral("en uso por otro programa (procesos %1)")
                        .arg(pids.join(QStringLiteral(", ")));
        else
            causa = QStringLiteral("en uso por otro programa");
        break;
    }
    default:
        causa = c.mensaje;
    }
    return QStringLiteral(" Dispositivo %1: %2").arg(c.ruta, causa);
}
} // namespace

void TForm1::MuestraEstadoPuerto() {
    LetAbierto->setText((PuertoAbierto     ? QStringLiteral("Puerto %1 Abierto")
                         : PuertoPerdido() ? QStringLiteral("Puerto %1 Desconectado")
                                           : QStringLiteral("Puerto %1 Cerrado"))
                            .arg(Serial1.CommPort()));
    LetAbierto->adjustSize();
    MuestraDispositivo();
}

// The status label's tip names the device behind the selected COM name, as it resolves now.
void TForm1::MuestraDispositivo() {
    const QString ruta = RutaDispositivo(Serial1.CommPort());
    LetAbierto->setToolTip(
        ruta.isEmpty() ? QString()
                       : QStringLiteral("Dispositivo de %1: %2").arg(Serial1.CommPort(), ruta));
}

void TForm1::MuestraBotonPuerto(const QString& texto) { BotSelPuerto1->setText(texto); }

void Nucleo::BotSelPuerto1Click() {
    if (Serial1.Active()) return;
    AbandonaPerdido();
    NumPuerto = NumPuerto >= NumeroComMaximo ? 1 : NumPuerto + 1;
    Serial1.SetCommPort(QStringLiteral("COM%1").arg(NumPuerto));
    MuestraBotonPuerto(QStringLiteral("Puerto %1").arg(NumPuerto));
    MuestraDispositivo();
}

// Each serial device the system has now, with its description and its stable name. The stable
// name (/dev/serial/by-id/...) is what gets written when there is one: it stays the same when
// the adapter is plugged into another socket, where /dev/ttyUSB0 may become /dev/ttyUSB1.
void TForm1::MenuDispositivos(const QPoint& donde) {
    if (Serial1.Active()) return;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("MenuDispositivos"));
    menu.addSection(QStringLiteral("Dispositivo de ") + Serial1.CommPort());
    for (const QSerialPortInfo& p : QSerialPortInfo::availablePorts()) {
        const QStringList porId = NombresPorId(p.systemLocation());
        const QString ruta = porId.isEmpty() ? p.systemLocation() : porId.first();
        QString texto = p.systemLocation();
        if (!p.description().isEmpty()) texto += QStringLiteral("  ") + p.description();
        if (!porId.isEmpty()) texto += QStringLiteral("  (") + porId.first() + QLatin1Char(')');
        menu.addAction(texto, this, [this, ruta] { Despacha([&] { AsignaDispositivo(ruta); }); });
    }
    if (menu.actions().size() == 1)
        menu.addAction(QStringLiteral("(no se encontró ningún dispositivo serie)"))
            ->setEnabled(false);
    menu.exec(BotSelPuerto1->mapToGlobal(donde));
}

void Nucleo::AsignaDispositivo(const QString& ruta) {
    const QString falla = EscribeNombreUsuario(NumPuerto, ruta);
    if (!falla.isEmpty())
        Log->Agrega(QString::fromStdString(
            NotaArchivo(ArchivoPuertosUsuario().toStdString(), 0, falla.toStdString())));
    MuestraDispositivo();
}

// Lines of the port files that could not be read are told once, at start.
void Nucleo::InformaArchivosPuertos() {
    for (const QString& aviso : AvisosArchivosPuertos()) Log->Agrega(aviso);
}

void Nucleo::BotAbrirClick() {
    // A folder another recorder works in is not recorded in: the port stays closed.
    if (const std::string ocupada = TomaCarpetaTrabajo(); !ocupada.empty()) {
        Log->Agrega(QString::fromLocal8Bit(ocupada.c_str()));
        return;
    }
    LeeArchivo();
    AbrirPuertos();
    // The operator's own "Inicializa" that fails is the failure it has always been: the port
    // shows closed and nothing is tried again, a lost device's retries included.
    if (!PuertoAbierto) AbandonaPerdido();
}

// The folder is held already (the port was open, or --headless took it at its start): a retry
// that finds the device reads the settings and opens as "Inicializa" does.
void Nucleo::ReintentaPuerto() {
    if (PuertoAbierto) return;
    Serial1.SetActive(true);
    if (!Serial1.Active()) return;
    LeeArchivo();
    AbrirPuertos();
}

void Nucleo::ReintentaFallas() {
    reintentaFallas_ = true;
    ProgramaReintento();
}

void Nucleo::ProgramaReintento() {
    if (!PuertoAbierto && (perdido_ || reintentaFallas_)) {
        if (!reintentoPuerto_->isActive()) reintentoPuerto_->start(ReintentoPuertoMs);
    } else {
        reintentoPuerto_->stop();
    }
}

void Nucleo::AbandonaPerdido() {
    if (!perdido_) return;
    perdido_ = false;
    ProgramaReintento();
    MuestraEstadoPuerto();
    emit avisos_.CambioPuerto(EstadoPuerto::Cerrado, {});
}

void Nucleo::AbrirPuertos() {
    const bool estabaAbierto = PuertoAbierto;
    if (!PuertoAbierto) Serial1.SetActive(true);
    PuertoAbierto = Serial1.Active();
    if (PuertoAbierto) perdido_ = false;
    ProgramaReintento();
    if (PuertoAbierto) {
        const TSerialPortNG& s = Serial1;
        const auto n = [](long long v) { return QString::number(v); };
        const QString linea =
            QStringView(TextoInicializado)
                .arg(s.CommPort(), n(s.BaudRate()), n(s.ParityType()), n(s.DataBits()),
                     n(s.StopBits()),
                     s.XTOAuto() ? QStringLiteral("Auto") : QStringLiteral("Manual"),
                     n(s.RTOCharDelayTime()), n(s.RTOExtraDelayTime()), n(s.WTOCharDelayTime()),
                     n(s.WTOExtraDelayTime()),
                     s.ReadRequest() ? QStringLiteral("Rápido") : QStringLiteral("Normal"));
        Log->Agrega(linea);
        if (const auto bloqueo = Serial1.TomaAvisoBloqueo())
            Log->Agrega(QStringLiteral(" Archivo de bloqueo %1 del proceso %2, que ya no existe: "
                                       "no se puede borrar (%3); el puerto se abre sin él")
                            .arg(bloqueo->archivo)
                            .arg(bloqueo->proceso)
                            .arg(bloqueo->causa));
        if (!estabaAbierto) {
            emit avisos_.CambioPuerto(EstadoPuerto::Abierto, linea);
            VigilaSilencio();
        }
    } else {
        Log->Agrega(
            QStringLiteral(" Falla De Inicialización en Puerto %1").arg(Serial1.CommPort()));
        Log->Agrega(TextoCausa(Serial1.UltimaFalla(), Serial1.CommPort()));
    }
    MuestraEstadoPuerto();
}

void Nucleo::BotCerrarClick() {
    AbandonaPerdido();
    if (PuertoAbierto) {
        const QString linea = QStringLiteral(" Puerto %1 Cerrado ").arg(Serial1.CommPort());
        Log->Agrega(linea);
        Serial1.SetActive(false);
        PuertoAbierto = false;
        DejaSilencio();
        emit avisos_.CambioPuerto(EstadoPuerto::Cerrado, linea);
    }
    MuestraEstadoPuerto();
}

// The device went away under an open port (a USB adapter pulled, the far side of a
// pseudo-terminal closed). The component has already closed itself and kept what it had
// received; that is processed first, so the lines that arrived before the loss (and the part of
// a line cut short by it) reach the log and the file before it is told. The window says so once,
// with the time, shows the port lost and tries the same device again every ReintentoPuertoMs
// without a word, until it opens (then "Inicializa" logs its report) or the operator gives it up.
void Nucleo::AlPerderDispositivo() {
    if (!PuertoAbierto) return;
    PierdeDispositivoRx();
    PuertoAbierto = false;
    perdido_ = true;
    DejaSilencio();
    const QString linea = QStringLiteral(" Puerto %1 Desconectado").arg(Serial1.CommPort());
    Log->Agrega(ConHora(linea));
    MuestraEstadoPuerto();
    ProgramaReintento();
    emit avisos_.CambioPuerto(EstadoPuerto::Desconectado, linea);
    InformaFallaArchivo();
}
