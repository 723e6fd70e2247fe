// SPDX-License-Identifier: GPL-3.0-or-later
// Command streaming: the command file and the scheduler, tick by tick and with the real timer,
// against a pseudo-terminal playing the machine.
#include "tests/BancoVentana.h"
#include "util/Archivos.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

namespace {
QByteArray Comandos(const QStringList& lineas) { return lineas.join("\r\n").toLatin1() + "\r\n"; }

// The machine: the shared program with its device, plus what the machine received so far.
struct Maquina : ProgramaConDispositivo {
    QByteArray linea;
    void Carga(const QStringList& comandos) {
        p.carpeta.Escribe("ComandosCNC.Txt", Comandos(comandos));
        QTest::mouseClick(p->BotIniciarCNC, Qt::LeftButton);
    }
    // One tick; returns the commands logged in it.
    QStringList Tick() {
        const int antes = int(p.Log().size());
        p.Ticks(1);
        linea += dev.Lee();
        return p.Log().mid(antes).filter(" Envió Comando ");
    }
};
} // namespace

class PruebaCNC : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { DispositivoPty::CarpetaEnlaces(); }

    void archivo_data();
    void archivo();
    void sinArchivo();
    void noRegularCeroComandos_data();
    void noRegularCeroComandos();
    void archivoLFNoSeEnvia();
    void archivoNoEsTexto_data();
    void archivoNoEsTexto();
    void errorDeLecturaDetieneElTrabajo();
    void cadaPeriodoVeinteTicks();
    void acuseAdelantaAlMismoTick();
    void comandosSeEncolan();
    void desmarcarDetiene();
    void finYDetencionEnElLog_data();
    void finYDetencionEnElLog();
    void iniciarSinModoLuegoMarcar();
    void extremoAExtremoConTimerReal();

    void trabajoGuiado_data();
    void trabajoGuiado();
    void opcionesMalas_data();
    void opcionesMalas();
    void alarmaDelSimulador();

    void lineaAlControlador_data();
    void lineaAlControlador();
    void abrirTrabajo();
    void lineasDelTrabajoEnCualquierOrden();
    void controladorTrabajoLargo();
    void controladorDetiene_data();
    void controladorDetiene();
    void controladorTiempoRealYEstado();
    void controladorDesdeConPreambulo();
};

namespace {
const QString AvisoLF = " Archivo ComandosCNC.Txt con fin de línea LF sin CR: no se envía; "
                        "conviértalo a CR LF";
const QString AvisoMas = " Archivo ComandosCNC.Txt con más de 1996 comandos: solo se cargaron "
                         "los primeros 1996";
} // namespace

void PruebaCNC::archivo_data() {
    QTest::addColumn<QByteArray>("contenido");
    QTest::addColumn<QStringList>("cargados");
    QTest::addColumn<QStringList>("avisos"); // log lines after "Se Leyó ..."
    QTest::addColumn<bool>("armado");
    QTest::newRow("FIN ends") << Comandos({"G00 X10", "G01 Y5", "M3", "FIN", "G00 X0"})
                              << QStringList{"G00 X10", "G01 Y5", "M3"} << QStringList{} << true;
    QTest::newRow("no FIN") << Comandos({"A1", "B2"}) << QStringList{"A1", "B2"} << QStringList{}
                            << true;
    QTest::newRow("comment after comma")
        << Comandos({"G01 X10,fast"}) << QStringList{"G01 X10"} << QStringList{} << true;
    QTest::newRow("quotes removed")
        << Comandos({"\"M3\"", "G\"0\"1"}) << QStringList{"M3", "G01"} << QStringList{} << true;
    QTest::newRow("FINAL skipped, fin kept")
        << Comandos({"FINAL", "fin", "FIN "}) << QStringList{"fin"} << QStringList{} << true;
    QTest::newRow("empty line is a command")
        << Comandos({"A", "", "B"}) << QStringList{"A", "", "B"} << QStringList{} << true;
    QTest::newRow("FIN first") << Comandos({"FIN", "A"}) << QStringList{} << QStringList{} << false;
    QTest::newRow("long command kept whole")
        << Comandos({"G01 X123.456 Y789.012 Z-1.5 F1200 S12000 M3 T01"})
        << QStringList{"G01 X123.456 Y789.012 Z-1.5 F1200 S12000 M3 T01"} << QStringList{} << true;

    // A job longer than the table: loaded up to 1996, and the log says the rest was left out.
    QStringList muchos;
    for (int i = 1; i <= 3000; ++i) muchos << QString("N%1").arg(i);
    const QStringList tabla = muchos.mid(0, 1996);
    QTest::newRow("3000 lines") << Comandos(muchos) << tabla << QStringList{AvisoMas} << true;
    QTest::newRow("1997 lines") << Comandos(muchos.mid(0, 1997)) << tabla << QStringList{AvisoMas}
                                << true;
    QTest::newRow("1996 then FIN")
        << Comandos(tabla + QStringList{"FIN", "N9999"}) << tabla << QStringList{} << true;
    QTest::newRow("1996 then end of file") << Comandos(tabla) << tabla << QStringList{} << true;
    QTest::newRow("1996 then only skipped lines")
        << Comandos(tabla + QStringList{"FINAL"}) << tabla << QStringList{} << true;

    // LF-only line ends: the lines run together into one field. Never sent.
    QTest::newRow("LF only") << QByteArray("G00 X1\nG00 X2\nG00 X3\nFIN\n")
                             << QStringList{"G00 X1G00 X2G00 X3FIN"} << QStringList{AvisoLF}
                             << false;
    QTest::newRow("one LF-only line")
        << QByteArray("G00 X1\r\nG00 X2\nG00 X3\r\nFIN\r\n")
        << QStringList{"G00 X1", "G00 X2G00 X3"} << QStringList{AvisoLF} << false;
    // A bare LF on the FIN line hides the end of the list: C would go out.
    QTest::newRow("LF on the FIN line") << QByteArray("A\r\nFIN\nB\r\nC\r\n")
                                        << QStringList{"A", "C"} << QStringList{AvisoLF} << false;
    QTest::newRow("LF only, comma on each line")
        << QByteArray("G00 X1,a\nG00 X2,b\nFIN,c\n") << QStringList{"G00 X1", "G00 X2"}
        << QStringList{} << true;
    // A bare LF that joins nothing changes nothing that is sent: the file is sent.
    QTest::newRow("LF only, comma on each line but FIN")
        << QByteArray("G00 X1,a\nG00 X2,b\nFIN\n") << QStringList{"G00 X1", "G00 X2"}
        << QStringList{} << true;
    QTest::newRow("stray LF after the last line")
        << QByteArray("G1\r\nG2\r\n\n") << QStringList{"G1", "G2", ""} << QStringList{} << true;
    QTest::newRow("UTF-8 byte-order mark dropped") << QByteArray("\xEF\xBB\xBF"
                                                                 "FIN\r\n")
                                                   << QStringList{} << QStringList{} << false;
    QTest::newRow("UTF-8 byte-order mark before a command")
        << QByteArray("\xEF\xBB\xBFG1\r\nFIN\r\n") << QStringList{"G1"} << QStringList{} << true;
    QStringList muchosLF = muchos;
    muchosLF[2] += "\nN3b";
    QTest::newRow("3000 lines, one LF-only")
        << Comandos(muchosLF) << tabla.mid(0, 2) + QStringList{"N3N3b"} + tabla.mid(3)
        << QStringList{AvisoMas, AvisoLF} << false;
}

void PruebaCNC::archivo() {
    QFETCH(QByteArray, contenido);
    QFETCH(QStringList, cargados);
    QFETCH(QStringList, avisos);
    QFETCH(bool, armado);
    Programa p;
    p.carpeta.Escribe("ComandosCNC.Txt", contenido);
    QTest::mouseClick(p->BotIniciarCNC, Qt::LeftButton);
    QCOMPARE(p->TotalCNC, cargados.size());
    for (int i = 0; i < cargados.size(); ++i)
        QCOMPARE(QString::fromStdString(p->ComandosCNC[size_t(i + 1)]), cargados[i]);
    QCOMPARE(
        p.Log(),
        QStringList{QString("Se Leyó archivo ComandosCNC.Txt, %1 Comandos").arg(cargados.size())} +
            avisos);
    QCOMPARE(p->IndiceCNC, armado ? 1 : 0);
    QCOMPARE(p->TiempoCNC, p->PeriodoCNC + 1);
    QVERIFY(p.errores.isEmpty());
}

void PruebaCNC::sinArchivo() {
    DispositivoPty dev;
    Programa p;
    p.Inicializa();
    p->ckModoCNC->setChecked(true);
    QTest::mouseClick(p->BotIniciarCNC, Qt::LeftButton);
    QCOMPARE(p.Log().last(), "Se Leyó archivo ComandosCNC.Txt, 0 Comandos");
    p.Ticks(5);
    QCOMPARE(dev.LeeHasta(1, 200), QByteArray());
    QCOMPARE(p.Log().filter("Envió Comando").size(), 0);
}

void PruebaCNC::noRegularCeroComandos_data() {
    QTest::addColumn<int>("clase");
    QTest::newRow("folder") << int(NoRegular::Carpeta);
    QTest::newRow("FIFO") << int(NoRegular::Fifo);
    QTest::newRow("link to a device") << int(NoRegular::EnlaceADispositivo);
}

void PruebaCNC::noRegularCeroComandos() {
    // Not a file where ComandosCNC.Txt should be: as if there were none. No error, no wait.
    QFETCH(int, clase);
    Programa p;
    NoRegular cosa(NoRegular::Clase(clase), "ComandosCNC.Txt");
    QTest::mouseClick(p->BotIniciarCNC, Qt::LeftButton);
    QVERIFY(!cosa.Liberado());
    QVERIFY(p.errores.isEmpty());
    QCOMPARE(p.Log(), QStringList{"Se Leyó archivo ComandosCNC.Txt, 0 Comandos"});
    QCOMPARE(p->IndiceCNC, 0);
}

void PruebaCNC::archivoLFNoSeEnvia() {
    // The job saved with LF-only line ends reaches the machine as nothing at all, not as one
    // command made of every line.
    Maquina m;
    m.p->ckModoCNC->setChecked(true);
    m.p.carpeta.Escribe("ComandosCNC.Txt", "G00 X1\nG00 X2\nG00 X3\nFIN\n");
    QTest::mouseClick(m.p->BotIniciarCNC, Qt::LeftButton);
    QCOMPARE(m.p.Log(), (QStringList{"Se Leyó archivo ComandosCNC.Txt, 1 Comandos", AvisoLF}));
    for (int t = 0; t < 45; ++t) QVERIFY(m.Tick().isEmpty());
    QCOMPARE(m.linea + m.dev.LeeHasta(1, 100), QByteArray());
}

void PruebaCNC::archivoNoEsTexto_data() {
    QTest::addColumn<QByteArray>("contenido");
    const QString texto = "G00 X1\r\nG00 X2\r\nFIN\r\n";
    const auto utf16 = [&](QSysInfo::Endian orden, bool marca) {
        QByteArray b = marca ? (orden == QSysInfo::LittleEndian ? "\xFF\xFE" : "\xFE\xFF") : "";
        for (QChar c : texto) {
            const char bajo = char(c.unicode() & 0xFF), alto = char(c.unicode() >> 8);
            b += orden == QSysInfo::LittleEndian ? QByteArray{bajo, alto} : QByteArray{alto, bajo};
        }
        return b;
    };
    QTest::newRow("UTF-16 little-endian with mark") << utf16(QSysInfo::LittleEndian, true);
    QTest::newRow("UTF-16 big-endian with mark") << utf16(QSysInfo::BigEndian, true);
    QTest::newRow("UTF-16 without mark") << utf16(QSysInfo::LittleEndian, false);
    QTest::newRow("UTF-16 mark, then plain text") << QByteArray("\xFF\xFEG1\r\nFIN\r\n");
    QTest::newRow("NUL in a command") << QByteArray("G1\r\nG\0"
                                                    "2\r\nFIN\r\n",
                                                    14);
}

void PruebaCNC::archivoNoEsTexto() {
    // A file that is not text for the machine is never streamed to it byte for byte (FIN
    // included as F NUL I NUL N NUL): the count line stays, the job is not armed.
    QFETCH(QByteArray, contenido);
    Maquina m;
    m.p->ckModoCNC->setChecked(true);
    m.p.carpeta.Escribe("ComandosCNC.Txt", contenido);
    QTest::mouseClick(m.p->BotIniciarCNC, Qt::LeftButton);
    QCOMPARE(m.p.Log().size(), 2);
    QVERIFY(m.p.Log().first().startsWith("Se Leyó archivo ComandosCNC.Txt, "));
    QCOMPARE(m.p.Log().last(), " Archivo ComandosCNC.Txt no es texto (bytes NUL o marca UTF-16): "
                               "no se envía");
    QCOMPARE(m.p->IndiceCNC, 0);
    for (int t = 0; t < 25; ++t) QVERIFY(m.Tick().isEmpty());
    QCOMPARE(m.linea + m.dev.LeeHasta(1, 100), QByteArray());
}

void PruebaCNC::errorDeLecturaDetieneElTrabajo() {
    // A job runs; "Iniciar CNC" then meets a read error. The job stops: nothing of it is sent
    // any more, until a load succeeds.
    Maquina m;
    m.p->ckModoCNC->setChecked(true);
    m.Carga({"G01 X1", "G01 X2", "G01 X3"});
    QCOMPARE(m.Tick().size(), 1);
    ProvocaFalloLectura(EIO);
    QTest::mouseClick(m.p->BotIniciarCNC, Qt::LeftButton);
    QCOMPARE(m.p.errores.size(), 1);
    QVERIFY(m.p.errores[0].endsWith(QString("|I/O error %1.").arg(EIO)));
    QCOMPARE(m.p.Log().filter("Se Leyó").size(), 1); // no second "Se Leyó" line
    QCOMPARE(m.p->IndiceCNC, 0);
    for (int t = 0; t < 45; ++t) QVERIFY(m.Tick().isEmpty());
    QCOMPARE(m.linea + m.dev.LeeHasta(1, 100), QByteArray("G01 X1Z")); // command 1 only
    // A load that succeeds starts again from command 1.
    QTest::mouseClick(m.p->BotIniciarCNC, Qt::LeftButton);
    QCOMPARE(m.Tick(), QStringList{" 9:05:07 Envió Comando   1/  3 G01 X1"});
}

void PruebaCNC::cadaPeriodoVeinteTicks() {
    Maquina m;
    m.p->ckModoCNC->setChecked(true);
    m.Carga({"G0", "G1", "G2"});
    QList<int> ticks;
    QStringList lineas;
    for (int t = 1; t <= 50; ++t) {
        const QStringList enviados = m.Tick();
        if (!enviados.isEmpty()) ticks << t;
        lineas += enviados;
    }
    QCOMPARE(ticks, (QList<int>{1, 21, 41}));
    QCOMPARE(lineas,
             (QStringList{" 9:05:07 Envió Comando   1/  3 G0", " 9:05:07 Envió Comando   2/  3 G1",
                          " 9:05:07 Envió Comando   3/  3 G2"}));
    QCOMPARE(m.linea, QByteArray("G0ZG1ZG2Z"));
    QCOMPARE(m.p->IndiceCNC, 0); // stopped after the last
    for (int t = 0; t < 30; ++t) QVERIFY(m.Tick().isEmpty());
}

void PruebaCNC::acuseAdelantaAlMismoTick() {
    Maquina m;
    m.p->ckModoCNC->setChecked(true);
    m.Carga({"G0", "G1", "G2"});
    QCOMPARE(m.Tick().size(), 1); // command 1
    for (int t = 0; t < 4; ++t) QVERIFY(m.Tick().isEmpty());
    m.Recibe("OK\r\n");
    const int antes = int(m.p.Log().size());
    QCOMPARE(m.Tick(), QStringList{" 9:05:07 Envió Comando   2/  3 G1"});
    QCOMPARE(m.p.Log().mid(antes).first(), " 9:05:07 Llegó K");
    // Two "K" in one tick make only one command due.
    m.Recibe("KK");
    QCOMPARE(m.Tick().size(), 1);
    QCOMPARE(m.p.Log().filter("Llegó K").size(), 3);
    QCOMPARE(m.p->IndiceCNC, 0);
}

void PruebaCNC::comandosSeEncolan() {
    Maquina m;
    m.p.carpeta.Escribe("Settings.Txt", Ajustes({9600, 0, 8, 0, 0, 0, 5, 1100, 250, 0, 50, 100}));
    m.p.Inicializa();
    m.p->ckModoCNC->setChecked(true);
    m.p->ckAgregarZ->setChecked(false);
    m.Carga({"AAAAAA", "BBBBBB", "CCCCCC"});
    for (int t = 0; t < 30; ++t) m.Tick();
    // A period of two ticks is shorter than a six-character command: they queue back to back.
    QCOMPARE(m.linea, QByteArray("AAAAAABBBBBBCCCCCC"));
}

void PruebaCNC::desmarcarDetiene() {
    Maquina m;
    m.p->ckModoCNC->setChecked(true);
    m.Carga({"G0", "G1", "G2"});
    QCOMPARE(m.Tick().size(), 1);
    QTest::mouseClick(m.p->ckModoCNC, Qt::LeftButton, {}, QPoint(5, 8));
    QVERIFY(!m.p->ckModoCNC->isChecked());
    QCOMPARE(m.p->IndiceCNC, 0);
    QTest::mouseClick(m.p->ckModoCNC, Qt::LeftButton, {}, QPoint(5, 8));
    QVERIFY(m.p->ckModoCNC->isChecked());
    for (int t = 0; t < 45; ++t) QVERIFY(m.Tick().isEmpty());
    // A second "Iniciar CNC" restarts at command 1, at once.
    QTest::mouseClick(m.p->BotIniciarCNC, Qt::LeftButton);
    QCOMPARE(m.Tick(), QStringList{" 9:05:07 Envió Comando   1/  3 G0"});
}

void PruebaCNC::finYDetencionEnElLog_data() {
    QTest::addColumn<int>("cargados"); // commands loaded by "Iniciar CNC"; 0: no load at all
    QTest::addColumn<int>("ticks");    // ticks run before "Modo CNC" is unchecked by a click
    QTest::addColumn<QStringList>("log");
    const QString envio = " 9:05:07 Envió Comando   %1/  3 G%2";
    QTest::newRow("armed, none sent")
        << 3 << 0 << QStringList{" 9:05:07 CNC Detenido, 0 de 3 Comandos Enviados"};
    QTest::newRow("stopped after 1 of 3")
        << 3 << 1
        << QStringList{envio.arg(1).arg(0), " 9:05:07 CNC Detenido, 1 de 3 Comandos Enviados"};
    QTest::newRow("stopped after 2 of 3")
        << 3 << 21
        << QStringList{envio.arg(1).arg(0), envio.arg(2).arg(1),
                       " 9:05:07 CNC Detenido, 2 de 3 Comandos Enviados"};
    // The end is logged in the tick of the last command; unchecking afterwards adds nothing.
    QTest::newRow("all sent") << 3 << 41
                              << QStringList{envio.arg(1).arg(0), envio.arg(2).arg(1),
                                             envio.arg(3).arg(2),
                                             " 9:05:07 Terminó CNC, 3 Comandos Enviados"};
    QTest::newRow("no job") << 0 << 5 << QStringList{};
}

void PruebaCNC::finYDetencionEnElLog() {
    QFETCH(int, cargados);
    QFETCH(int, ticks);
    QFETCH(QStringList, log);
    Maquina m;
    m.p->ckModoCNC->setChecked(true);
    if (cargados > 0) m.Carga(QStringList{"G0", "G1", "G2"}.mid(0, cargados));
    m.p->Memo1->Limpia();
    for (int t = 0; t < ticks; ++t) m.Tick();
    QTest::mouseClick(m.p->ckModoCNC, Qt::LeftButton, {}, QPoint(5, 8));
    QVERIFY(!m.p->ckModoCNC->isChecked());
    QCOMPARE(m.p.Log(), log);
    QCOMPARE(m.p->IndiceCNC, 0);
}

void PruebaCNC::iniciarSinModoLuegoMarcar() {
    Maquina m;
    m.Carga({"G0", "G1"});
    for (int t = 0; t < 25; ++t) QVERIFY(m.Tick().isEmpty());
    m.p->ckModoCNC->setChecked(true);
    QCOMPARE(m.Tick().size(), 1);
}

void PruebaCNC::extremoAExtremoConTimerReal() {
    // A machine that answers "OK" as soon as a whole command (ending in "Z") has arrived; the
    // period is long, so only the acknowledgements move the job along.
    DispositivoPty dev;
    Programa p(Ajustes({115200, 0, 8, 0, 0, 0, 2, 1100, 250, 1, 10, 60000}), false);
    QStringList trabajo;
    for (int i = 1; i <= 20; ++i) trabajo << QString("G01 X%1").arg(i);
    p.carpeta.Escribe("ComandosCNC.Txt", Comandos(trabajo + QStringList{"FIN"}));
    p.Inicializa();
    p->ckModoCNC->setChecked(true);
    QTest::mouseClick(p->BotIniciarCNC, Qt::LeftButton);
    QByteArray recibido;
    int respuestas = 0;
    QElapsedTimer t;
    t.start();
    while (respuestas < 20 && t.elapsed() < 30000) {
        recibido += dev.LeeHasta(recibido.size() + 1, 50);
        if (recibido.count('Z') > respuestas) {
            ++respuestas;
            dev.Escribe("OK\r\n");
        }
    }
    // Every acknowledgement taken: whatever else the program sent is on the line by now.
    QTRY_COMPARE_WITH_TIMEOUT(p.Log().filter("Llegó K").size(), 20, 5000);
    recibido += dev.Lee();
    QByteArray esperado;
    for (const QString& c : trabajo) esperado += c.toLatin1() + "Z";
    QCOMPARE(recibido, esperado);
    QCOMPARE(p.Log().filter("Envió Comando").size(), 20);
    QCOMPARE(p.Log().filter("Llegó K").size(), 20);
    QCOMPARE(p->IndiceCNC, 0);
}

namespace {
// C1 .. Cn, the commands of the job cases.
QStringList Numerados(int n) {
    QStringList c;
    for (int i = 1; i <= n; ++i) c << QString("C%1").arg(i);
    return c;
}
} // namespace

void PruebaCNC::trabajoGuiado_data() {
    // The steps, each a letter and its argument: T5 five ticks; R the machine's reply; I a click
    // on "Iniciar CNC"; M an entry of the job menu; D "Iniciar desde el comando…" with the
    // number typed (D6@20: twenty ticks with the dialog open; DEsc, DCancelar, Dcerrar: the
    // dialog escaped, cancelled or closed); F2 ComandosCNC.Txt rewritten with C1, C2; X a click
    // on "Modo CNC"; E the menu's entries, "|"
    // between them; S the status line; = all that has reached the machine so far.
    QTest::addColumn<QByteArray>("opciones"); // OpcionesCNC.Txt; null: no such file
    QTest::addColumn<int>("comandos");        // C1 .. Cn in ComandosCNC.Txt
    QTest::addColumn<QStringList>("pasos");
    QTest::addColumn<QByteArray>("linea"); // what reached the machine at the end
    QTest::addColumn<QStringList>("log");  // the whole log, from the load on
    QTest::addColumn<QString>("estado");   // the status line at the end
    const QString envio = " 9:05:07 Envió Comando %1/%2 C%3";
    const auto envios = [&](int desde, int hasta, int total) {
        QStringList l;
        for (int i = desde; i <= hasta; ++i) l << envio.arg(i, 3).arg(total, 3).arg(i);
        return l;
    };
    const auto leido = [](int n) {
        return QString("Se Leyó archivo ComandosCNC.Txt, %1 Comandos").arg(n);
    };
    const auto fin = [](int n) {
        return QString(" 9:05:07 Terminó CNC, %1 Comandos Enviados").arg(n);
    };
    const QString k = " 9:05:07 Llegó K";
    const QString nada = "Pausar envío (no)|Continuar envío (no)|Iniciar desde el comando…";

    // Nothing configured, nothing clicked beyond the window's own controls: the bytes, the log
    // and the moments are those of a plain job, and no line more.
    QTest::newRow("no OpcionesCNC.Txt: today's bytes")
        << QByteArray() << 4 << QStringList{"E" + nada, "I",   "T1", "T4",  "ROK\r\n", "T1",
                                            "T20",      "RKK", "T1", "T30", "E" + nada}
        << QByteArray("C1ZC2ZC3ZC4Z")
        << QStringList{leido(4)} + envios(1, 1, 4) + QStringList{k} + envios(2, 3, 4) +
               QStringList{k, k} + envios(4, 4, 4) + QStringList{fin(4)}
        << "CNC 4/4 · terminado en 0:01";
    QTest::newRow("pause after 3, continue sends 4")
        << QByteArray() << 5
        << QStringList{"I",
                       "SCNC 0/5 · 0:00",
                       "T1",
                       "T20",
                       "SCNC 2/5 · 0:01 · quedan ~0:03",
                       "T20",
                       "EPausar envío|Continuar envío (no)|Iniciar desde el comando…",
                       "MPausar envío",
                       "SCNC 3/5 · en pausa",
                       "T100",
                       "=C1ZC2ZC3Z",
                       "EPausar envío (no)|Continuar envío|Iniciar desde el comando…",
                       "MContinuar envío",
                       "T3",
                       "SCNC 4/5 · 0:02 · quedan ~0:01",
                       "=C1ZC2ZC3ZC4Z",
                       "T18",
                       "T5"}
        << QByteArray("C1ZC2ZC3ZC4ZC5Z")
        << QStringList{leido(5)} + envios(1, 3, 5) +
               QStringList{" 9:05:07 CNC en pausa después del comando 3 de 5",
                           " 9:05:07 CNC continúa en el comando 4 de 5"} +
               envios(4, 5, 5) + QStringList{fin(5), " 9:05:07 Tiempo del trabajo 0:00:03"}
        << "CNC 5/5 · terminado en 0:03";
    // A command is never cut: what is in the transmit queue when the job pauses still leaves.
    QTest::newRow("pause with a command half sent")
        << QByteArray() << 2 << QStringList{"I", "T1", "MPausar envío", "T10", "=C1Z", "X", "T30"}
        << QByteArray("C1Z")
        << QStringList{leido(2)} + envios(1, 1, 2) +
               QStringList{" 9:05:07 CNC en pausa después del comando 1 de 2",
                           " 9:05:07 CNC Detenido, 1 de 2 Comandos Enviados",
                           " 9:05:07 Tiempo del trabajo 0:00:00"}
        << "CNC 1/2 · detenido en 0:00";
    QTest::newRow("start from 6") << QByteArray() << 8
                                  << QStringList{"D6", "T3", "=C6Z", "T18", "T20", "T5"}
                                  << QByteArray("C6ZC7ZC8Z")
                                  << QStringList{leido(8)} + envios(6, 8, 8) +
                                         QStringList{" 9:05:07 Terminó CNC desde el comando 6: 3 "
                                                     "de 8 Comandos Enviados",
                                                     " 9:05:07 Tiempo del trabajo 0:00:02"}
                                  << "CNC 8/8 · terminado en 0:02";
    // The dialog takes no number outside 1..8: the 3 of 13 is refused, and 1 stays.
    QTest::newRow("start from 13 of 8 refused")
        << QByteArray() << 8 << QStringList{"D13", "T3"} << QByteArray("C1Z")
        << QStringList{leido(8)} + envios(1, 1, 8) << "CNC 1/8 · 0:00";
    // The dialog changes nothing until its OK: a running job goes on sending while it is open,
    // and escaped, cancelled or closed it leaves the job as it was.
    for (const char* no : {"Esc", "Cancelar", "cerrar"})
        QTest::addRow("running job, dialog %s", no)
            << QByteArray() << 4 << QStringList{"I",   "T1",      QString("D%1@20").arg(no),
                                                "T2",  "=C1ZC2Z", "SCNC 2/4 · 0:01 · quedan ~0:02",
                                                "T20", "T20",     "T3"}
            << QByteArray("C1ZC2ZC3ZC4Z")
            << QStringList{leido(4)} + envios(1, 4, 4) + QStringList{fin(4)}
            << "CNC 4/4 · terminado en 0:03";
    QTest::addRow("paused job, dialog cancelled")
        << QByteArray() << 4 << QStringList{"I",
                                            "T1",
                                            "MPausar envío",
                                            "DCancelar@20",
                                            "=C1Z",
                                            "SCNC 1/4 · en pausa",
                                            "MContinuar envío",
                                            "T1",
                                            "X",
                                            "T3"}
        << QByteArray("C1ZC2Z")
        << QStringList{leido(4)} + envios(1, 1, 4) +
               QStringList{" 9:05:07 CNC en pausa después del comando 1 de 4",
                           " 9:05:07 CNC continúa en el comando 2 de 4"} +
               envios(2, 2, 4) +
               QStringList{" 9:05:07 CNC Detenido, 2 de 4 Comandos Enviados",
                           " 9:05:07 Tiempo del trabajo 0:00:00"}
        << "CNC 2/4 · detenido en 0:00";
    // Accepted, the job there was ends with its line and its time, then the new one loads.
    QTest::addRow("running job replaced by start from 3")
        << QByteArray() << 4
        << QStringList{"I", "T1", "D3@20", "T2", "=C1ZC2Z", "T1", "T20", "T20", "T3"}
        << QByteArray("C1ZC2ZC3ZC4Z")
        << QStringList{leido(4)} + envios(1, 2, 4) +
               QStringList{" 9:05:07 CNC Detenido, 2 de 4 Comandos Enviados",
                           " 9:05:07 Tiempo del trabajo 0:00:01", leido(4)} +
               envios(3, 4, 4) +
               QStringList{" 9:05:07 Terminó CNC desde el comando 3: 2 de 4 Comandos Enviados",
                           " 9:05:07 Tiempo del trabajo 0:00:01"}
        << "CNC 4/4 · terminado en 0:01";
    QTest::addRow("paused job replaced, then stopped")
        << QByteArray() << 8 << QStringList{"I",   "T1", "MPausar envío", "D6@5", "T1",
                                            "T20", "T2", "=C1ZC6ZC7Z",    "X",    "T20"}
        << QByteArray("C1ZC6ZC7Z")
        << QStringList{leido(8)} + envios(1, 1, 8) +
               QStringList{" 9:05:07 CNC en pausa después del comando 1 de 8",
                           " 9:05:07 CNC Detenido, 1 de 8 Comandos Enviados",
                           " 9:05:07 Tiempo del trabajo 0:00:00", leido(8)} +
               envios(6, 7, 8) +
               QStringList{" 9:05:07 CNC Detenido desde el comando 6: 2 de 8 Comandos Enviados",
                           " 9:05:07 Tiempo del trabajo 0:00:01"}
        << "CNC 7/8 · detenido en 0:01";
    // With nothing in the file to start from, no dialog: the load says so, and the job goes on.
    QTest::addRow("running job, start from an empty file")
        << QByteArray() << 2 << QStringList{"I", "T1", "F0", "D1", "T20", "T5"}
        << QByteArray("C1ZC2Z")
        << QStringList{leido(2)} + envios(1, 1, 2) + QStringList{leido(0)} + envios(2, 2, 2) +
               QStringList{fin(2)}
        << "CNC 2/2 · terminado en 0:01";
    QTest::addRow("start from the last command")
        << QByteArray() << 4 << QStringList{"D4", "T1", "T30"} << QByteArray("C4Z")
        << QStringList{leido(4)} + envios(4, 4, 4) +
               QStringList{" 9:05:07 Terminó CNC desde el comando 4: 1 de 4 Comandos Enviados",
                           " 9:05:07 Tiempo del trabajo 0:00:00"}
        << "CNC 4/4 · terminado en 0:00";
    // A steered job that "Iniciar CNC" replaces says how it ended, once; a plain one restarts
    // as it always has.
    QTest::addRow("paused job restarted")
        << QByteArray() << 2 << QStringList{"I", "T1", "MPausar envío", "I", "T1", "T20", "T5"}
        << QByteArray("C1ZC1ZC2Z")
        << QStringList{leido(2)} + envios(1, 1, 2) +
               QStringList{" 9:05:07 CNC en pausa después del comando 1 de 2",
                           " 9:05:07 CNC Detenido, 1 de 2 Comandos Enviados",
                           " 9:05:07 Tiempo del trabajo 0:00:00", leido(2)} +
               envios(1, 2, 2) + QStringList{fin(2)}
        << "CNC 2/2 · terminado en 0:01";
    QTest::addRow("plain job restarted")
        << QByteArray() << 2 << QStringList{"I", "T1", "I", "T1", "T20", "T5"}
        << QByteArray("C1ZC1ZC2Z")
        << QStringList{leido(2)} + envios(1, 1, 2) + QStringList{leido(2)} + envios(1, 2, 2) +
               QStringList{fin(2)}
        << "CNC 2/2 · terminado en 0:01";
    // The reply's "K" comes ticks before its line ends: it must not send the next command.
    QTest::newRow("alarm stops the job")
        << QByteArray("detener_si=^ALARM\r\n") << 5
        << QStringList{"I",  "T1", "ROK\r\n", "T1", "RALARM:1 HARD LIMIT, LOCK",
                       "T1", "T3", "RED\r\n", "T1", "T100"}
        << QByteArray("C1ZC2Z")
        << QStringList{leido(5)} + envios(1, 1, 5) + QStringList{k} + envios(2, 2, 5) +
               QStringList{" 9:05:07 CNC detenido por la respuesta: ALARM:1 HARD LIMIT, LOCKED",
                           " 9:05:07 Tiempo del trabajo 0:00:00",
                           " 9:05:07 (10)ALARM:1 HARD LIMIT, LOCKED(13)"}
        << "CNC 2/5 · detenido en 0:00";
    QTest::newRow("acuse=linea:ok: ok, not LOCKED")
        << QByteArray("acuse=linea:ok\n") << 3
        << QStringList{"I", "T1", "RLOCKED\r\n", "T1", "T5", "=C1Z", "Rok\r\n", "T1", "T20", "T5"}
        << QByteArray("C1ZC2ZC3Z")
        << QStringList{leido(3)} + envios(1, 1, 3) +
               QStringList{" 9:05:07 LOCKED(13)", " 9:05:07 Llegó ok", " 9:05:07 (10)ok(13)"} +
               envios(2, 3, 3) + QStringList{fin(3), " 9:05:07 Tiempo del trabajo 0:00:01"}
        << "CNC 3/3 · terminado en 0:01";
    QTest::newRow("esperar_acuse=1 holds past the periods")
        << QByteArray("esperar_acuse=1\n") << 3
        << QStringList{"I", "T1", "T100", "=C1Z", "ROK\r\n", "T1", "T100"} << QByteArray("C1ZC2Z")
        << QStringList{leido(3)} + envios(1, 1, 3) + QStringList{k} + envios(2, 2, 3)
        << "CNC 2/3 · 0:10 · quedan ~0:00 · esperando acuse";
    // An expression that backtracks without end on a line stops at its limit: the line stops
    // nothing and the log says so once per job; a line it does match still stops the job.
    const QString a30b = QString(30, 'a') + "b";
    const QString costosa = " Expresión detener_si demasiado costosa para una línea; se toma "
                            "como no coincidente";
    QTest::newRow("detener_si too costly")
        << QByteArray("detener_si=(a+)+$\n") << 5
        << QStringList{"I", "T1", "R" + a30b + "\r\n", "T1", "R" + a30b + "\r\n", "T1",
                       "I", "T1", "R" + a30b + "\r\n", "T1", "Raaaaaa\r\n",       "T1"}
        << QByteArray("C1ZC1Z")
        << QStringList{leido(5)} + envios(1, 1, 5) +
               QStringList{costosa,
                           " 9:05:07 " + a30b + "(13)",
                           " 9:05:07 (10)" + a30b + "(13)",
                           " 9:05:07 CNC Detenido, 1 de 5 Comandos Enviados",
                           " 9:05:07 Tiempo del trabajo 0:00:00",
                           leido(5)} +
               envios(1, 1, 5) +
               QStringList{costosa, " 9:05:07 (10)" + a30b + "(13)",
                           " 9:05:07 CNC detenido por la respuesta: aaaaaa",
                           " 9:05:07 Tiempo del trabajo 0:00:00", " 9:05:07 (10)aaaaaa(13)"}
        << "CNC 1/5 · detenido en 0:00";
    // A bad value leaves its key at the default: any K acknowledges.
    QTest::newRow("bad acuse keeps K")
        << QByteArray("acuse=ok\n") << 2 << QStringList{"I", "T1", "ROK\r\n", "T5"}
        << QByteArray("C1ZC2Z")
        << QStringList{leido(2),
                       " Archivo OpcionesCNC.Txt, línea 1: valor no válido para acuse: ok (se "
                       "espera K o linea:TEXTO)"} +
               envios(1, 1, 2) + QStringList{k} + envios(2, 2, 2) +
               QStringList{fin(2), " 9:05:07 Tiempo del trabajo 0:00:00"}
        << "CNC 2/2 · terminado en 0:00";
    // With tiempo_real=grbl the pause holds the controller too, at once, amid a command; the
    // controller picks such bytes out of the stream.
    QTest::newRow("tiempo_real=grbl: pause sends !, continue ~")
        << QByteArray("tiempo_real=grbl\n") << 3
        << QStringList{"I", "T1", "MPausar envío", "T30", "=C!1Z", "MContinuar envío", "T30"}
        << QByteArray("C!1Z~C2ZC3Z")
        << QStringList{leido(3)} + envios(1, 1, 3) +
               QStringList{" 9:05:07 CNC en pausa después del comando 1 de 3",
                           " 9:05:07 Envió retención (!)",
                           " 9:05:07 CNC continúa en el comando 2 de 3",
                           " 9:05:07 Envió reanudación (~)"} +
               envios(2, 3, 3) + QStringList{fin(3), " 9:05:07 Tiempo del trabajo 0:00:01"}
        << "CNC 3/3 · terminado en 0:01";
}

void PruebaCNC::trabajoGuiado() {
    QFETCH(QByteArray, opciones);
    QFETCH(int, comandos);
    QFETCH(QStringList, pasos);
    QFETCH(QByteArray, linea);
    QFETCH(QStringList, log);
    QFETCH(QString, estado);
    Maquina m;
    if (!opciones.isNull()) m.p.carpeta.Escribe("OpcionesCNC.Txt", opciones);
    m.p.carpeta.Escribe("ComandosCNC.Txt", Comandos(Numerados(comandos)));
    m.p->ckModoCNC->setChecked(true);
    QCOMPARE(m.p->LetEstadoCNC->text(), QString());
    for (const QString& paso : pasos) {
        const QString arg = paso.mid(1);
        switch (paso[0].toLatin1()) {
        case 'T':
            for (int t = arg.toInt(); t > 0; --t) m.Tick();
            break;
        case 'R':
            m.Recibe(arg.toLatin1());
            break;
        case 'I':
            QTest::mouseClick(m.p->BotIniciarCNC, Qt::LeftButton);
            break;
        case 'M':
            m.p.MenuCNC(arg);
            break;
        case 'D': {
            // D6, or D6@20: twenty ticks while the dialog is open, before its answer.
            const QStringList partes = arg.split('@');
            const int abierto = partes.size() > 1 ? partes[1].toInt() : 0;
            m.p.MenuCNC("Iniciar desde el comando…", partes[0], [&] {
                for (int t = 0; t < abierto; ++t) m.Tick();
            });
            break;
        }
        case 'X':
            QTest::mouseClick(m.p->ckModoCNC, Qt::LeftButton, {}, QPoint(5, 8));
            break;
        case 'F':
            m.p.carpeta.Escribe("ComandosCNC.Txt", Comandos(Numerados(arg.toInt()) << "FIN"));
            break;
        case 'E':
            // The controller's entries follow, off without tiempo_real=grbl.
            QCOMPARE(m.p.MenuCNC().join('|'),
                     arg + "|Abrir trabajo…|Retener (!) (no)|Reanudar (~) (no)|Reiniciar "
                           "controlador (Ctrl-X) (no)");
            break;
        case '=':
            QCOMPARE(m.linea + m.dev.Lee(), arg.toLatin1());
            break;
        case 'S':
            QCOMPARE(m.p->LetEstadoCNC->text(), arg);
            break;
        }
    }
    m.linea += m.dev.LeeHasta(linea.size() - int(m.linea.size()), 500);
    QCOMPARE(m.linea, linea);
    QCOMPARE(m.p.Log(), log);
    QCOMPARE(m.p->LetEstadoCNC->text(), estado);
    QVERIFY(m.p.errores.isEmpty());
}

void PruebaCNC::opcionesMalas_data() {
    QTest::addColumn<QByteArray>("opciones");
    QTest::addColumn<QStringList>("avisos"); // after the load's own line
    const QString en = " Archivo OpcionesCNC.Txt, línea %1: %2";
    QTest::newRow("invalid expression")
        << QByteArray("detener_si=(ALARM\n")
        << QStringList{en.arg(1).arg("expresión no válida (missing closing parenthesis)")};
    QTest::newRow("unknown key") << QByteArray("# taller 3\n\nvelocidad=3\n")
                                 << QStringList{
                                        en.arg(3).arg("clave desconocida: velocidad; se ignora")};
    QTest::newRow("no =") << QByteArray("detener_si\n")
                          << QStringList{en.arg(1).arg("se espera clave=valor; se ignora")};
    QTest::newRow("acuse") << QByteArray("acuse=linea:\r\nacuse=k\r\n")
                           << QStringList{en.arg(1).arg("valor no válido para acuse: linea: (se "
                                                        "espera K o linea:TEXTO)"),
                                          en.arg(2).arg("valor no válido para acuse: k (se "
                                                        "espera K o linea:TEXTO)")};
    QTest::newRow("esperar_acuse")
        << QByteArray("esperar_acuse=s\xed\n")
        << QStringList{en.arg(1).arg("valor no válido para esperar_acuse: sí (se "
                                     "espera 0 o 1)")};
    QTest::newRow("each line in its place")
        << QByteArray("x=1\ndetener_si=^ALARM\nsin igual\nacuse=linea:ok\nesperar_acuse=2\n")
        << QStringList{en.arg(1).arg("clave desconocida: x; se ignora"),
                       en.arg(3).arg("se espera clave=valor; se ignora"),
                       en.arg(5).arg("valor no válido para esperar_acuse: 2 (se espera 0 o 1)")};
    QTest::newRow("controller keys")
        << QByteArray("fin_de_linea=lf\nflujo=conteo:0\nestado_cada_ms=10\nagregar_z=no\n"
                      "flujo=dos\narchivo=\n")
        << QStringList{
               en.arg(1).arg("valor no válido para fin_de_linea: lf (se espera CR, LF o CRLF)"),
               en.arg(2).arg("valor no válido para flujo: conteo:0 (se espera uno o conteo:N)"),
               en.arg(3).arg("valor no válido para estado_cada_ms: 10 (se espera un número de 50 "
                             "a 3600000)"),
               en.arg(4).arg("valor no válido para agregar_z: no (se espera 0 o 1)"),
               en.arg(5).arg("valor no válido para flujo: dos (se espera uno o conteo:N)"),
               en.arg(6).arg("valor no válido para archivo:  (se espera la ruta de un archivo)")};
    QTest::newRow("good file") << QByteArray(
                                      "detener_si=^(ALARM|error)\nacuse=K\nesperar_acuse=0\n")
                               << QStringList{};
    QTest::newRow("too large") << QByteArray(70000, '#')
                               << QStringList{" Archivo OpcionesCNC.Txt: más de 64 KB, no se lee; "
                                              "valen los valores por omisión"};
}

void PruebaCNC::opcionesMalas() {
    // Each line the file gets wrong is told once, at "Iniciar CNC", with its line and why.
    QFETCH(QByteArray, opciones);
    QFETCH(QStringList, avisos);
    Programa p;
    p.carpeta.Escribe("OpcionesCNC.Txt", opciones);
    p.carpeta.Escribe("ComandosCNC.Txt", Comandos({"G0"}));
    QTest::mouseClick(p->BotIniciarCNC, Qt::LeftButton);
    QCOMPARE(p.Log(), QStringList{"Se Leyó archivo ComandosCNC.Txt, 1 Comandos"} + avisos);
    QCOMPARE(p->IndiceCNC, 1);
}

void PruebaCNC::alarmaDelSimulador() {
    // The simulator plays a machine that runs into a limit at its third command; the program,
    // told to stop on an alarm, sends nothing after it. The real timer, 10 ms ticks, a period
    // of a minute: only the acknowledgements move the job on.
    Programa p(Ajustes({115200, 0, 8, 0, 0, 0, 2, 1100, 250, 1, 10, 60000}), false);
    p.carpeta.Escribe("OpcionesCNC.Txt", "detener_si=^ALARM\n");
    p.carpeta.Escribe("ComandosCNC.Txt", Comandos(Numerados(6)));
    QProcess simulador;
    simulador.start(KIVO_KIVOSIM, {"--mode", "cnc", "--exec-ms", "20", "--alarm-after", "3",
                                   "--dir", DispositivoPty::CarpetaEnlaces(), "--port", "COM1",
                                   "--log", p.carpeta.Ruta("maquina.log")});
    QVERIFY(simulador.waitForReadyRead(10000)); // its first line: the link is made
    p.Inicializa();
    QVERIFY2(p->PuertoAbierto, qPrintable(p.Log().join('\n')));
    p->ckModoCNC->setChecked(true);
    QTest::mouseClick(p->BotIniciarCNC, Qt::LeftButton);
    const QString alto = " CNC detenido por la respuesta: ALARM:1 HARD LIMIT, LOCKED";
    QTRY_VERIFY_WITH_TIMEOUT(!p.Log().filter(alto).isEmpty(), 15000);
    QCOMPARE(p->IndiceCNC, 0);
    // The job stopped and the transmit queue is empty: what the machine got is all it gets.
    QTRY_VERIFY_WITH_TIMEOUT(p->TxOcioso(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(p.carpeta.Lee("maquina.log"), QByteArray("C1ZC2ZC3Z"), 5000);
    QCOMPARE(p.Log().filter("Envió Comando").size(), 3);
    QCOMPARE(p.Log().filter("Llegó K").size(), 2);
    QVERIFY(p->LetEstadoCNC->text().startsWith("CNC 3/6 · detenido en 0:"));
    simulador.terminate();
    QVERIFY(simulador.waitForFinished(5000));
}

namespace {
// kivosim playing a GRBL-class controller on COM1, beside a program with the real timer (10 ms
// ticks, a period of a minute: only the flow moves the job on). The controller's log holds
// every byte it received.
struct ConControlador {
    Programa p{Ajustes({115200, 0, 8, 0, 0, 0, 2, 1100, 250, 1, 10, 60000}), false};
    QProcess sim;
    QByteArray salida; // what the controller printed: each byte it got, and what it did
    explicit ConControlador(const QStringList& argumentos) {
        sim.start(KIVO_KIVOSIM,
                  QStringList{"--mode", "grbl", "--dir", DispositivoPty::CarpetaEnlaces(), "--port",
                              "COM1", "--log", p.carpeta.Ruta("maquina.log")} +
                      argumentos);
        if (!sim.waitForReadyRead(10000)) qWarning("kivosim did not start");
        Salida();
    }
    ~ConControlador() {
        sim.terminate();
        sim.waitForFinished(5000);
    }
    QByteArray Salida() { return salida += sim.readAllStandardOutput(); }
    QByteArray Recibido() const { return p.carpeta.Lee("maquina.log"); }
    // Opens the port, loads the job and starts it.
    bool Empieza(const QByteArray& opciones, const QByteArray& trabajo) {
        p.carpeta.Escribe("OpcionesCNC.Txt", opciones);
        p.carpeta.Escribe("trabajo.nc", trabajo);
        p.Inicializa();
        if (!p->PuertoAbierto) return false;
        p->ckModoCNC->setChecked(true);
        QTest::mouseClick(p->BotIniciarCNC, Qt::LeftButton);
        return true;
    }
    QStringList Log(const QString& filtro) const { return p.Log().filter(filtro); }
};

const QByteArray OpcionesGrbl = "fin_de_linea=LF\nagregar_z=0\ncomentarios=quitar\nenvio=linea\n"
                                "flujo=conteo:127\nacuse=linea:ok\ndetener_si=^(ALARM|error)\n"
                                "archivo=trabajo.nc\n";
} // namespace

void PruebaCNC::lineaAlControlador_data() {
    // Steps: T5 five ticks; R the controller's reply; = all that reached it so far.
    QTest::addColumn<QByteArray>("opciones");
    QTest::addColumn<QStringList>("comandos"); // ComandosCNC.Txt
    QTest::addColumn<QStringList>("pasos");
    QTest::addColumn<QStringList>("envios"); // the log's send and end lines
    const QString en = " 9:05:07 Envió Comando %1/%2 %3";
    const QString fin = " 9:05:07 Terminó CNC, %1 Comandos Enviados";
    QTest::newRow("CR, no Z") << QByteArray("fin_de_linea=CR\nagregar_z=0\n")
                              << QStringList{"G21", "G0 X1"}
                              << QStringList{"T4", "=G21\r", "T30", "=G21\rG0 X1\r"}
                              << QStringList{en.arg("  1", "  2", "G21"),
                                             en.arg("  2", "  2", "G0 X1"), fin.arg(2)};
    QTest::newRow("CRLF, Z as the box says")
        << QByteArray("fin_de_linea=CRLF\n") << QStringList{"G21"}
        << QStringList{"T10", "=G21Z\r\n"} << QStringList{en.arg("  1", "  1", "G21"), fin.arg(1)};
    QTest::newRow("comments removed, blank lines not sent")
        << QByteArray("fin_de_linea=LF\nagregar_z=0\ncomentarios=quitar\n")
        << QStringList{"(Pocket 1)", "G0 X1 ; roughing", "", "G1 Y2 (mid) Z3", "; end"}
        << QStringList{"T45", "=G0 X1\nG1 Y2  Z3\n"}
        << QStringList{en.arg("  2", "  5", "G0 X1"), en.arg("  4", "  5", "G1 Y2  Z3"),
                       fin.arg(5)};
    QTest::newRow("envio=linea: whole in one tick")
        << QByteArray("envio=linea\nfin_de_linea=LF\nagregar_z=0\n") << QStringList{"G21 G90"}
        << QStringList{"T1", "=G21 G90\n"}
        << QStringList{en.arg("  1", "  1", "G21 G90"), fin.arg(1)};
    // Character counting: as many as fit in the controller's buffer, each answer frees the
    // oldest; an error frees it too.
    QTest::newRow("conteo:14")
        << QByteArray(
               "envio=linea\nfin_de_linea=LF\nagregar_z=0\nflujo=conteo:14\nacuse=linea:ok\n")
        << QStringList{"G1 X1", "G1 X2", "G1 X3", "G1 X4"}
        << QStringList{"T1",
                       "=G1 X1\nG1 X2\n",
                       "T40",
                       "=G1 X1\nG1 X2\n",
                       "Rok\r\n",
                       "T1",
                       "=G1 X1\nG1 X2\nG1 X3\n",
                       "Rerror:20\r\n",
                       "T1",
                       "=G1 X1\nG1 X2\nG1 X3\nG1 X4\n",
                       "Rok\r\nok\r\n",
                       "T1",
                       "T10"}
        << QStringList{en.arg("  1", "  4", "G1 X1"), en.arg("  2", "  4", "G1 X2"),
                       en.arg("  3", "  4", "G1 X3"), en.arg("  4", "  4", "G1 X4"), fin.arg(4)};
    // With acuse=linea:... and no flujo=, one at a time: the period no longer moves it.
    QTest::newRow("one at a time by default")
        << QByteArray("envio=linea\nfin_de_linea=LF\nagregar_z=0\nacuse=linea:ok\n")
        << QStringList{"G1 X1", "G1 X2"}
        << QStringList{"T1", "=G1 X1\n",        "T60",     "=G1 X1\n", "Rok\r\n",
                       "T1", "=G1 X1\nG1 X2\n", "Rok\r\n", "T1"}
        << QStringList{en.arg("  1", "  2", "G1 X1"), en.arg("  2", "  2", "G1 X2"), fin.arg(2)};
}

void PruebaCNC::lineaAlControlador() {
    // What each command of the job puts on the line with the controller's keys, tick by tick.
    QFETCH(QByteArray, opciones);
    QFETCH(QStringList, comandos);
    QFETCH(QStringList, pasos);
    QFETCH(QStringList, envios);
    Maquina m;
    m.p.carpeta.Escribe("OpcionesCNC.Txt", opciones);
    m.p->ckModoCNC->setChecked(true);
    m.Carga(comandos);
    for (const QString& paso : pasos) {
        const QString arg = paso.mid(1);
        if (paso[0] == 'T')
            for (int t = arg.toInt(); t > 0; --t) m.Tick();
        else if (paso[0] == 'R')
            m.Recibe(arg.toLatin1());
        else
            QCOMPARE(m.linea + m.dev.Lee(), arg.toLatin1());
    }
    QStringList log = m.p.Log().filter(QRegularExpression(" (Envió Comando|Terminó) "));
    QCOMPARE(log, envios);
    QVERIFY(m.p.errores.isEmpty());
}

void PruebaCNC::abrirTrabajo() {
    // "Abrir trabajo…" streams the file chosen in its dialog, lines of any length whole;
    // "Iniciar CNC" then loads ComandosCNC.Txt again.
    Maquina m;
    m.p.carpeta.Escribe("OpcionesCNC.Txt", "fin_de_linea=LF\nagregar_z=0\nenvio=linea\n");
    const QByteArray largo = "G1 X1.0000 Y2.0000 Z-0.5000 F1200 S12000 (una linea de mas de 40)";
    m.p.carpeta.Escribe("pieza.nc", "G21\r\n" + largo + "\n");
    m.p.carpeta.Escribe("ComandosCNC.Txt", Comandos({"M5"}));
    m.p->ckModoCNC->setChecked(true);
    QTimer vigia;
    QObject::connect(&vigia, &QTimer::timeout, [&] {
        auto* dialogo = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialogo || !dialogo->isVisible()) return;
        // The name as typed at once (typing it key by key lets the name completer's popup take
        // the Return), then Return; again at the next round while the dialog stays open.
        auto* nombre = dialogo->findChild<QLineEdit*>("fileNameEdit");
        QVERIFY(nombre);
        nombre->setText(m.p.carpeta.Ruta("pieza.nc"));
        QTest::keyClick(nombre, Qt::Key_Return);
    });
    vigia.start(20);
    m.p.MenuCNC("Abrir trabajo…");
    QCOMPARE(m.p.Log().value(0),
             QString("Se Leyó archivo %1, 2 Comandos").arg(m.p.carpeta.Ruta("pieza.nc")));
    m.Tick();
    QCOMPARE(m.linea + m.dev.Lee(), QByteArray("G21\n"));
    m.linea.clear();
    for (int t = 0; t < 25; ++t) m.Tick();
    QCOMPARE(m.linea + m.dev.Lee(), largo + "\n");
    QVERIFY(!m.p.Log().filter("Envió Comando   2/  2 " + QString(largo)).isEmpty());
    QTest::mouseClick(m.p->BotIniciarCNC, Qt::LeftButton);
    QCOMPARE(m.p.Log().last(), QString("Se Leyó archivo ComandosCNC.Txt, 1 Comandos"));
}

void PruebaCNC::lineasDelTrabajoEnCualquierOrden() {
    // A job file read line by line in any order (the dialog of where a job starts, scrolled
    // back and forth; a job started part-way): each line is the file's, CR LF or LF, the last
    // one without its line end too, however far it is from the one read before.
    CarpetaTrabajo carpeta;
    QByteArray texto;
    const int total = 20000;
    for (int i = 1; i <= total; ++i)
        texto += "G1 X" + QByteArray::number(i) + QByteArray(i % 7, ' ') +
                 (i == total ? ""
                  : i % 3    ? "\r\n"
                             : "\n");
    carpeta.Escribe("pieza.nc", texto);
    ArchivoTrabajo archivo;
    QVERIFY(archivo.Abre(carpeta.Ruta("pieza.nc").toStdString()));
    QCOMPARE(archivo.Total(), total);
    for (const int n : {1, 2, 4096, 4097, 4098, 19999, 20000, 4097, 4096, 1, 12288, 12289, 3, 8193,
                        8192, 16385, 20000, 5, 6}) {
        const std::string esperado = "G1 X" + std::to_string(n) + std::string(size_t(n % 7), ' ');
        QCOMPARE(archivo.Linea(n), std::optional<std::string>(esperado));
    }
    QCOMPARE(archivo.Linea(total + 1), std::optional<std::string>());
    QCOMPARE(archivo.Linea(0), std::optional<std::string>());
}

void PruebaCNC::controladorTrabajoLargo() {
    // 5,000 lines with comments and blank lines, LF line ends: every command reaches the
    // controller once, in order, stripped of its comments, and none is lost to an overfilled
    // receive buffer; the job ends with the answer to its last command.
    QByteArray trabajo, esperado;
    int comandos = 0;
    for (int i = 1; i <= 5000; ++i) {
        QByteArray linea, comando;
        if (i % 10 == 0) {
            linea = "(Pasada " + QByteArray::number(i / 10) + ")";
        } else if (i % 13 == 0) {
            linea = "";
        } else if (i % 7 == 0) {
            linea = "G1 X" + QByteArray::number(i) + " Y" + QByteArray::number(i % 50) +
                    " F300 ; corte";
            comando = "G1 X" + QByteArray::number(i) + " Y" + QByteArray::number(i % 50) + " F300";
        } else {
            linea = comando = "G1 X" + QByteArray::number(i) + ".5 (medio) Y-1";
            comando = "G1 X" + QByteArray::number(i) + ".5  Y-1";
        }
        trabajo += linea + "\n";
        if (!comando.isEmpty()) {
            esperado += comando + "\n";
            ++comandos;
        }
    }
    ConControlador c({"--exec-ms", "0"});
    QVERIFY2(c.Empieza(OpcionesGrbl, trabajo), qPrintable(c.p.Log().join('\n')));
    QCOMPARE(c.Log("Se Leyó"), QStringList{"Se Leyó archivo trabajo.nc, 5000 Comandos"});
    QTRY_VERIFY_WITH_TIMEOUT(!c.Log("Terminó CNC, 5000 Comandos Enviados").isEmpty(), 120000);
    QTRY_COMPARE_WITH_TIMEOUT(c.Recibido().size(), esperado.size(), 5000);
    QCOMPARE(c.Recibido(), esperado);
    QVERIFY2(!c.Salida().contains("lost"), "the controller's receive buffer overflowed");
    QCOMPARE(c.p.Log().filter("CNC detenido").size(), 0);
    QVERIFY2(c.p->LetEstadoCNC->text().contains("/5000 · terminado en"),
             qPrintable(c.p->LetEstadoCNC->text()));
    QCOMPARE(comandos, esperado.count('\n'));
}

void PruebaCNC::controladorDetiene_data() {
    QTest::addColumn<QByteArray>("opciones");
    QTest::addColumn<QStringList>("argumentos");
    QTest::addColumn<int>("malo"); // the line given a feed of 0 (0: none)
    QTest::addColumn<QString>("alto");
    // With character counting the controller holds several commands: the error answers the
    // oldest one in flight.
    QTest::newRow("error:22, counting")
        << OpcionesGrbl << QStringList{"--exec-ms", "5"} << 57
        << " CNC detenido por la respuesta: error:22 (comando 57: G01 X10 F0)";
    QTest::newRow("error:22, one at a time")
        << QByteArray(OpcionesGrbl).replace("flujo=conteo:127", "flujo=uno")
        << QStringList{"--exec-ms", "0"} << 57
        << " CNC detenido por la respuesta: error:22 (comando 57: G01 X10 F0)";
    QTest::newRow("alarm on command 40")
        << OpcionesGrbl << QStringList{"--exec-ms", "2", "--alarm-after", "40"} << 0
        << " CNC detenido por la respuesta: ALARM:1 (comando 40: G01 X40 Y1)";
}

void PruebaCNC::controladorDetiene() {
    // An error or an alarm in the middle stops the job, and the stop line names the command the
    // controller answered; nothing after the commands in flight at that moment is sent.
    QFETCH(QByteArray, opciones);
    QFETCH(QStringList, argumentos);
    QFETCH(int, malo);
    QFETCH(QString, alto);
    QByteArray trabajo;
    for (int i = 1; i <= 300; ++i)
        trabajo +=
            i == malo ? QByteArray("G01 X10 F0\n") : "G01 X" + QByteArray::number(i) + " Y1\n";
    ConControlador c(argumentos);
    QVERIFY(c.Empieza(opciones, trabajo));
    QTRY_VERIFY_WITH_TIMEOUT(!c.Log("CNC detenido por la respuesta").isEmpty(), 60000);
    QCOMPARE(c.Log("CNC detenido por la respuesta").size(), 1);
    QVERIFY2(c.Log("CNC detenido por la respuesta")[0].endsWith(alto),
             qPrintable(c.Log("CNC detenido por la respuesta")[0]));
    QCOMPARE(c.p->IndiceCNC, 0);
    QVERIFY(c.Log("Terminó CNC").isEmpty());
    // Only what was in flight went after the bad command: no more than a buffer's worth.
    QTRY_VERIFY_WITH_TIMEOUT(c.p->TxOcioso(), 5000);
    const int linea = malo > 0 ? malo : 40;
    const int enviados = int(c.Recibido().count('\n'));
    QVERIFY2(enviados >= linea && enviados <= linea + 127 / 10,
             qPrintable(QString::number(enviados)));
}

void PruebaCNC::controladorTiempoRealYEstado() {
    // Feed hold, cycle start and a reset from the job menu, as single bytes at once; the
    // machine's state on the status line, its reports neither logged nor recorded.
    QByteArray trabajo;
    for (int i = 1; i <= 200; ++i) trabajo += "G01 X" + QByteArray::number(i) + " Y5 F300\n";
    ConControlador c({"--exec-ms", "100"});
    QVERIFY(c.Empieza(OpcionesGrbl + "tiempo_real=grbl\nestado=?\nestado_cada_ms=100\n", trabajo));
    QCOMPARE(c.p.MenuCNC().mid(4).join('|'),
             QString("Retener (!)|Reanudar (~)|Reiniciar controlador (Ctrl-X)"));
    QTRY_VERIFY_WITH_TIMEOUT(
        c.p->LetEstadoCNC->text().startsWith("Run · X ") &&
            c.p->LetEstadoCNC->text().contains(" Y 5.000 Z 0.000 · F 300 · CNC "),
        10000);
    c.p.MenuCNC("Retener (!)");
    QTRY_VERIFY_WITH_TIMEOUT(c.p->LetEstadoCNC->text().startsWith("Hold · "), 10000);
    QVERIFY(c.Log("Envió retención (!)").value(0).endsWith(" Envió retención (!)"));
    // Held, the controller answers nothing: the job waits with it.
    const int retenido = int(c.Log("Envió Comando").size());
    c.p.MenuCNC("Reanudar (~)");
    QVERIFY(!c.Log(" Envió reanudación (~)").isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(c.p->LetEstadoCNC->text().startsWith("Run · "), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(c.Log("Envió Comando").size() > retenido + 2, 10000);
    c.p.MenuCNC("Reiniciar controlador (Ctrl-X)");
    QVERIFY(!c.Log(" Envió reinicio del controlador (Ctrl-X)").isEmpty());
    QVERIFY(
        !c.Log(" CNC detenido por el reinicio del controlador, después del comando ").isEmpty());
    QCOMPARE(c.p->IndiceCNC, 0);
    QTRY_VERIFY_WITH_TIMEOUT(c.Salida().contains("soft reset"), 5000);
    QVERIFY(c.Salida().contains("feed hold"));
    QVERIFY(c.Salida().contains("cycle start"));
    // The reports came and went on the line, never into the log or the day's file.
    QVERIFY(c.Salida().contains("(status)"));
    QVERIFY(c.p.Log().filter("MPos").isEmpty());
    const QStringList dias = QDir(c.p.carpeta.Ruta(".")).entryList({"SAL_*"});
    QVERIFY(!dias.isEmpty());
    for (const QString& dia : dias) QVERIFY(!c.p.carpeta.Lee(dia).contains("MPos"));
}

void PruebaCNC::controladorDesdeConPreambulo() {
    // Started from line 3,000, the job first sends the modal state the lines before it set,
    // as one line, then line 3,000 on.
    QByteArray trabajo = "G21 G90 (mm, absolutas)\nG54\nM3 S800\nG1 X1 F100\n";
    for (int i = 5; i < 2999; ++i) {
        trabajo += "G1 X" + QByteArray::number(i) + "\n";
        if (i == 2000) trabajo += "F300 S1200\n";
    }
    // Line 3000 is the first after these: 4 + 2994 + 1 lines before it.
    ConControlador c({"--exec-ms", "0"});
    QByteArray resto;
    for (int i = 0; i < 50; ++i) resto += "G1 Y" + QByteArray::number(i) + "\n";
    c.p.carpeta.Escribe("OpcionesCNC.Txt", OpcionesGrbl + "preambulo=1\n");
    c.p.carpeta.Escribe("trabajo.nc", trabajo + resto);
    c.p.Inicializa();
    QVERIFY(c.p->PuertoAbierto);
    c.p->ckModoCNC->setChecked(true);
    // The dialog shows the command typed.
    QString texto;
    c.p.MenuCNC("Iniciar desde el comando…", "3000", [&] {
        texto = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())->labelText();
    });
    QCOMPARE(texto, QString("Comando desde el que se envía (1 a 3049):\nG1 Y0"));
    QTRY_VERIFY_WITH_TIMEOUT(
        !c.Log("Terminó CNC desde el comando 3000: 50 de 3049 Comandos Enviados").isEmpty(), 30000);
    QCOMPARE(c.Log("Envió preámbulo").size(), 1);
    QVERIFY(c.Log("Envió preámbulo")[0].endsWith(" Envió preámbulo: G21 G90 G54 F300 M3 S1200"));
    QVERIFY(c.Log("Envió Comando")[0].endsWith(" Envió Comando 3000/3049 G1 Y0"));
    QTRY_COMPARE_WITH_TIMEOUT(c.Recibido(), "G21 G90 G54 F300 M3 S1200\n" + resto, 5000);
}

QTEST_MAIN(PruebaCNC)
#include "test_cnc.moc"
