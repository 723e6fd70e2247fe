// SPDX-License-Identifier: GPL-3.0-or-later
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

int AtiendeGrafica(const QStringList& archivos, const QString& salida, QSize tamano,
                   const FiltroDatos& filtro) {
    // Files named on the command line must be there, with a date in their names, and readable;
    // the day's file alone may still be to come (the window waits for the recorder's first
    // line). Reading them is the window's worker's.
    for (const QString& a : archivos) {
        const ArchivoDatos archivo(a);
        if (!archivo.Existe())
            return Falla(QStringLiteral("no se puede leer %1: no existe").arg(a));
        if (archivo.Fecha() == 0) return Falla(TextoSinFecha(a));
        // Each part of the day there (dias/AbreDia.h): a FIFO at its name is refused here.
        if (QString error; !archivo.Legible(error))
            return Falla(QStringLiteral("no se puede leer ") + error);
    }
    const QStringList rutas = ArchivosDelDia(archivos);
    if (salida.isEmpty()) {
        TGrafica grafica(rutas, true, nullptr, filtro);
        grafica.show();
        return QApplication::exec();
    }
    if (!ArchivoDatos(rutas.back()).Existe())
        return Falla(QStringLiteral("no se puede leer %1: no existe").arg(rutas.back()));
    TGrafica grafica(rutas, false, nullptr, filtro);
    if (!grafica.Error().isEmpty()) return Falla(grafica.Error());
    if (!grafica.Desconocidos().isEmpty()) {
        Falla(QStringLiteral("campo desconocido en --campos: ") + grafica.Desconocidos().front());
        return 2;
    }
    if (grafica.Registros() == 0)
        return Falla(QStringLiteral("no hay números en ") + rutas.join(QStringLiteral(", ")));
    grafica.FijaTitulo(TituloDatos(filtro, rutas));
    if (!grafica.DibujaArchivo(salida, tamano)) return Falla(grafica.Error());
    return 0;
}
