// SPDX-License-Identifier: GPL-3.0-or-later
#include "grafica/Escalas.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// Works out where a chart's ticks fall and what their labels say. A value axis gets a first step
// from its span and the number of intervals wanted, then climbs through 1, 2 and 5 times a power
// of ten until few enough remain; range, step and ticks are returned together, and the step also
// decides a label's decimals. A time axis takes its step from a fixed table and walks the local
// clock or calendar, making position and label in one go. No state is kept between calls.
constexpr double DiaMs = 86400000.0;

// The mantissa of a round step (1, 2 or 5) and its power of ten.
std::pair<int, double> Partes(double paso) {
    // The 1e-9 keeps an exact power in its own decade: should log10(0.001) come out a hair below
    // -3, floor alone would give -4 and the mantissa would be read as 10.
    const double potencia = std::pow(10.0, std::floor(std::log10(paso) + 1e-9));
    const double f = paso / potencia;
    return {f < 1.5 ? 1 : f < 3.5 ? 2 : 5, potencia};
}

// The smallest round step at or above r.
double PasoRedondo(double r) {
    // Needs r above zero. For r = 0.23 the power is 0.1 and f is 2.3, so the step is 0.5.
    const double potencia = std::pow(10.0, std::floor(std::log10(r)));
    const double f = r / potencia;
    // Absorbs division error: a quotient a hair over 2 stays at 2 instead of jumping to 5.
    constexpr double Holgura = 1 + 1e-9;
    if (f <= Holgura) return potencia;
    if (f <= 2 * Holgura) return 2 * potencia;
    if (f <= 5 * Holgura) return 5 * potencia;
    return 10 * potencia;
}

// The round step after `paso`.
double Siguiente(double paso) {
    const auto [m, potencia] = Partes(paso);
    return m == 1 ? 2 * potencia : m == 2 ? 5 * potencia : 10 * potencia;
}

bool Finitos(double a, double b) { return std::isfinite(a) && std::isfinite(b); }

// Each tick is computed as k * paso, not by adding paso repeatedly, so rounding errors do not pile
// up. The limit of 1000 also ends the loop when k is so large that adding one no longer changes
// it.
QList<double> Marcas(double minimo, double maximo, double paso) {
    QList<double> marcas;
    for (double k = std::ceil(minimo / paso); k * paso <= maximo && marcas.size() < 1000; ++k)
        marcas.append(k * paso == 0 ? 0.0 : k * paso); // never "-0"
    return marcas;
}
} // namespace

std::optional<EscalaValores> EscalaRedonda(double menor, double mayor, int intervalos) {
    if (!Finitos(menor, mayor) || menor > mayor) return std::nullopt;
    intervalos = std::max(1, intervalos);
    constexpr double Mayor = std::numeric_limits<double>::max();
    double bajo = menor, alto = mayor;
    if (bajo == alto) {
        // A single value: a tenth of it around it (a unit around zero).
        const double margen = bajo == 0 ? 1 : std::abs(bajo) * 0.1;
        // Half the margin goes to each side: 20 becomes 19 to 21. The clamps keep a value near the
        // largest double from overflowing to infinity.
        bajo = std::max(bajo - margen / 2, -Mayor);
        alto = std::min(alto + margen / 2, Mayor);
        // This matters for zero itself, whose -0.5 to 0.5 becomes 0 to 0.5.
        if (menor >= 0)
            bajo = std::max(bajo, 0.0);
        else
            alto = std::min(alto, 0.0);
    }
    // Two finite ends can still be too far apart: -1e308 to 1e308 overflows.
    if (!std::isfinite(alto - bajo)) return std::nullopt;
    // Values on both sides of zero take a step on each side at least.
    if (bajo < 0 && alto > 0) intervalos = std::max(2, intervalos);
    double paso = PasoRedondo((alto - bajo) / intervalos);
    double minimo = bajo, maximo = alto;
    // Widening to whole steps can add intervals, so the first step may not do. From 1 to 9 with 4
    // intervals, step 2 gives 0 to 10, which is 5 intervals; step 5 gives the same range in 2.
    // With both signs present, one interval could never be reached, hence the minimum of two
    // above.
    for (int intento = 0; intento < 64; ++intento) {
        minimo = std::floor(bajo / paso) * paso;
        maximo = std::ceil(alto / paso) * paso;
        if (!Finitos(minimo, maximo) || std::round((maximo - minimo) / paso) <= intervalos) break;
        paso = Siguiente(paso);
    }
    // At the edge of what a double holds, the range as the values give it.
    if (!std::isfinite(minimo)) minimo = bajo;
    if (!std::isfinite(maximo)) maximo = alto;
    // The comparison is negated so that a NaN fails it too.
    if (!std::isfinite(maximo - minimo) || !(maximo > minimo) || !std::isfinite(paso))
        return std::nullopt;
    return EscalaValores{minimo, maximo, paso, Marcas(minimo, maximo, paso)};
}

std::optional<EscalaValores> EscalaFija(double minimo, double maximo, int intervalos) {
    if (!Finitos(minimo, maximo) || !(maximo > minimo) || !std::isfinite(maximo - minimo))
        return std::nullopt;
    intervalos = std::max(1, intervalos);
    // The ends stay unrounded and may have no tick: 0.5 to 10.5 with 5 intervals gets step 2 and
    // ticks at 2, 4, 6, 8 and 10.
    double paso = PasoRedondo((maximo - minimo) / intervalos);
    while (Marcas(minimo, maximo, paso).size() > intervalos + 1) paso = Siguiente(paso);
    return EscalaValores{minimo, maximo, paso, Marcas(minimo, maximo, paso)};
}

QString TextoMarca(double valor, double paso) {
    if (std::abs(valor) >= 1e15 || paso < 1e-9) return QString::number(valor, 'g', 6);
    // A step of 0.05 gives floor(-1.3) = -2, so two decimals; a step of 20 gives none.
    const int decimales = std::max(0, -static_cast<int>(std::floor(std::log10(paso) + 1e-9)));
    // A leftover such as -1e-17 beside a step of 0.1 counts as zero, so its label has no stray
    // minus sign.
    if (std::abs(valor) < paso * 1e-6) valor = 0;
    return QString::number(valor, 'f', decimales);
}

// Ten digits hide binary noise: 0.30000000000000004 reads 0.3.
QString TextoValor(double valor) { return QString::number(valor, 'g', 10); }

namespace {
// The time steps a tick may be apart, in ms: below a second, seconds, minutes, hours, then days.
constexpr double Pasos[] = {1,
                            2,
                            5,
                            10,
                            20,
                            50,
                            100,
                            200,
                            500,
                            1e3,
                            2e3,
                            5e3,
                            10e3,
                            15e3,
                            30e3,
                            60e3,
                            120e3,
                            300e3,
                            600e3,
                            900e3,
                            1800e3,
                            3600e3,
                            7200e3,
                            10800e3,
                            21600e3,
                            43200e3,
                            DiaMs,
                            2 * DiaMs,
                            5 * DiaMs,
                            10 * DiaMs,
                            20 * DiaMs,
                            50 * DiaMs,
                            100 * DiaMs,
                            200 * DiaMs,
                            500 * DiaMs,
                            1000 * DiaMs,
                            2000 * DiaMs,
                            5000 * DiaMs};

QString FormatoFecha(bool conAnio) {
    return conAnio ? QStringLiteral("dd/MM/yyyy") : QStringLiteral("dd/MM");
}
} // namespace

QList<MarcaTiempo> MarcasTiempo(double x0, double x1, int cuantas) {
    QList<MarcaTiempo> marcas;
    // NaN and infinities must stop here, before the conversions to qint64 below.
    if (!Finitos(x0, x1) || !(x1 > x0)) return marcas;
    cuantas = std::max(1, cuantas);
    // The longest step serves when none fits. The table must stay ascending, since the first fit
    // wins: six hours with cuantas = 8 rejects 30 minutes (12 spaces) and takes one hour (6).
    double paso = Pasos[std::size(Pasos) - 1];
    for (double p : Pasos)
        if ((x1 - x0) / p <= cuantas) {
            paso = p;
            break;
        }
    const QDateTime inicio = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(x0)));
    const QDateTime fin = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::ceil(x1)));
    const bool variosDias = x1 - x0 > DiaMs;
    const bool conAnio = inicio.date().year() != fin.date().year();
    QString formato;
    if (paso >= DiaMs)
        formato = FormatoFecha(conAnio);
    else if (variosDias)
        formato = FormatoFecha(conAnio) +
                  (paso < 60e3 ? QStringLiteral(" HH:mm:ss") : QStringLiteral(" HH:mm"));
    else
        formato = paso < 1e3    ? QStringLiteral("HH:mm:ss.zzz")
                  : paso < 60e3 ? QStringLiteral("HH:mm:ss")
                                : QStringLiteral("HH:mm");
    const auto agrega = [&](qint64 ms, bool medianoche) {
        // The loops may start before x0, so early ticks are dropped here. Requiring a later moment
        // than the last keeps the list ascending and without duplicates when a clock change makes
        // local times coincide or run back.
        if (ms < x0 || ms > x1 || (!marcas.isEmpty() && ms <= marcas.back().ms)) return;
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms);
        // Within a day's view, a tick at midnight says which day begins.
        const bool soloFecha = medianoche && !variosDias && paso < DiaMs;
        marcas.append(
            {static_cast<double>(ms), t.toString(soloFecha ? FormatoFecha(conAnio) : formato)});
    };
    if (paso < 1e3) {
        // Below a second: plain steps of the clock (a zone's offset is whole seconds).
        for (double ms = std::ceil(x0 / paso) * paso; ms <= x1 && marcas.size() < 1000; ms += paso)
            agrega(static_cast<qint64>(ms), false);
    } else if (paso < DiaMs) {
        // Round times of the local clock, day by day (a change of summer time moves them).
        const auto p = static_cast<qint64>(paso);
        for (QDate dia = inicio.date(); dia <= fin.date() && marcas.size() < 1000;
             dia = dia.addDays(1)) {
            qint64 desde = 0;
            // Integer division rounds down to the step: 10:47 with 15 minutes starts at 10:45.
            if (dia == inicio.date()) desde = inicio.time().msecsSinceStartOfDay() / p * p;
            // The table's steps from a second up to half a day divide 86400000 exactly, so spacing
            // stays even across an ordinary midnight; a new entry there must do so too.
            for (qint64 t = desde; t < 86400000; t += p) {
                const QDateTime momento(dia, QTime::fromMSecsSinceStartOfDay(static_cast<int>(t)));
                const qint64 ms = momento.toMSecsSinceEpoch();
                if (ms > x1) break;
                agrega(ms, t == 0);
            }
        }
    } else {
        // Days: local midnights, every so many days counted from a fixed day.
        const auto dias = static_cast<qint64>(paso / DiaMs);
        QDate dia = inicio.date();
        // Moves up to a Julian day divisible by dias, so panning keeps the same days marked. With
        // 5 days, remainder 3 adds 2; the outer remainder keeps a day already divisible in place.
        dia = dia.addDays((dias - dia.toJulianDay() % dias) % dias);
        for (; dia <= fin.date() && marcas.size() < 1000; dia = dia.addDays(dias))
            agrega(QDateTime(dia, QTime(0, 0)).toMSecsSinceEpoch(), true);
    }
    return marcas;
}

// The date depends on the width of the view, not on the moment, with the same strict limit as the
// ticks: exactly 24 hours shows the time alone.
QString TextoMomento(double ms, double x0, double x1) {
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms));
    QString formato =
        t.time().msec() != 0 ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss");
    if (x1 - x0 > DiaMs) {
        const bool conAnio =
            QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(x0)).date().year() !=
            QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(x1)).date().year();
        formato = FormatoFecha(conAnio) + ' ' + formato;
    }
    return t.toString(formato);
}
