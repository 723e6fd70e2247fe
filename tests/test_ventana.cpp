// SPDX-License-Identifier: GPL-3.0-or-later
// The main window and the tick, driven like the operator does.
#include "app/Grabacion.h"
#include "app/Traducciones.h"
#include "dias/Eventos.h"
#include "dias/NombreDia.h"
#include "tests/BancoVentana.h"
#include "util/Archivos.h"
#include "util/Formato.h"

#include <QCheckBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QThread>
#include <QtTest>
#include <csignal>

namespace {
// Every push button of the window.
QStringList Botones() {
    return {"BotAbrir", "BotSelPuerto1", "BotCerrar",  "BotSalir",     "Boton1",
            "Boton2",   "Boton3",        "Boton4",     "Boton5",       "Boton6",
            "Boton7",   "Boton8",        "BotLimpiar", "BotIniciarCNC"};
}
} // namespace

class PruebaVentana : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { DispositivoPty::CarpetaEnlaces(); }

    void controles_data();
    void controles();
    void ventanaAlInicio();
    void alturaDelLog();
    void ordenDeTabulacion();
    void enterPulsaElBotonEnfocado_data();
    void enterPulsaElBotonEnfocado();
    void teclaSostenidaPulsaUnaVez_data();
    void teclaSostenidaPulsaUnaVez();
    void enterSostenidoEnviaUnaVez_data();
    void enterSostenidoEnviaUnaVez();
    void escribirSostenidoRepite();
    void teclaSostenidaEnMenuYDialogo_data();
    void teclaSostenidaEnMenuYDialogo();
    void teclaSostenidaEnDialogoDeError();
    void limpiarYSalir();

    void tickLargoNoCambiaElIntervalo();
    void tickDespiertaEnLaRejilla_data();
    void tickDespiertaEnLaRejilla();
    void tickDuermeSoloSinTrabajo_data();
    void tickDuermeSoloSinTrabajo();
    void sinVentanaDespiertaUnaVezPorCluster();
    void lineaDeEstadoBajoElLog();
    void menusDeQtEnEspanol();

    void errorEnManejadorVaAlDialogo();

    void carpetaEnUsoNoSeGraba();
};

void PruebaVentana::controles_data() {
    QTest::addColumn<QString>("nombre");
    QTest::addColumn<QRect>("geometria");
    QTest::addColumn<QString>("texto");
    QTest::addColumn<int>("pixeles");
    QTest::addColumn<bool>("negrita");
    QTest::newRow("Label4") << "Label4" << QRect(16, 216, 73, 20) << "A Enviar:" << 16 << true;
    QTest::newRow("Label1") << "Label1" << QRect(16, 248, 81, 20) << "Recibido :" << 16 << true;
    QTest::newRow("LetAbierto") << "LetAbierto" << QRect(432, 8, 101, 16) << "Puerto 1 Cerrado"
                                << 13 << false;
    QTest::newRow("BotAbrir") << "BotAbrir" << QRect(8, 3, 97, 33) << "Inicializa" << 11 << false;
    QTest::newRow("BotSelPuerto1")
        << "BotSelPuerto1" << QRect(112, 3, 105, 33) << "Puerto : 1" << 11 << false;
    QTest::newRow("BotCerrar") << "BotCerrar" << QRect(224, 3, 97, 33) << "Cerrar Puerto" << 11
                               << false;
    QTest::newRow("BotSalir") << "BotSalir" << QRect(328, 3, 98, 33) << "Salir" << 11 << false;
    QTest::newRow("Edit2") << "Edit2" << QRect(120, 245, 385, 28) << "" << 16 << true;
    QTest::newRow("Edit1") << "Edit1" << QRect(120, 213, 385, 28) << "" << 16 << true;
    const char* letras = "ABCDEFGH";
    for (int i = 1; i <= 8; ++i) {
        const int x = i <= 4 ? 8 : 312, y = 50 + 40 * ((i - 1) % 4);
        QTest::addRow("Boton%d", i) << QString("Boton%1").arg(i) << QRect(x, y, 97, 33)
                                    << QString("Parámetro %1").arg(i) << 11 << false;
        QTest::addRow("EditP%d", i)
            << QString("EditP%1").arg(i) << QRect(i <= 4 ? 120 : 416, y + 3, 177, 28)
            << QString(QChar(letras[i - 1])) << 16 << true;
    }
    QTest::newRow("BotLimpiar") << "BotLimpiar" << QRect(512, 210, 81, 33) << "Limpiar" << 11
                                << false;
    QTest::newRow("BotIniciarCNC")
        << "BotIniciarCNC" << QRect(512, 247, 81, 31) << "Iniciar CNC" << 11 << false;
    QTest::newRow("ckAgregarZ") << "ckAgregarZ" << QRect(472, 280, 129, 17) << "Agregar Z" << 13
                                << false;
    QTest::newRow("ckConEnter") << "ckConEnter" << QRect(472, 304, 129, 17) << "Agregar Enter #13"
                                << 13 << false;
    QTest::newRow("ckModoCNC") << "ckModoCNC" << QRect(472, 328, 129, 17) << "Modo CNC" << 13
                               << false;
    QTest::newRow("ckDatalogger") << "ckDatalogger" << QRect(320, 280, 129, 17) << "Modo Datalogger"
                                  << 13 << false;
    QTest::newRow("ckSoloArchivo")
        << "ckSoloArchivo" << QRect(320, 304, 151, 17) << "Solamente a Archivo" << 13 << false;
}

void PruebaVentana::controles() {
    QFETCH(QString, nombre);
    QFETCH(QRect, geometria);
    QFETCH(QString, texto);
    QFETCH(int, pixeles);
    QFETCH(bool, negrita);
    Programa p;
    QWidget* w = p->findChild<QWidget*>(nombre);
    QVERIFY2(w, qPrintable(nombre));
    if (nombre != "LetAbierto") QCOMPARE(w->geometry(), geometria);
    QCOMPARE(w->font().pixelSize(), pixeles);
    QCOMPARE(w->font().bold(), negrita);
    if (auto* b = qobject_cast<QAbstractButton*>(w)) QCOMPARE(b->text(), texto);
    if (auto* l = qobject_cast<QLabel*>(w)) QCOMPARE(l->text(), texto);
    if (auto* e = qobject_cast<QLineEdit*>(w)) QCOMPARE(e->text(), texto);
}

void PruebaVentana::ventanaAlInicio() {
    Programa p;
    QCOMPARE(p->windowTitle(), "Zavivudez Serial KIVO Ver 1.05");
    QCOMPARE(p->width(), 620);
    QCOMPARE(p->height(), 588);
    QCOMPARE(p->Memo1->height(), 188);
    QCOMPARE(p->Memo1->geometry().topLeft(), QPoint(13, 352));
    QCOMPARE(p->Memo1->width(), 532);
    QVERIFY(p->Memo1->toPlainText().isEmpty());
    QCOMPARE(p->Letrero->text(), "....");
    QCOMPARE(p->Letrero->font().family(), "Courier New");
    QCOMPARE(p->Letrero->font().pixelSize(), 19);
    QVERIFY(p->ckAgregarZ->isChecked());
    for (QCheckBox* c : {p->ckConEnter, p->ckModoCNC, p->ckDatalogger, p->ckSoloArchivo})
        QVERIFY(!c->isChecked());
    QCOMPARE(p->Serial1.CommPort(), "COM1");
    QCOMPARE(p->NumPuerto, 1);
    QCOMPARE(p->Timer1.interval(), 50);
    QVERIFY(!p->Serial1.Active());
    QCOMPARE(p->PeriodoCNC, 15000);
}

void PruebaVentana::alturaDelLog() {
    Programa p;
    p->resize(620, 451);
    QCOMPARE(p->Memo1->height(), 51);
    p->resize(620, 450);
    QCOMPARE(p->Memo1->height(), 51);
    p->resize(620, 700);
    QCOMPARE(p->Memo1->height(), 300);
    p->resize(620, 300);
    QCOMPARE(p->Memo1->height(), 300);
}

void PruebaVentana::ordenDeTabulacion() {
    Programa p;
    const QStringList esperado = {
        "BotAbrir",   "BotSelPuerto1", "BotCerrar",     "BotSalir",     "Edit2",        "Edit1",
        "Boton2",     "Boton3",        "Boton4",        "BotLimpiar",   "ckConEnter",   "Boton1",
        "EditP1",     "EditP2",        "EditP3",        "EditP4",       "Boton5",       "Boton6",
        "Boton7",     "Boton8",        "EditP5",        "EditP6",       "EditP7",       "EditP8",
        "ckAgregarZ", "ckModoCNC",     "BotIniciarCNC", "ckDatalogger", "ckSoloArchivo"};
    p->BotAbrir->setFocus();
    QStringList visto;
    for (int i = 0; i < esperado.size(); ++i) {
        visto << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(visto, esperado);
    QVERIFY(!visto.contains("Memo1"));
}

void PruebaVentana::enterPulsaElBotonEnfocado_data() {
    QTest::addColumn<QString>("boton");
    QTest::addColumn<int>("tecla");
    for (const QString& b : Botones()) {
        QTest::addRow("%s Return", qPrintable(b)) << b << int(Qt::Key_Return);
        QTest::addRow("%s Enter", qPrintable(b)) << b << int(Qt::Key_Enter);
    }
}

void PruebaVentana::enterPulsaElBotonEnfocado() {
    // Every button, reached with Tab, is pressed by Return and by the keypad's Enter, once.
    QFETCH(QString, boton);
    QFETCH(int, tecla);
    Programa p;
    auto* b = p->findChild<QPushButton*>(boton);
    QVERIFY(b);
    QSignalSpy pulsado(b, &QPushButton::clicked);
    p->BotAbrir->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 40 && QApplication::focusWidget() != b; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), b);
    QTest::keyClick(b, Qt::Key(tecla),
                    tecla == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QCOMPARE(pulsado.size(), 1);
}

void PruebaVentana::teclaSostenidaPulsaUnaVez_data() {
    QTest::addColumn<QString>("boton");
    QTest::addColumn<int>("tecla");
    QTest::addColumn<bool>("marcadas"); // the repeats marked as such
    for (const QString& b : Botones()) {
        QTest::addRow("%s Return", qPrintable(b)) << b << int(Qt::Key_Return) << true;
        QTest::addRow("%s Enter", qPrintable(b)) << b << int(Qt::Key_Enter) << true;
        QTest::addRow("%s Space", qPrintable(b)) << b << int(Qt::Key_Space) << true;
    }
    // X11 on a busy machine: each repeat a release and a press of one moment, unmarked.
    for (const QString& b : {QStringLiteral("Boton1"), QStringLiteral("BotIniciarCNC")}) {
        QTest::addRow("%s Return unmarked", qPrintable(b)) << b << int(Qt::Key_Return) << false;
        QTest::addRow("%s Space unmarked", qPrintable(b)) << b << int(Qt::Key_Space) << false;
    }
}

void PruebaVentana::teclaSostenidaPulsaUnaVez() {
    // A key held on a focused button presses it once: the keyboard's repeats are no presses.
    QFETCH(QString, boton);
    QFETCH(int, tecla);
    QFETCH(bool, marcadas);
    Programa p;
    p.carpeta.Escribe("ComandosCNC.Txt", "G00 X10\r\nFIN\r\n");
    auto* b = p->findChild<QPushButton*>(boton);
    QVERIFY(b);
    QSignalSpy pulsado(b, &QPushButton::clicked);
    b->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), b);
    SostieneTecla(Qt::Key(tecla), 10, tecla == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier,
                  marcadas);
    QCOMPARE(pulsado.size(), 1);
    QVERIFY(!b->isDown());
    if (boton == "Boton1") QCOMPARE(p.Log().filter(" Envió ").size(), 1);
    if (boton == "BotIniciarCNC") QCOMPARE(p.Log().filter("Se Leyó").size(), 1);
}

void PruebaVentana::enterSostenidoEnviaUnaVez_data() {
    QTest::addColumn<QString>("caja");
    QTest::addColumn<int>("tecla");
    QTest::addColumn<bool>("marcadas");
    for (const char* c : {"Edit1", "EditP5"}) {
        QTest::addRow("%s Return", c) << c << int(Qt::Key_Return) << true;
        QTest::addRow("%s Enter", c) << c << int(Qt::Key_Enter) << true;
        QTest::addRow("%s Return unmarked", c) << c << int(Qt::Key_Return) << false;
    }
}

void PruebaVentana::enterSostenidoEnviaUnaVez() {
    // A held Enter in a box sends the line once, and no empty line or lone carriage return at
    // each repeat.
    QFETCH(QString, caja);
    QFETCH(int, tecla);
    QFETCH(bool, marcadas);
    ProgramaConDispositivo m;
    Programa& p = m.p;
    p->ckConEnter->setChecked(true);
    p->Edit1->setText("M3");
    auto* c = p->findChild<QLineEdit*>(caja);
    c->setFocus();
    SostieneTecla(Qt::Key(tecla), 10, tecla == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier,
                  marcadas);
    QCOMPARE(p.Log(), QStringList{" 9:05:07 Envió M3"});
    QCOMPARE(p->Edit1->text(), QString());
    p.Ticks(6);
    QCOMPARE(m.dev.LeeHasta(3, 1000), QByteArray("M3\r"));
    p.Ticks(3);
    QCOMPARE(m.dev.LeeHasta(1, 100), QByteArray());
}

void PruebaVentana::escribirSostenidoRepite() {
    // Typing keeps the keyboard's repeat: a held letter or Space writes one character per
    // repeat.
    Programa p;
    p->Edit1->setFocus();
    SostieneTecla(Qt::Key_A, 5);
    QCOMPARE(p->Edit1->text(), QString("aaaaaa"));
    p->EditP[2]->setFocus();
    p->EditP[2]->end(false);
    SostieneTecla(Qt::Key_Space, 3);
    QCOMPARE(p->EditP[2]->text(), QString("B    "));
    QVERIFY(p.Log().isEmpty());
}

void PruebaVentana::teclaSostenidaEnMenuYDialogo_data() {
    // A held Return chooses a job menu's entry, or answers its dialog, once: the repeats that
    // follow fall on the dialog the entry opened, or on the window's focused button.
    QTest::addColumn<bool>("corriendo");      // a job runs when the menu opens
    QTest::addColumn<QString>("entrada");     // the entry the Return is held on
    QTest::addColumn<QString>("desde");       // typed into the dialog, with the Return held there
    QTest::addColumn<bool>("dialogoAbierto"); // the dialog still open once the key is up
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<int>("indice"); // the next command
    const QString leido = "Se Leyó archivo ComandosCNC.Txt, 3 Comandos";
    const QString c1 = " 9:05:07 Envió Comando   1/  3 C1";
    QTest::newRow("on the entry that opens the dialog") << false << "Iniciar desde el comando…"
                                                        << "" << true << QStringList{leido} << 0;
    QTest::newRow("on Pausar envío")
        << true << "Pausar envío"
        << "" << false << QStringList{leido, c1, " 9:05:07 CNC en pausa después del comando 1 de 3"}
        << 2;
    QTest::newRow("in the dialog") << false << "Iniciar desde el comando…"
                                   << "2" << false << QStringList{leido} << 2;
}

void PruebaVentana::teclaSostenidaEnMenuYDialogo() {
    QFETCH(bool, corriendo);
    QFETCH(QString, entrada);
    QFETCH(QString, desde);
    QFETCH(bool, dialogoAbierto);
    QFETCH(QStringList, log);
    QFETCH(int, indice);
    ProgramaConDispositivo m;
    Programa& p = m.p;
    p.carpeta.Escribe("ComandosCNC.Txt", "C1\r\nC2\r\nC3\r\n");
    p->ckModoCNC->setChecked(true);
    if (corriendo) {
        QTest::mouseClick(p->BotIniciarCNC, Qt::LeftButton);
        p.Ticks(1);
    }
    p->BotIniciarCNC->setFocus(); // where the repeats land once the menu and dialog are gone
    std::shared_ptr<bool> arriba;
    bool menuVisto = false, dialogoVisto = false, visto = false, abierto = false;
    QTimer vigia;
    QObject::connect(&vigia, &QTimer::timeout, [&] {
        if (!menuVisto) {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible()) return;
            menuVisto = true;
            for (QAction* a : menu->actions())
                if (a->text() == entrada) menu->setActiveAction(a);
            if (desde.isEmpty())
                arriba = EmpiezaTeclaSostenida(Qt::Key_Return, 10);
            else
                QTimer::singleShot(0, menu, [menu] { QTest::keyClick(menu, Qt::Key_Return); });
            return;
        }
        auto* dialogo = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (!desde.isEmpty() && !dialogoVisto && dialogo && dialogo->isVisible()) {
            dialogoVisto = true;
            QSpinBox* caja = dialogo->findChild<QSpinBox*>();
            caja->selectAll();
            QTest::keyClicks(caja, desde);
            arriba = EmpiezaTeclaSostenida(Qt::Key_Return, 10);
            return;
        }
        if (arriba && *arriba && !visto) {
            visto = true;
            abierto = dialogo && dialogo->isVisible();
            if (abierto) dialogo->reject();
        }
    });
    vigia.start(5);
    const QPoint punto(5, 5);
    QContextMenuEvent clic(QContextMenuEvent::Mouse, punto, p->BotIniciarCNC->mapToGlobal(punto));
    QApplication::sendEvent(p->BotIniciarCNC, &clic);
    QTRY_VERIFY_WITH_TIMEOUT(visto, 20000);
    vigia.stop();
    QCOMPARE(abierto, dialogoAbierto);
    QCOMPARE(p.Log(), log);
    QCOMPARE(p->IndiceCNC, indice);
}

void PruebaVentana::teclaSostenidaEnDialogoDeError() {
    // Return held on the standard error dialog closes it once; the repeats that follow fall on
    // the window's focused button and press nothing.
    CarpetaTrabajo carpeta;
    TForm1 form;
    form.Timer1.stop();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.BotLimpiar->setFocus();
    QSignalSpy pulsado(form.BotLimpiar, &QPushButton::clicked);
    std::shared_ptr<bool> arriba;
    bool visto = false;
    QTimer vigia;
    QObject::connect(&vigia, &QTimer::timeout, [&] {
        auto* caja = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!arriba && caja && caja->isVisible())
            arriba = EmpiezaTeclaSostenida(Qt::Key_Return, 10);
        if (arriba && *arriba) {
            visto = true;
            if (caja) caja->reject();
        }
    });
    vigia.start(5);
    form.Despacha([] { throw ErrorES(28); });
    QTRY_VERIFY_WITH_TIMEOUT(visto, 20000);
    vigia.stop();
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(pulsado.size(), 0);
}

void PruebaVentana::limpiarYSalir() {
    Programa p;
    p->Memo1->Agrega("uno");
    p->LineaRx = "abc";
    QTest::mouseClick(p->BotLimpiar, Qt::LeftButton);
    QVERIFY(p->Memo1->toPlainText().isEmpty());
    QCOMPARE(p->LineaRx, "abc");
    QVERIFY(p->isVisible());
    QTest::mouseClick(p->BotSalir, Qt::LeftButton);
    QVERIFY(!p->isVisible());
}

void PruebaVentana::tickLargoNoCambiaElIntervalo() {
    // Ticks that overrun their interval (a slow error dialog here, shown again for every
    // line the day's file does not take) keep coming, and the timer keeps its interval: the
    // command clock counts by it.
    Programa p({}, false);
    QDir().mkdir(QString::fromStdString(TForm1::NombreArchivoDia()));
    int llamadas = 0;
    p->MuestraError = [&](const QString&, const QString&) {
        ++llamadas;
        p->PendienteRx[1].Agrega("otra linea\r");
        QThread::msleep(80); // the dialog's slowness: the tick overruns its interval
    };
    p->PendienteRx[1].Agrega("linea 1\rlinea 2\rlinea 3\rlinea 4\rlinea 5\r");
    QTRY_VERIFY_WITH_TIMEOUT(llamadas >= 3, 5000);
    QCOMPARE(p->Timer1.interval(), 50);
    QTRY_VERIFY_WITH_TIMEOUT(llamadas >= 6, 5000);
    QCOMPARE(p->Timer1.interval(), 50);
    QVERIFY(p->Timer1.isActive() || llamadas > 3);
}

void PruebaVentana::tickDespiertaEnLaRejilla_data() {
    // One row for each way work comes to a sleeping tick, and what the work then does.
    QTest::addColumn<QString>("trabajo");
    QTest::addColumn<QByteArray>("alEquipo"); // what then reaches the device
    QTest::newRow("Enter en Edit1") << "enter" << QByteArray("AB");
    QTest::newRow("Parámetro 1") << "parametro" << QByteArray("AZ");
    QTest::newRow("Iniciar CNC") << "iniciar" << QByteArray("G00Z");
    QTest::newRow("Modo CNC") << "modo" << QByteArray("G00Z");
    QTest::newRow("Continuar envío") << "continuar" << QByteArray("G01Z");
    QTest::newRow("Iniciar desde el comando") << "desde" << QByteArray("G01Z");
    QTest::newRow("cluster recibido") << "cluster" << QByteArray();
    QTest::newRow("dispositivo perdido") << "perdido" << QByteArray();
}

void PruebaVentana::tickDespiertaEnLaRejilla() {
    // With nothing to do the tick stops firing; the event that brings work arms it again at the
    // next point of the 50 ms grid its last tick left: not at once, not a whole interval later.
    QFETCH(QString, trabajo);
    QFETCH(QByteArray, alEquipo);
    DispositivoPty dev;
    Programa p(Ajustes({9600, 0, 8, 0, 0, 0, 5, 1100, 250, 0, 50, 100000}), false);
    p.carpeta.Escribe("ComandosCNC.Txt", "G00\r\nG01\r\n");
    QElapsedTimer reloj;
    reloj.start();
    qint64 ultimoTickNs = 0;
    QObject::connect(&p->Timer1, &QTimer::timeout, [&] { ultimoTickNs = reloj.nsecsElapsed(); });
    p.Inicializa();
    // A job armed while "Modo CNC" is unchecked counts no time: the tick sleeps all the same.
    if (trabajo == "modo") QTest::mouseClick(p->BotIniciarCNC, Qt::LeftButton);
    // A paused job counts no time either.
    if (trabajo == "continuar") {
        QTest::mouseClick(p->ckModoCNC, Qt::LeftButton);
        QTest::mouseClick(p->BotIniciarCNC, Qt::LeftButton);
        QCOMPARE(dev.LeeHasta(4, 5000), QByteArray("G00Z"));
        p.MenuCNC("Pausar envío");
    }
    if (trabajo == "iniciar" || trabajo == "desde") QTest::mouseClick(p->ckModoCNC, Qt::LeftButton);
    // The work comes in the middle of an interval, where waking wrong shows most, once the tick
    // sleeps (a menu or a dialog opening is input too, and wakes it for a while).
    const auto enMedio = [&] {
        QTRY_VERIFY_WITH_TIMEOUT(p->TickDormido(), 10000);
        QCOMPARE(p->MsHastaTick(), -1);
        const auto fase = [&] { return (reloj.nsecsElapsed() - ultimoTickNs) / 1000000 % 50; };
        while (fase() < 20 || fase() > 30) QTest::qWait(1);
    };
    if (trabajo == "continuar") {
        p.MenuCNC("Continuar envío", {}, enMedio);
    } else if (trabajo == "desde") {
        p.MenuCNC("Iniciar desde el comando…", "2", enMedio);
    } else {
        enMedio();
        if (QTest::currentTestFailed()) return;
    }
    if (trabajo == "enter") {
        p->Edit1->setText("AB");
        QTest::keyClick(p->Edit1, Qt::Key_Return);
    } else if (trabajo == "parametro") {
        QTest::mouseClick(p->Boton[1], Qt::LeftButton);
    } else if (trabajo == "iniciar") {
        QTest::mouseClick(p->BotIniciarCNC, Qt::LeftButton);
    } else if (trabajo == "modo") {
        QTest::mouseClick(p->ckModoCNC, Qt::LeftButton);
    } else if (trabajo == "cluster" || trabajo == "perdido") {
        if (trabajo == "cluster")
            dev.Escribe("linea\r");
        else
            dev.Desconecta();
        QElapsedTimer espera;
        espera.start();
        while (p->TickDormido() && espera.elapsed() < 5000) QTest::qWait(1);
    }
    if (QTest::currentTestFailed()) return;
    const int falta = p->MsHastaTick();
    const qint64 desdeUltimo = (reloj.nsecsElapsed() - ultimoTickNs) / 1000000;
    QVERIFY2(falta >= 0, "the tick did not wake");
    // Where the armed tick falls on the grid: 0 is on it. A few ms of slack for rounding and
    // for the moment the test saw the last tick.
    const qint64 desvio = (desdeUltimo + falta + 25) % 50 - 25;
    QVERIFY2(
        qAbs(desvio) <= 4,
        qPrintable(
            QString("%1 ms after the last tick, the next in %2 ms").arg(desdeUltimo).arg(falta)));
    QTRY_VERIFY_WITH_TIMEOUT(p->Timer1.isActive(), 5000);
    // And the tick does the work that woke it.
    if (!alEquipo.isEmpty()) {
        QByteArray llegado;
        QTRY_VERIFY_WITH_TIMEOUT((llegado += dev.Lee()).endsWith(alEquipo), 5000);
    }
    if (trabajo == "cluster") QTRY_VERIFY_WITH_TIMEOUT(p.Log().last().endsWith(" linea(13)"), 5000);
}

void PruebaVentana::tickDuermeSoloSinTrabajo_data() {
    QTest::addColumn<QByteArray>("opciones"); // OpcionesCNC.Txt
    QTest::addColumn<bool>("pausa");          // the job paused from its menu
    QTest::addColumn<bool>("duerme");
    QTest::newRow("job running") << QByteArray() << false << false;
    QTest::newRow("job waiting for its acknowledgement")
        << QByteArray("esperar_acuse=1\n") << false << false;
    QTest::newRow("job paused") << QByteArray() << true << true;
}

void PruebaVentana::tickDuermeSoloSinTrabajo() {
    // A job that counts time keeps the tick awake, also while the next command waits for the
    // machine; a paused one counts none, and lets it sleep. Counted in ticks, not in time: the
    // tick sleeps after ten with nothing to do.
    QFETCH(QByteArray, opciones);
    QFETCH(bool, pausa);
    QFETCH(bool, duerme);
    DispositivoPty dev;
    Programa p(Ajustes({9600, 0, 8, 0, 0, 0, 5, 1100, 250, 0, 50, 100000}), false);
    if (!opciones.isEmpty()) p.carpeta.Escribe("OpcionesCNC.Txt", opciones);
    p.carpeta.Escribe("ComandosCNC.Txt", "G00\r\nG01\r\n");
    p.Inicializa();
    QTest::mouseClick(p->ckModoCNC, Qt::LeftButton);
    QTest::mouseClick(p->BotIniciarCNC, Qt::LeftButton);
    QCOMPARE(dev.LeeHasta(4, 5000), QByteArray("G00Z"));
    if (pausa) p.MenuCNC("Pausar envío");
    QSignalSpy ticks(&p->Timer1, &QTimer::timeout);
    QTRY_VERIFY_WITH_TIMEOUT(p->TickDormido() || ticks.size() >= 30, 10000);
    QCOMPARE(p->TickDormido(), duerme);
    QCOMPARE(p->CncOcioso(), duerme);
}

void PruebaVentana::sinVentanaDespiertaUnaVezPorCluster() {
    // Without a window the bytes wait at the port until the tick's grid point after their
    // grouping moment; that one tick makes the cluster, records the line and goes back to
    // sleep. The line box and the banner are left alone.
    DispositivoPty dev;
    Programa p(Ajustes({9600, 0, 8, 0, 0, 0, 250, 1100, 250, 0, 50, 100000}), false);
    p->FijaSinVentana();
    p.Inicializa();
    const QString letrero = p->Letrero->text();
    QElapsedTimer reloj;
    reloj.start();
    qint64 ultimoTickNs = 0;
    QObject::connect(&p->Timer1, &QTimer::timeout, [&] { ultimoTickNs = reloj.nsecsElapsed(); });
    QTRY_VERIFY_WITH_TIMEOUT(p->TickDormido(), 10000);
    QSignalSpy ticks(&p->Timer1, &QTimer::timeout);
    QSignalSpy clusters(&p->Serial1, &TSerialPortNG::OnRxClusterEvent);
    dev.Escribe("linea\r");
    QTRY_VERIFY_WITH_TIMEOUT(p->Serial1.BytesEnEspera() > 0 || clusters.size() > 0, 5000);
    const qint64 plazo = p->Serial1.MsHastaAgrupar();
    const int falta = p->MsHastaTick();
    if (plazo > 0) {
        // Before the grouping moment: nothing made yet, the tick armed at the grid point after it.
        QCOMPARE(clusters.size(), 0);
        QVERIFY2(falta > plazo,
                 qPrintable(QString("tick in %1 ms, cluster in %2 ms").arg(falta).arg(plazo)));
        const qint64 desdeUltimo = (reloj.nsecsElapsed() - ultimoTickNs) / 1000000;
        const qint64 desvio = (desdeUltimo + falta + 25) % 50 - 25;
        QVERIFY2(qAbs(desvio) <= 4,
                 qPrintable(QString("%1 ms after the last tick, the next in %2 ms")
                                .arg(desdeUltimo)
                                .arg(falta)));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!p.Log().isEmpty() && p.Log().last().endsWith(" linea(13)"), 5000);
    QCOMPARE(clusters.size(), 1);
    QVERIFY(p->TickDormido());
    QCOMPARE(ticks.size(), 0); // the tick that recorded it was the only one
    QCOMPARE(p->MsHastaTick(), -1);
    QCOMPARE(p->Letrero->text(), letrero);
    QCOMPARE(p->Edit2->text(), QString());
}

void PruebaVentana::lineaDeEstadoBajoElLog() {
    // The job's status line takes the free space under the log, as wide as the log, and follows
    // the log's lower edge as the window's height moves it; it covers no control.
    Programa p;
    QLabel* estado = p->findChild<QLabel*>("LetEstadoCNC");
    QVERIFY(estado);
    QCOMPARE(estado->text(), QString());
    QCOMPARE(estado->geometry(), QRect(13, 542, 532, 17));
    QVERIFY(estado->geometry().bottom() < p->height());
    for (QWidget* w : p->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (w != estado && w != p->Letrero)
            QVERIFY2(!w->geometry().intersects(estado->geometry()), qPrintable(w->objectName()));
    p->resize(620, 700);
    QCOMPARE(estado->geometry(), QRect(13, 654, 532, 17));
    p->resize(620, 451);
    QCOMPARE(estado->geometry(), QRect(13, 405, 532, 17));
    p->resize(620, 300); // the log keeps its height, and the line its place
    QCOMPARE(estado->geometry(), QRect(13, 405, 532, 17));
}

void PruebaVentana::menusDeQtEnEspanol() {
    // Qt's own menus speak the program's language: the log's right-click menu.
    Programa p;
    QVERIFY(InstalaTraduccionesQt());
    QStringList entradas;
    QTimer vigia;
    QObject::connect(&vigia, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible()) return;
        vigia.stop();
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) entradas << a->text().section('\t', 0, 0);
        menu->close();
    });
    vigia.start(5);
    QTest::mouseClick(p->windowHandle(), Qt::RightButton, {},
                      p->Memo1->viewport()->mapTo(p.form.get(), QPoint(20, 20)));
    QTRY_VERIFY(!vigia.isActive());
    QCOMPARE(entradas, (QStringList{"&Deshacer", "&Rehacer", "Cor&tar", "&Copiar", "&Pegar",
                                    "Borrar", "Seleccionar todo", "Gráfica de datos"}));
}

void PruebaVentana::errorEnManejadorVaAlDialogo() {
    Programa p;
    p->Despacha([] { throw ErrorES(ENOENT); });
    p->Despacha([] { throw ErrorES(28); });
    // Titled with the application's title: the executable's name.
    const QString t = QCoreApplication::applicationName() + "|";
    QCOMPARE(p.errores, (QStringList{t + "File not found.", t + "I/O error 28."}));
}

// One recorder per working folder: a window started in a folder a recorder without a screen
// works in writes no event there and publishes nothing, does not open its port at
// "Inicializa", and says who holds the folder; once that recorder is gone, "Inicializa" takes
// the folder, and the window's events begin as at a start. Then the window holds the folder,
// and a recorder started there is refused.
void PruebaVentana::carpetaEnUsoNoSeGraba() {
    DispositivoPty dev(1);
    Programa p(Ajustes({9600, 0, 8, 0, 0, 0, 5, 1100, 250, 0, 50, 1000}));
    const QString carpeta = QFileInfo(p.carpeta.Ruta(".")).canonicalFilePath();
    const QString eventos = QString::fromStdString(NombreArchivoDia(FechaEntera(), PrefijoEventos));
    const auto grabador = [&carpeta](QProcess& g) {
        QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
        entorno.remove("DISPLAY");
        entorno.remove("WAYLAND_DISPLAY");
        entorno.remove("QT_QPA_PLATFORM");
        g.setProcessEnvironment(entorno);
        g.setWorkingDirectory(QDir::tempPath());
        g.start(KIVO_SERIALKIVO,
                {"--headless", "--carpeta", carpeta, "--port", "COM1=/nonexistent/ttyUSB7"});
    };
    const auto linea = [&carpeta](qint64 pid) {
        return QStringLiteral(" Carpeta %1 ya en uso por serialkivo (PID %2): cada equipo "
                              "necesita su carpeta de trabajo")
            .arg(carpeta)
            .arg(pid);
    };
    QProcess otro;
    grabador(otro);
    QVERIFY(otro.waitForStarted(5000));
    QTRY_COMPARE_WITH_TIMEOUT(p.carpeta.Lee(".serialkivo.cerrojo"),
                              QByteArray::number(otro.processId()) + "\n", 10000);
    QTRY_VERIFY_WITH_TIMEOUT(p.carpeta.Lee(eventos).contains(" Programa iniciado"), 10000);
    const QByteArray suyos = p.carpeta.Lee(eventos);

    Grabacion grabacion(*p, {}, {});
    grabacion.IniciaArchivo();
    grabacion.IniciaPublicacion();
    QVERIFY(!grabacion.Iniciada());
    p->Memo1->Limpia();
    p.Inicializa();
    QCOMPARE(p.Log(), QStringList{linea(otro.processId())});
    QVERIFY(!p->PuertoAbierto);
    QVERIFY(!grabacion.Iniciada());
    QCOMPARE(p.carpeta.Lee(eventos), suyos);

    ::kill(pid_t(otro.processId()), SIGKILL);
    QVERIFY(otro.waitForFinished(5000));
    const QByteArray antes = p.carpeta.Lee(eventos);
    p->Memo1->Limpia();
    p.Inicializa();
    QVERIFY(p->PuertoAbierto);
    QVERIFY(grabacion.Iniciada());
    QVERIFY(!p.Log().join('\n').contains("ya en uso"));
    const QList<QByteArray> nuevos = p.carpeta.Lee(eventos).mid(antes.size()).split('\n');
    QCOMPARE(nuevos.size(), 3);
    QVERIFY(nuevos[0].endsWith(
        QByteArray(TextoInicioPrograma.data(), qsizetype(TextoInicioPrograma.size())) + "\r"));
    QVERIFY(nuevos[1].contains(" Puerto COM1 Inicializado OK "));

    QProcess segundo;
    grabador(segundo);
    QVERIFY(segundo.waitForFinished(10000));
    QCOMPARE(segundo.exitCode(), 1);
    QCOMPARE(QString::fromUtf8(segundo.readAllStandardError()),
             linea(QCoreApplication::applicationPid()) + "\n");
    QCOMPARE(segundo.readAllStandardOutput(), QByteArray());
    grabacion.Termina();
}

QTEST_MAIN(PruebaVentana)
#include "test_ventana.moc"
