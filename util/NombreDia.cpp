/*
 * Builds the name of a day's file and parses it back to the date, refusing digits that are no
 * calendar day.
 */
#include "util/NombreDia.h"

#include "util/Formato.h"

std::string NombreArchivoDia(int fecha, std::string_view prefijo) {
    std::string nombre(prefijo);
    nombre += EnteroATexto(fecha);
    nombre += ".Txt";
    return nombre;
}

bool FechaValida(int fecha) {
    // 20240229 splits into 2024, 2 and 29.
    const int anio = fecha / 10000, mes = fecha / 100 % 100, dia = fecha % 100;
    if (anio < 1 || anio > 9999 || mes < 1 || mes > 12 || dia < 1) return false;
    static constexpr int Dias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool bisiesto = (anio % 4 == 0 && anio % 100 != 0) || anio % 400 == 0;
    return dia <= Dias[mes - 1] + (mes == 2 && bisiesto ? 1 : 0);
}

int FechaArchivoDia(std::string_view nombre, std::string_view prefijo) {
    if (nombre.ends_with(".gz")) nombre.remove_suffix(3);
    constexpr std::string_view Fin = ".Txt";
    // The exact length, 4 + 8 + 4 = 16 for "SAL_20240229.Txt", guarantees eight characters between
    // prefix and ending.
    if (!nombre.starts_with(prefijo) || !nombre.ends_with(Fin) ||
        nombre.size() != prefijo.size() + 8 + Fin.size())
        return 0;
    int fecha = 0;
    for (const char c : nombre.substr(prefijo.size(), 8)) {
        if (c < '0' || c > '9') return 0;
        // Eight digits reach 99999999 at most, which fits a 32-bit int.
        fecha = fecha * 10 + (c - '0');
    }
    return FechaValida(fecha) ? fecha : 0;
}
