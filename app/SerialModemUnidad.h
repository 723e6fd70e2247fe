// SPDX-License-Identifier: GPL-3.0-or-later
// The main window TForm1: the recorder (app/Nucleo.h) with its controls, and the handlers that
// only the window has (the operator's sends, the menus, the dialogs, the line box's edits).
//
// The class is declared once here; each subsystem defines its own handlers in its folder
// (port/, tx/, rx/, cnc/), so a folder holds its subsystem's code while the window reads as
// one unit. A freshly constructed TForm1 is a fresh program: all state lives in it.
#pragma once

#include "app/Nucleo.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TMemo;

class TForm1 : public QWidget, public Nucleo {
    Q_OBJECT
  public:
    // `muestraError` replaces the standard error dialog from the first moment (tests record
    // instead of blocking on a modal box); empty means the standard dialog.
    explicit TForm1(Dialogo muestraError = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    // --- Controls ---
    QLabel* Label4;
    QLabel* Label1;
    QLabel* LetAbierto;
    QLabel* Letrero;
    QPushButton* BotAbrir;
    QPushButton* BotSelPuerto1;
    QPushButton* BotCerrar;
    QPushButton* BotSalir;
    TMemo* Memo1;
    QLineEdit* Edit2;
    QLineEdit* Edit1;
    std::array<QPushButton*, 9> Boton{}; // Boton[1]..Boton[8]
    std::array<QLineEdit*, 9> EditP{};   // EditP[1]..EditP[8]
    QPushButton* BotLimpiar;
    QPushButton* BotIniciarCNC;
    QCheckBox* ckAgregarZ;
    QCheckBox* ckConEnter;
    QCheckBox* ckModoCNC;
    QCheckBox* ckDatalogger;
    QCheckBox* ckSoloArchivo;
    // Beyond the window's design: where the command job stands, under the log.
    QLabel* LetEstadoCNC;

    // --- Application shell (app/) ---
    void FormResize();
    void BotLimpiarClick();
    // No key press or click can come either: every event would pass the watch for nothing.
    void FijaSinVentana() override;

    // --- Settings and port (port/ventana/) ---
    // The port button's right-click menu: the serial devices found now, for the selected COM
    // name. Choosing one is AsignaDispositivo.
    void MenuDispositivos(const QPoint& donde);

    // --- Transmission (tx/) ---
    void Edit1KeyPress(QObject* Sender, char& Key);
    void BotonClick(int n);
    void Boton1Click() { BotonClick(1); }
    void Boton2Click() { BotonClick(2); }
    void Boton3Click() { BotonClick(3); }
    void Boton4Click() { BotonClick(4); }
    void Boton5Click() { BotonClick(5); }
    void Boton6Click() { BotonClick(6); }
    void Boton7Click() { BotonClick(7); }
    void Boton8Click() { BotonClick(8); }

    // --- Command streaming (cnc/) ---
    // The right-click menu of "Iniciar CNC": "Pausar envío", "Continuar envío" and "Iniciar
    // desde el comando…", each enabled only where it applies.
    void MenuTrabajoCNC(const QPoint& donde);
    // Loads the command file as "Iniciar CNC" does, asks for the command to start from and
    // streams from it.
    void IniciaDesdeComandoCNC();
    // "Abrir trabajo…": a job file chosen in a dialog, streamed as archivo= streams it.
    void AbreTrabajoCNC();

  signals:
    // The core's (AvisosNucleo), relayed.
    void CambioPuerto(EstadoPuerto estado, const QString& linea);
    void CambioDatos(bool sinDatos, const QString& linea);
    void RegistrosEscritos();

  protected:
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* e) override;

    bool Marcada(Casilla c) const override;
    bool VentanaVisible() const override { return isVisible(); }
    void MuestraRecepcion(bool forzar) override;
    void MuestraEstadoPuerto() override;
    void MuestraDispositivo() override;
    void MuestraBotonPuerto(const QString& texto) override;
    void MuestraEstadoCNC(const QString& linea) override;
    void TomaAnchoInicial() override { resize(620, height()); }
    void CierraVentana() override { close(); }

  private:
    void CreaControles();
    void EnlazaEventos();
    std::unique_ptr<QObject> vigiaEntrada_; // wakes the tick at every key press and click
    // The status line stays under the log as the log follows the window's height.
    void ColocaEstadoCNC();
    void Edit2Change(const QString& texto); // the operator's edits only
};
