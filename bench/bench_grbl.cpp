// SPDX-License-Identifier: GPL-3.0-or-later
// A job streamed to kivosim's GRBL-class controller: the job's time against the controller's
// own processing (its lines times its time per line), with character counting and with one
// command at a time. Usage: bench_grbl [LINES [MS_PER_LINE]] (default 2000 lines of 5 ms).
#include "app/Memo.h"
#include "app/SerialModemUnidad.h"
#include "bench/VentanaBench.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

namespace {
// Truncates, so the second round's options leave nothing of the first's behind.
void Escribe(const char* nombre, const QByteArray& texto) {
    QFile f(QString::fromLatin1(nombre));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(texto);
}
} // namespace

int main(int argc, char** argv) {
    const int lineas = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int msPorLinea = argc > 2 ? std::atoi(argv[2]) : 5;
    VentanaBench banco(argc, argv);
    // The controller takes the name of the bench's own pseudo-terminal.
    QProcess controlador;
    // Errors still reach the terminal, while the controller's standard output is dropped to keep
    // it out of the printed results.
    controlador.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    controlador.setStandardOutputFile(QProcess::nullDevice());
    controlador.start(QStringLiteral(KIVO_KIVOSIM),
                      {"--mode", "grbl", "--exec-ms", QString::number(msPorLinea), "--dir",
                       QString::fromLocal8Bit(qgetenv("KIVO_PORT_DIR")), "--port", "COM1"});
    if (!controlador.waitForStarted(5000)) return 1;
    // Its link replaces the bench's own once it is ready.
    const QString enlace = QString::fromLocal8Bit(qgetenv("KIVO_PORT_DIR")) + "/COM1";
    const QString antes = QFileInfo(enlace).symLinkTarget();
    // The clock starts on the first pass, since a fresh QElapsedTimer is not valid.
    // waitForFinished serves as a 20 ms pause between looks at the link, for 10 s at most.
    for (QElapsedTimer espera; QFileInfo(enlace).symLinkTarget() == antes;) {
        if (!espera.isValid()) espera.start();
        if (espera.elapsed() > 10000) return 1;
        controlador.waitForFinished(20);
    }
    // Opened only after the link has changed; earlier, COM1 would still lead to the bench's own
    // pseudo-terminal.
    if (!banco.AbrePuerto()) return 1;
    TForm1& form = banco.form;
    QByteArray trabajo;
    for (int i = 1; i <= lineas; ++i)
        trabajo += "G1 X" + QByteArray::number(i % 300) + ".25 Y" + QByteArray::number(i % 170) +
                   " F1200 (pasada)\n";
    Escribe("trabajo.nc", trabajo);
    form.ckModoCNC->setChecked(true);
    // Seconds of pure processing, the base for the printed percentage: 2000 lines of 5 ms give 10
    // s, so a job of 10.5 s prints as 5% over.
    const double propio = lineas * msPorLinea / 1000.0;
    for (const char* flujo : {"conteo:127", "uno"}) {
        Escribe("OpcionesCNC.Txt", QByteArray("fin_de_linea=LF\nagregar_z=0\ncomentarios=quitar\n"
                                              "envio=linea\nacuse=linea:ok\n"
                                              "detener_si=^(ALARM|error)\narchivo=trabajo.nc\n"
                                              "flujo=") +
                                       flujo + "\n");
        // The poll below searches the whole log, so the first round's ending message would end the
        // second round at once if it stayed.
        form.Memo1->Limpia();
        QElapsedTimer reloj;
        reloj.start();
        form.Despacha([&] { form.BotIniciarCNCClick(); });
        QTimer sondeo;
        // Either ending, finished or stopped, leaves the loop with 0. Ten minutes without one
        // leaves it with 2, which ends the bench.
        QObject::connect(&sondeo, &QTimer::timeout, [&] {
            const QString log = form.Memo1->document()->toRawText();
            if (log.contains(QStringLiteral("Terminó CNC")) || log.contains("CNC detenido"))
                banco.app.quit();
            if (reloj.elapsed() > 600000) banco.app.exit(2);
        });
        // The period limits the precision: an ending can be noticed some 5 ms late.
        sondeo.start(5);
        if (banco.app.exec() != 0) return 2;
        const double s = reloj.elapsed() / 1000.0;
        std::printf("flujo=%-10s %d lines of %d ms: job %.2f s, controller's own %.2f s (%.0f%% "
                    "over)\n",
                    flujo, lineas, msPorLinea, s, propio, 100.0 * (s - propio) / propio);
    }
    controlador.terminate();
    controlador.waitForFinished(5000);
    return 0;
}
