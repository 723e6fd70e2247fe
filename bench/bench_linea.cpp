// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of completing one received line through the tick (line assembly, banner, log with its
// trimming, data file), with an empty log and with a full one (2000 displayed lines and more:
// every completion then trims). The two must cost the same.
#include "app/Memo.h"
#include "app/SerialModemUnidad.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {
void CompletaLinea(benchmark::State& estado) {
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    TForm1 form([](const QString&, const QString&) {});
    form.Timer1.stop();
    form.show();
    const bool lleno = estado.range(0) != 0;
    if (lleno)
        for (int i = 0; i < 2100; ++i) form.Memo1->Agrega(QString("linea anterior %1").arg(i));
    const std::string linea = "DAT00001 T=21.5 P=1013.2 H=45.0 V=12.01 I=0.350 ABCDEFGHIJKLMN\r\n";
    long n = 0;
    for (auto _ : estado) {
        form.PendienteRx[1].Agrega(linea);
        form.Timer1Timer();
        if (!lleno && ++n % 1000 == 0) {
            estado.PauseTiming();
            form.Memo1->Limpia();
            estado.ResumeTiming();
        }
    }
    estado.counters["log_lines"] = form.Memo1->Lineas();
}
} // namespace

BENCHMARK(CompletaLinea)->Arg(0)->Arg(1)->ArgName("full_log")->MinTime(2.0);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
