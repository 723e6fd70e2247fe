// SPDX-License-Identifier: GPL-3.0-or-later
#include "datos/Csv.h"

#include "datos/Filtro.h"

#include <algorithm>
#include <charconv>
#include <vector>

// Gathers everything first and writes afterwards: one LectorDatos goes through all the files in
// the order given, and its callback appends each record's numbers to one flat list, with a Fila
// marking the slice that belongs to each row. The header needs the fields of all the files, so
// nothing goes to `salida` until they have been read and the checks passed; a return of 1 or 2
// leaves it untouched. Rows keep the order of reading and are not sorted by time. Quoting applies
// to the header names only.
QByteArray CeldaCsv(const QByteArray& texto) {
    if (!texto.contains(',') && !texto.contains('"') && !texto.contains('\r') &&
        !texto.contains('\n'))
        return texto;
    QByteArray t = texto;
    // Doubled before the outer quotes go on, or those would be doubled too: a"b ends as "a""b".
    t.replace("\"", "\"\"");
    return '"' + t + '"';
}

namespace {
struct Fila {
    long long ms; // UTC
    int desfase;  // seconds east of UTC
    // An index, not a pointer: the value list still grows, and may move, while rows are being
    // added.
    size_t desde; // first of its values in the value list
    size_t cuantos;
};

void Avisa(std::FILE* errores, const QString& texto) {
    std::fputs(("serialkivo: " + texto + '\n').toUtf8().constData(), errores);
}
} // namespace

int EscribeCsv(const QStringList& rutas, std::FILE* salida, std::FILE* errores,
               const FiltroDatos& filtro) {
    constexpr int CamposMaximos = ColumnasCsv - 1; // beside fecha_hora
    LectorDatos lector(filtro);
    std::vector<Fila> filas;
    std::vector<ValorCampo> valores;
    const auto destino = [&](const MomentoRegistro& m, std::span<const ValorCampo> v) {
        const size_t desde = valores.size();
        for (const ValorCampo& c : v)
            if (c.campo < CamposMaximos) valores.push_back(c);
        // With fields asked for, a record that has none of them makes no row.
        if (valores.size() > desde || filtro.campos.empty())
            filas.push_back({m.ms, m.desfase, desde, valores.size() - desde});
    };
    for (const QString& ruta : rutas) {
        ArchivoDatos archivo(ruta);
        if (archivo.Fecha() == 0) {
            Avisa(errores, TextoSinFecha(ruta));
            return 1;
        }
        if (!archivo.Existe()) {
            Avisa(errores, QStringLiteral("no se puede leer %1: no existe").arg(ruta));
            return 1;
        }
        if (!archivo.LeeNuevo(lector, destino, true)) {
            Avisa(errores, QStringLiteral("no se puede leer ") + archivo.Error());
            return 1;
        }
    }
    // Only after the last file, since a field may first appear there; and before the test for no
    // rows, so that a mistyped field gives 2 rather than 1.
    if (const QString campo = CampoDesconocido(lector, filtro); !campo.isEmpty()) {
        Avisa(errores, QStringLiteral("campo desconocido en --campos: ") + campo);
        return 2;
    }
    if (filas.empty()) {
        Avisa(errores, QStringLiteral("no hay números en ") + rutas.join(QStringLiteral(", ")));
        return 1;
    }

    // With 1005 fields, 999 are written and 6 reported as left out.
    const int campos = std::min(static_cast<int>(lector.Campos().size()), CamposMaximos);
    if (const int fuera = static_cast<int>(lector.Campos().size()) - campos; fuera > 0)
        Avisa(errores, QStringLiteral("%1 campos no se escriben: el CSV lleva como mucho %2 "
                                      "columnas, fecha_hora y los primeros %3 campos")
                           .arg(fuera)
                           .arg(ColumnasCsv)
                           .arg(CamposMaximos));
    if (const OmitidosDia& o = lector.OmitidosPorMotivo(); o.Total() > 0)
        Avisa(errores,
              QStringLiteral("omitidos: %1").arg(o.Total()) + QString::fromStdString(o.Motivos()));
    QByteArray texto = "fecha_hora";
    for (int c = 0; c < campos; ++c) {
        QString nombre = lector.NombreCampo(c);
        if (const QString unidad = lector.UnidadCampo(c); !unidad.isEmpty())
            nombre += QStringLiteral(" [%1]").arg(unidad);
        texto += ',' + CeldaCsv(nombre.toUtf8());
    }
    texto += "\r\n";
    std::fwrite(texto.constData(), 1, texto.size(), salida);

    std::vector<const ValorCampo*> celdas(campos);
    std::string fila;
    char numero[32];
    for (const Fila& f : filas) {
        // Cleared for each row, or a field this record lacks would repeat the number of the row
        // before.
        std::fill(celdas.begin(), celdas.end(), nullptr);
        // If a field comes twice in a record, its last value stays.
        for (size_t i = f.desde; i < f.desde + f.cuantos; ++i)
            celdas[valores[i].campo] = &valores[i];
        // The record's moment with its milliseconds and the offset from UTC it was recorded in.
        fila.assign(MomentosDia::TextoIso(f.ms, f.desfase));
        for (const ValorCampo* v : celdas) {
            // The comma goes in before the test for a value, so a missing field leaves an empty
            // cell and later ones keep their column.
            fila += ',';
            if (!v) continue;
            const auto r = std::to_chars(numero, numero + sizeof numero, v->valor);
            // to_chars writes no terminating null; r.ptr marks where the digits end.
            fila.append(numero, r.ptr);
        }
        fila += "\r\n";
        std::fwrite(fila.data(), 1, fila.size(), salida);
    }
    std::fflush(salida);
    return 0;
}
