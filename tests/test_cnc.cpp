// Command streaming: the command file and the scheduler, tick by tick and with the real timer,
// against a pseudo-terminal playing the machine.
#include "tests/BancoVentana.h"
#include "util/Archivos.h"

#include <QCheckBox>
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
    void errorDeLectura();
    void cadaPeriodoVeinteTicks();
    void acuseAdelantaAlMismoTick();
    void comandosSeEncolan();
    void desmarcarDetiene();
    void finYDetencionEnElLog_data();
    void finYDetencionEnElLog();
    void iniciarSinModoLuegoMarcar();
    void extremoAExtremoConTimerReal();
};

void PruebaCNC::archivo_data() {
    QTest::addColumn<QByteArray>("contenido");
    QTest::addColumn<QStringList>("cargados");
    QTest::newRow("FIN ends") << Comandos({"G00 X10", "G01 Y5", "M3", "FIN", "G00 X0"})
                              << QStringList{"G00 X10", "G01 Y5", "M3"};
    QTest::newRow("no FIN") << Comandos({"A1", "B2"}) << QStringList{"A1", "B2"};
    QTest::newRow("comment after comma") << Comandos({"G01 X10,fast"}) << QStringList{"G01 X10"};
    QTest::newRow("quotes removed") << Comandos({"\"M3\"", "G\"0\"1"}) << QStringList{"M3", "G01"};
    QTest::newRow("FINAL skipped, fin kept")
        << Comandos({"FINAL", "fin", "FIN "}) << QStringList{"fin"};
    QTest::newRow("empty line is a command")
        << Comandos({"A", "", "B"}) << QStringList{"A", "", "B"};
    QTest::newRow("FIN first") << Comandos({"FIN", "A"}) << QStringList{};
    QTest::newRow("long command kept whole")
        << Comandos({"G01 X123.456 Y789.012 Z-1.5 F1200 S12000 M3 T01"})
        << QStringList{"G01 X123.456 Y789.012 Z-1.5 F1200 S12000 M3 T01"};
    QStringList muchos, primeros;
    for (int i = 1; i <= 3000; ++i) muchos << QString("N%1").arg(i);
    QTest::newRow("3000 lines load 1996") << Comandos(muchos) << muchos.mid(0, 1996);
}

void PruebaCNC::archivo() {
    QFETCH(QByteArray, contenido);
    QFETCH(QStringList, cargados);
    Programa p;
    p.carpeta.Escribe("ComandosCNC.Txt", contenido);
    QTest::mouseClick(p->BotIniciarCNC, Qt::LeftButton);
    QCOMPARE(p->TotalCNC, cargados.size());
    for (int i = 0; i < cargados.size(); ++i)
        QCOMPARE(QString::fromStdString(p->ComandosCNC[size_t(i + 1)]), cargados[i]);
    QCOMPARE(
        p.Log(),
        QStringList{QString("Se Leyó archivo ComandosCNC.Txt, %1 Comandos").arg(cargados.size())});
    QCOMPARE(p->IndiceCNC, cargados.isEmpty() ? 0 : 1);
    QCOMPARE(p->TiempoCNC, p->PeriodoCNC + 1);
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

void PruebaCNC::errorDeLectura() {
    Programa p;
    p.carpeta.Escribe("ComandosCNC.Txt", Comandos({"A", "B"}));
    QTest::mouseClick(p->BotIniciarCNC, Qt::LeftButton);
    p->IndiceCNC = 2;
    QFile::remove("ComandosCNC.Txt");
    QDir().mkdir("ComandosCNC.Txt");
    QTest::mouseClick(p->BotIniciarCNC, Qt::LeftButton);
    QCOMPARE(p.errores.size(), 1);
    QVERIFY(p.errores[0].endsWith(QString("|I/O error %1.").arg(EISDIR)));
    QCOMPARE(p.Log().size(), 1); // no second "Se Leyó" line
    QCOMPARE(p->IndiceCNC, 2);   // not re-armed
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
    QTest::qWait(300);
    recibido += dev.Lee();
    QByteArray esperado;
    for (const QString& c : trabajo) esperado += c.toLatin1() + "Z";
    QCOMPARE(recibido, esperado);
    QCOMPARE(p.Log().filter("Envió Comando").size(), 20);
    QCOMPARE(p.Log().filter("Llegó K").size(), 20);
    QCOMPARE(p->IndiceCNC, 0);
}

QTEST_MAIN(PruebaCNC)
#include "test_cnc.moc"
