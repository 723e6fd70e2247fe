// SPDX-License-Identifier: GPL-3.0-or-later
// The cost of reading a broker's record payload back, against the number of its fields: a
// payload of N fields whose values are all zero (each zero's sign is looked up in the payload's
// text) and one of N fields of other values. Each must cost the same per field whatever N, as
// anyone who may publish can send a payload as large as the broker takes: Google Benchmark fits
// the times to N (the "BigO" rows), and items_per_second shows the rate.
#include "mqtt/CargaRegistro.h"

#include <QByteArray>
#include <benchmark/benchmark.h>

namespace {
QByteArray Carga(int n, const char* valor) {
    QByteArray c = R"({"fecha_hora":null,"linea":"x","campos":{)";
    for (int i = 0; i < n; ++i) {
        if (i > 0) c += ',';
        c += "\"c" + QByteArray::number(i) + "\":" + valor;
    }
    return c + R"(},"archivo":"SAL_20240305.Txt","pos":0})";
}

void Lee(benchmark::State& estado, const char* valor) {
    const int n = static_cast<int>(estado.range(0));
    const QByteArray carga = Carga(n, valor);
    for (auto _ : estado) {
        const auto r = LeeCargaRegistro(carga);
        if (!r || r->campos.size() != size_t(n)) estado.SkipWithError("not read");
        benchmark::DoNotOptimize(r);
    }
    estado.SetItemsProcessed(estado.iterations() * n);
    estado.SetComplexityN(n);
}
void CamposCero(benchmark::State& estado) { Lee(estado, "-0"); }
void CamposUno(benchmark::State& estado) { Lee(estado, "1.5"); }
} // namespace

BENCHMARK(CamposCero)
    ->RangeMultiplier(4)
    ->Range(1000, 256000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CamposUno)
    ->RangeMultiplier(4)
    ->Range(1000, 256000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
