// What --grafica does: the chart window, or the chart drawn to a file without a display.
#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

// Needs the QApplication. With `salida` empty the window opens and this returns the event
// loop's exit code; otherwise the chart is drawn to `salida` (PNG or SVG) at `tamano` and this
// returns 0. A file that cannot be read, or no number at all for a drawing, is told on standard
// error and gives 1.
int AtiendeGrafica(const QStringList& archivos, const QString& salida, QSize tamano);
