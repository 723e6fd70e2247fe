// SPDX-License-Identifier: GPL-3.0-or-later
// The chart's scales: round ticks on a value axis (1, 2 or 5 × 10^n apart, the range widened to
// them) and on the time axis (on round seconds, minutes, hours or days, labelled with the date
// when the view spans more than a day, with the year when it spans two years).
#pragma once

#include <QList>
#include <QString>
#include <optional>

// A value axis: its range, the distance between ticks, and the ticks.
struct EscalaValores {
    double minimo = 0, maximo = 1;
    double paso = 0.2;
    QList<double> marcas;
};

// The axis for values from `menor` to `mayor`, with at most `intervalos` spaces between ticks:
// the smallest round step that needs no more, and the range widened to whole steps (two steps
// for values around zero that one cannot hold). Positive values never get a negative range, nor
// negative ones a positive one. None when a double cannot hold the range (values of 308 digits
// and opposite signs).
std::optional<EscalaValores> EscalaRedonda(double menor, double mayor, int intervalos);

// A range the operator fixed, as it is; the ticks inside it on round steps.
std::optional<EscalaValores> EscalaFija(double minimo, double maximo, int intervalos);

// A tick's label: as many decimals as the step has.
QString TextoMarca(double valor, double paso);

// A value read out: its own digits, up to 10 significant.
QString TextoValor(double valor);

struct MarcaTiempo {
    double ms; // since the epoch
    QString texto;
};

// The ticks of the time axis over [x0, x1] (ms since the epoch, local time), at most `cuantas`.
QList<MarcaTiempo> MarcasTiempo(double x0, double x1, int cuantas);

// A moment as the readout shows it: the time, and the date too when the view spans more than
// a day (the year when it spans two).
QString TextoMomento(double ms, double x0, double x1);
