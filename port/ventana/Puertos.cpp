// Port selection, "Inicializa", "Cerrar Puerto" and the status label.
#include "app/Memo.h"
#include "app/SerialModemUnidad.h"
#include "util/Formato.h"

#include <QLabel>
#include <QPushButton>
#include <cerrno>

namespace {
QString Numero(long long v) { return QString::fromStdString(EnteroATexto(v)); }

// The line that follows " Falla De Inicialización": the device tried, why it could not be
// opened, and what the operator can do about it.
QString TextoCausa(const CausaApertura& c, const QString& commPort) {
    QString causa;
    switch (c.codigo) {
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
        causa = QStringLiteral("no existe");
        // Only the default name is a guess worth explaining; a name mapped on purpose is not.
        if (c.origen == OrigenRuta::Sistema)
            causa += QStringLiteral("; para un adaptador USB use --port ") + commPort +
                     QStringLiteral("=/dev/ttyUSB0 o KIVO_PORT_DIR");
        break;
    case EACCES:
        causa = QStringLiteral("permiso denegado; el usuario debe pertenecer al grupo ") + c.grupo;
        break;
    case EBUSY: {
        causa = QStringLiteral("en uso por otro programa");
        QStringList pids;
        for (qint64 pid : c.procesos) pids << Numero(pid);
        if (pids.size() == 1) causa += QStringLiteral(" (proceso ") + pids[0] + QLatin1Char(')');
        if (pids.size() > 1)
            causa +=
                QStringLiteral(" (procesos ") + pids.join(QStringLiteral(", ")) + QLatin1Char(')');
        break;
    }
    default:
        causa = c.mensaje;
    }
    return QStringLiteral(" Dispositivo ") + c.ruta + QStringLiteral(": ") + causa;
}
} // namespace

void TForm1::MuestraEstadoPuerto() {
    LetAbierto->setText(QStringLiteral("Puerto ") + Serial1.CommPort() + QStringLiteral(" ") +
                        (PuertoAbierto ? QStringLiteral("Abierto") : QStringLiteral("Cerrado")));
    LetAbierto->adjustSize();
    MuestraDispositivo();
}

// The status label's tip names the device behind the selected COM name, as it resolves now.
void TForm1::MuestraDispositivo() {
    const QString ruta = RutaDispositivo(Serial1.CommPort());
    LetAbierto->setToolTip(ruta.isEmpty() ? QString()
                                          : QStringLiteral("Dispositivo de ") + Serial1.CommPort() +
                                                QStringLiteral(": ") + ruta);
}

void TForm1::BotSelPuerto1Click() {
    if (Serial1.Active()) return;
    NumPuerto = NumPuerto >= 20 ? 1 : NumPuerto + 1;
    Serial1.SetCommPort(QStringLiteral("COM") + Numero(NumPuerto));
    BotSelPuerto1->setText(QStringLiteral("Puerto ") + Numero(NumPuerto));
    MuestraDispositivo();
}

void TForm1::BotAbrirClick() {
    LeeArchivo();
    AbrirPuertos();
}

void TForm1::AbrirPuertos() {
    if (!PuertoAbierto) Serial1.SetActive(true);
    PuertoAbierto = Serial1.Active();
    if (PuertoAbierto) {
        const TSerialPortNG& s = Serial1;
        Memo1->Agrega(
            QStringLiteral(" Puerto ") + s.CommPort() + QStringLiteral(" Inicializado OK ") +
            Numero(s.BaudRate()) + QStringLiteral(" Paridad:") + Numero(s.ParityType()) +
            QStringLiteral(" DataBits:") + Numero(s.DataBits()) + QStringLiteral(" Paro:") +
            Numero(s.StopBits()) +
            (s.XTOAuto() ? QStringLiteral(" Auto ") : QStringLiteral(" Manual ")) +
            Numero(s.RTOCharDelayTime()) + QStringLiteral(" ") + Numero(s.RTOExtraDelayTime()) +
            QStringLiteral(" ") + Numero(s.WTOCharDelayTime()) + QStringLiteral(" ") +
            Numero(s.WTOExtraDelayTime()) + QStringLiteral(" ") +
            (s.ReadRequest() ? QStringLiteral("Rápido") : QStringLiteral("Normal")));
    } else {
        Memo1->Agrega(QStringLiteral(" Falla De Inicialización en Puerto ") + Serial1.CommPort());
        Memo1->Agrega(TextoCausa(Serial1.UltimaFalla(), Serial1.CommPort()));
    }
    MuestraEstadoPuerto();
}

void TForm1::BotCerrarClick() {
    if (PuertoAbierto) {
        Memo1->Agrega(QStringLiteral(" Puerto ") + Serial1.CommPort() +
                      QStringLiteral(" Cerrado "));
        Serial1.SetActive(false);
        PuertoAbierto = false;
    }
    MuestraEstadoPuerto();
}

// The device went away under an open port (a USB adapter pulled, the far side of a
// pseudo-terminal closed). The component has already closed itself and kept what it had
// received; that is processed first, so the lines that arrived before the loss (and the part of
// a line cut short by it) reach the log and the file before it is told. The window says so once and
// shows the port closed, so that one "Inicializa" opens it again when the device is back.
void TForm1::AlPerderDispositivo() {
    if (!PuertoAbierto) return;
    PierdeDispositivoRx();
    PuertoAbierto = false;
    Memo1->Agrega(QStringLiteral(" Puerto ") + Serial1.CommPort() +
                  QStringLiteral(" Desconectado"));
    MuestraEstadoPuerto();
    InformaFallaArchivo();
}
