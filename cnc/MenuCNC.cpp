// SPDX-License-Identifier: GPL-3.0-or-later
// The job menu, the right-click of "Iniciar CNC": the operator pauses the job, lets it go on, or
// starts it from a chosen command.
#include "app/Memo.h"
#include "app/SerialModemUnidad.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>
#include <QPushButton>

void TForm1::MenuTrabajoCNC(const QPoint& donde) {
    const bool corre = IndiceCNC > 0 && ckModoCNC->isChecked() && !trabajoCNC_.Pausado();
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("MenuTrabajoCNC"));
    const auto entrada = [&]<class C>(const QString& texto, void (C::*accion)(), bool aplica) {
        menu.addAction(texto, this,
                       [this, accion] {
                           Despacha([this, accion] { (static_cast<C*>(this)->*accion)(); });
                       })
            ->setEnabled(aplica);
    };
    entrada(QStringLiteral("Pausar envío"), &TForm1::PausaCNC, corre);
    entrada(QStringLiteral("Continuar envío"), &TForm1::ContinuaCNC,
            IndiceCNC > 0 && trabajoCNC_.Pausado());
    entrada(QStringLiteral("Iniciar desde el comando…"), &TForm1::IniciaDesdeComandoCNC, true);
    entrada(QStringLiteral("Abrir trabajo…"), &TForm1::AbreTrabajoCNC, true);
    const bool tiempoReal = respuestasCNC_.TiempoReal() && PuertoAbierto;
    entrada(QStringLiteral("Retener (!)"), &TForm1::RetieneCNC, tiempoReal);
    entrada(QStringLiteral("Reanudar (~)"), &TForm1::ReanudaCNC, tiempoReal);
    entrada(QStringLiteral("Reiniciar controlador (Ctrl-X)"), &TForm1::ReiniciaControladorCNC,
            tiempoReal);
    menu.exec(BotIniciarCNC->mapToGlobal(donde));
}

// No further command goes to the transmit queue; what is in it still leaves, so a command is
// never cut in half.
void Nucleo::PausaCNC() {
    if (IndiceCNC <= 0 || !Marcada(Casilla::ModoCNC) || trabajoCNC_.Pausado()) return;
    trabajoCNC_.Pausa();
    trabajoCNC_.Guia();
    Log->Agrega(ConHora(QStringLiteral(" CNC en pausa después del comando %1 de %2")
                            .arg(IndiceCNC - 1)
                            .arg(TotalCNC)));
    // The controller holds the motion already under way too.
    if (respuestasCNC_.TiempoReal()) RetieneCNC();
    MuestraTrabajoCNC();
}

// The next command goes at the next tick; the period runs from it as before.
void Nucleo::ContinuaCNC() {
    if (IndiceCNC <= 0 || !trabajoCNC_.Pausado()) return;
    trabajoCNC_.Continua();
    ComandoDebido();
    Log->Agrega(ConHora(
        QStringLiteral(" CNC continúa en el comando %1 de %2").arg(IndiceCNC).arg(TotalCNC)));
    if (respuestasCNC_.TiempoReal()) ReanudaCNC();
    MuestraTrabajoCNC();
}

// Nothing changes until the operator has said where the job starts: the file is read aside, and
// a job that runs goes on sending while the dialog is open (it runs the event loop, and the tick
// with it). Cancelled, all stays as it was. Accepted, the job there was ends with its end line,
// then the new one is loaded and armed.
void TForm1::IniciaDesdeComandoCNC() {
    CargaCNC carga = LeeComandosCNC();
    const int total = carga.ruta.empty() ? int(carga.comandos.size()) : carga.archivo.Total();
    const bool conTrabajo = IndiceCNC > 0;
    if (!conTrabajo) {
        // No job to keep: the load is the window's at once, as "Iniciar CNC" makes it.
        if (!InstalaCargaCNC(std::move(carga))) return;
    } else if (!carga.Lista()) {
        RegistraCargaCNC(carga); // why there is nothing to start from; the job goes on
        return;
    }
    // The command's text under the number, as it is typed, so the operator sees where the
    // machine resumes.
    QInputDialog dialogo(this);
    dialogo.setWindowTitle(QStringLiteral("Iniciar desde el comando"));
    dialogo.setInputMode(QInputDialog::IntInput);
    dialogo.setIntRange(1, total);
    const QString pregunta = QStringLiteral("Comando desde el que se envía (1 a %1):").arg(total);
    const auto muestra = [&](int n) {
        const std::string texto = conTrabajo ? carga.Texto(n) : TextoComandoCNC(n);
        dialogo.setLabelText(pregunta + QLatin1Char('\n') + DeBytes(texto));
    };
    muestra(1);
    dialogo.setIntValue(1);
    connect(&dialogo, &QInputDialog::intValueChanged, &dialogo, muestra);
    const bool aceptado = dialogo.exec() == QDialog::Accepted;
    const int desde = dialogo.intValue();
    if (!aceptado) return;
    if (conTrabajo) {
        trabajoCNC_.Guia(); // replaced from the job menu: its time is logged too
        DetieneTrabajoCNC();
        if (!InstalaCargaCNC(std::move(carga))) return;
    }
    ArmaCNC(desde, true);
}

// A job file of any length, chosen in a dialog; it is streamed as archivo= streams it.
void TForm1::AbreTrabajoCNC() {
    const QString ruta = QFileDialog::getOpenFileName(
        this, QStringLiteral("Abrir trabajo"), QString(),
        QStringLiteral("Trabajos (*.nc *.gcode *.ngc *.tap *.txt *.Txt);;Todos (*)"));
    if (ruta.isEmpty()) return;
    CargaTrabajoCNC(ruta.toLocal8Bit().toStdString());
}
