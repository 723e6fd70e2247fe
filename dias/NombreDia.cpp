// SPDX-License-Identifier: GPL-3.0-or-later
#include "dias/NombreDia.h"

#include "util/Formato.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <dirent.h>

// Converts between a day, held as a YYYYMMDD integer, and the file names that carry it.
// FechaArchivoDia takes a name apart strictly and lets FechaValida judge the digits; FechaDeNombre
// tries that first and then searches the name more loosely, and ArchivosDelDia sorts by its
// answer. Zero means "no date" throughout, which no real day can collide with because FechaValida
// refuses year 0.
std::string NombreArchivoDia(int fecha, std::string_view prefijo) {
    std::string nombre(prefijo);
    nombre += EnteroATexto(fecha);
    nombre += ".Txt";
    return nombre;
}

bool FechaValida(int fecha) {
    const int anio = fecha / 10000, mes = fecha / 100 % 100, dia = fecha % 100;
    // Month 13 of 20241305 has to stop here, before mes - 1 indexes Dias.
    if (anio < 1 || anio > 9999 || mes < 1 || mes > 12 || dia < 1) return false;
    static constexpr int Dias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool bisiesto = (anio % 4 == 0 && anio % 100 != 0) || anio % 400 == 0;
    return dia <= Dias[mes - 1] + (mes == 2 && bisiesto ? 1 : 0);
}

int FechaArchivoDia(std::string_view nombre, std::string_view prefijo) {
    if (nombre.ends_with(FinComprimido)) nombre.remove_suffix(FinComprimido.size());
    constexpr std::string_view Fin = ".Txt";
    // The exact length leaves just eight characters between prefix and ending, so the two cannot
    // overlap and the substr below stays in range.
    if (!nombre.starts_with(prefijo) || !nombre.ends_with(Fin) ||
        nombre.size() != prefijo.size() + 8 + Fin.size())
        return 0;
    int fecha = 0;
    for (const char c : nombre.substr(prefijo.size(), 8)) {
        if (c < '0' || c > '9') return 0;
        fecha = fecha * 10 + (c - '0');
    }
    return FechaValida(fecha) ? fecha : 0;
}

int FechaDeNombre(const QString& ruta) {
    const QString nombre = QFileInfo(ruta).fileName();
    if (const int fecha = FechaArchivoDia(nombre.toStdString())) return fecha;
    // A copy renamed by hand ("copia_20240305.txt") still tells its day by its last date.
    static const QRegularExpression ocho(QStringLiteral("(?<![0-9])([0-9]{8})(?![0-9])"));
    int fecha = 0;
    for (auto it = ocho.globalMatch(nombre); it.hasNext();) {
        const int f = it.next().captured(1).toInt();
        // A later valid date replaces an earlier one, while an invalid run leaves it:
        // "20240305_99999999.txt" gives 20240305.
        if (FechaValida(f)) fecha = f;
    }
    return fecha;
}

QString TextoSinFecha(const QString& ruta) {
    return QStringLiteral("el nombre de %1 no lleva la fecha (SAL_AAAAMMDD.Txt)").arg(ruta);
}

QStringList ArchivosDelDia(QStringList rutas) {
    if (rutas.isEmpty()) return {QString::fromStdString(NombreArchivoDia(FechaEntera()))};
    // Names without a date compare as 0 and so come first.
    std::stable_sort(rutas.begin(), rutas.end(), [](const QString& a, const QString& b) {
        return FechaDeNombre(a) < FechaDeNombre(b);
    });
    return rutas;
}

std::vector<int> DiasDeCarpeta(const std::string& carpeta, std::string_view prefijo) {
    std::vector<int> dias;
    DIR* d = ::opendir(carpeta.c_str());
    if (!d) return dias;
    while (const dirent* e = ::readdir(d))
        if (const int f = FechaArchivoDia(e->d_name, prefijo)) dias.push_back(f);
    ::closedir(d);
    std::sort(dias.begin(), dias.end());
    // A day with both its plain and ".gz" file was added twice; unique drops only neighbours,
    // hence the sort before it.
    dias.erase(std::unique(dias.begin(), dias.end()), dias.end());
    return dias;
}
