// SPDX-License-Identifier: GPL-3.0-or-later
// What --grafica does: the chart window, or the chart drawn to a file without a display.
#pragma once

#include "datos/Filtro.h"

#include <QSize>
#include <QString>
#include <QStringList>

// Needs the QApplication. With `salida` empty the window opens and this returns the event
// loop's exit code; otherwise the chart is drawn to `salida` (PNG or SVG) at `tamano`, titled
// with the range or the files' days, and this returns 0. `filtro` narrows the range and the
// fields. A file that cannot be read, or no number at all for a drawing, is told on standard
// error and gives 1; a field asked for that no file has, 2.
int AtiendeGrafica(const QStringList& archivos, const QString& salida, QSize tamano,
                   const FiltroDatos& filtro = {});
