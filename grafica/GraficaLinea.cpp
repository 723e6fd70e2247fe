#include "grafica/GraficaLinea.h"

#include "grafica/VentanaGrafica.h"

#include <QApplication>
#include <cstdio>

namespace {
int Falla(const QString& texto) {
    std::fputs(("serialkivo: " + texto + '\n').toUtf8().constData(), stderr);
    return 1;
}
} // namespace

int AtiendeGrafica(const QStringList& archivos, const QString& salida, QSize tamano) {
    // Files named on the command line must be there; the day's file alone may still be to come
    // (the window waits for the recorder's first line).
    for (const QString& a : archivos)
        if (!ArchivoDatos(a).Existe())
            return Falla(QStringLiteral("no se puede leer %1: no existe").arg(a));
    const QStringList rutas = ArchivosDelDia(archivos);
    if (salida.isEmpty()) {
        TGrafica grafica(rutas);
        if (!grafica.Error().isEmpty()) return Falla(grafica.Error());
        grafica.show();
        return QApplication::exec();
    }
    if (!ArchivoDatos(rutas.back()).Existe())
        return Falla(QStringLiteral("no se puede leer %1: no existe").arg(rutas.back()));
    TGrafica grafica(rutas, false);
    if (!grafica.Error().isEmpty()) return Falla(grafica.Error());
    if (grafica.Registros() == 0)
        return Falla(QStringLiteral("no hay números en ") + rutas.join(QStringLiteral(", ")));
    if (!grafica.DibujaArchivo(salida, tamano)) return Falla(grafica.Error());
    return 0;
}
