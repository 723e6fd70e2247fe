// SPDX-License-Identifier: GPL-3.0-or-later
// The cost of reading the day's files back as numbers, against the size of what a device can
// put in them: one record of N numbers by position and one of N named pairs (read by a fresh
// reader, every name new, and again, the names known), one record of N pairs with a single
// name, a file of N records each with a name of its own written as CSV, and one line of N bytes
// without a line end read in pieces. Each must cost the same per
// number, name or byte whatever N: Google Benchmark fits the times to N (the "BigO" rows, with
// their "RMS" spread), and the items_per_second column shows the rate.
#include "datos/Csv.h"
#include "datos/LectorDatos.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>

namespace {
const qint64 (&Horas())[24] {
    static qint64 horas[24] = {};
    return horas;
}

// One record as the recorder writes it: the stamp, then the device's line.
std::string Registro(const std::string& texto) { return "10:00:00 " + texto + "(13)"; }

// The record read by a fresh reader (every name new), or by one that has read it once already
// (the names known, as for a device's every record after its first).
void LeeRegistro(benchmark::State& estado, const std::string& linea, bool conocidos) {
    long long valores = 0;
    const auto cuenta = [&](const MomentoRegistro&, std::span<const ValorCampo> v) {
        valores += static_cast<long long>(v.size());
    };
    LectorDatos leido;
    leido.LeeLinea(linea, 20240305, Horas(), cuenta);
    for (auto _ : estado) {
        if (conocidos) {
            leido.LeeLinea(linea, 20240305, Horas(), cuenta);
        } else {
            LectorDatos lector;
            lector.LeeLinea(linea, 20240305, Horas(), cuenta);
        }
        benchmark::DoNotOptimize(valores);
    }
    estado.SetItemsProcessed(estado.iterations() * estado.range(0));
    estado.SetComplexityN(estado.range(0));
}

// "0 1 2 ...": N fields by position, named "1" .. "N".
std::string Numeros(long n) {
    std::string texto;
    for (long i = 0; i < n; ++i) texto += std::to_string(i % 1000) + ' ';
    return Registro(texto);
}
void NumerosNuevos(benchmark::State& e) { LeeRegistro(e, Numeros(e.range(0)), false); }
void NumerosConocidos(benchmark::State& e) { LeeRegistro(e, Numeros(e.range(0)), true); }

// "N0=0 N1=1 ...": N fields by name.
std::string Pares(long n) {
    std::string texto;
    for (long i = 0; i < n; ++i)
        texto += 'N' + std::to_string(i) + '=' + std::to_string(i % 1000) + ' ';
    return Registro(texto);
}
void ParesNuevos(benchmark::State& e) { LeeRegistro(e, Pares(e.range(0)), false); }
void ParesConocidos(benchmark::State& e) { LeeRegistro(e, Pares(e.range(0)), true); }

// "T=0 T=1 ...": one name N times (the first value counts).
void NombreRepetido(benchmark::State& estado) {
    std::string texto;
    for (long i = 0; i < estado.range(0); ++i) texto += "T=" + std::to_string(i % 1000) + ' ';
    LeeRegistro(estado, Registro(texto), true);
}

// A day's file of N records, each with a name no other has, written as CSV.
void CsvDeNombresDistintos(benchmark::State& estado) {
    QTemporaryDir dir;
    const QString ruta = dir.filePath(QStringLiteral("SAL_20240305.Txt"));
    {
        std::string todo;
        for (long i = 0; i < estado.range(0); ++i)
            todo += Registro('N' + std::to_string(i) + "=1") + "\r\n";
        QFile f(ruta);
        f.open(QIODevice::WriteOnly);
        f.write(todo.data(), static_cast<qint64>(todo.size()));
    }
    std::FILE* nada = std::fopen("/dev/null", "w");
    for (auto _ : estado) benchmark::DoNotOptimize(EscribeCsv({ruta}, nada, nada));
    std::fclose(nada);
    estado.SetItemsProcessed(estado.iterations() * estado.range(0));
    estado.SetComplexityN(estado.range(0));
}

// A line of N bytes without a line end, read from the file in pieces.
void LineaSinFin(benchmark::State& estado) {
    QTemporaryDir dir;
    const QString ruta = dir.filePath(QStringLiteral("SAL_20240305.Txt"));
    {
        QFile f(ruta);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(estado.range(0), 'x'));
    }
    for (auto _ : estado) {
        ArchivoDatos archivo(ruta);
        LectorDatos lector;
        benchmark::DoNotOptimize(
            archivo.LeeNuevo(lector, [](const MomentoRegistro&, std::span<const ValorCampo>) {}));
    }
    estado.SetBytesProcessed(estado.iterations() * estado.range(0));
    estado.SetComplexityN(estado.range(0));
}
} // namespace

BENCHMARK(NumerosNuevos)->RangeMultiplier(10)->Range(1000, 1000000)->Complexity();
BENCHMARK(NumerosConocidos)->RangeMultiplier(10)->Range(1000, 1000000)->Complexity();
BENCHMARK(ParesNuevos)->RangeMultiplier(10)->Range(1000, 1000000)->Complexity();
BENCHMARK(ParesConocidos)->RangeMultiplier(10)->Range(1000, 1000000)->Complexity();
BENCHMARK(NombreRepetido)->RangeMultiplier(10)->Range(1000, 1000000)->Complexity();
BENCHMARK(CsvDeNombresDistintos)->RangeMultiplier(10)->Range(100, 100000)->Complexity();
BENCHMARK(LineaSinFin)->RangeMultiplier(4)->Range(1 << 20, 64 << 20)->Complexity();

BENCHMARK_MAIN();
