// SPDX-License-Identifier: GPL-3.0-or-later
// A record of a day's file and what it holds.
//
// A record is "HH:MM:SS text" (the hour may be padded with a space), the text being the line as
// it was received, its control characters written as "(n)". The fields of a record are its
// NAME=number and NAME:number pairs; a record without pairs gives its numbers by position,
// named after the record's first word when it starts with one ("DAT 21.5 40" gives "DAT 1" and
// "DAT 2"). A number is an optional sign, digits, optionally a point and digits, and optionally
// an exponent ("1e-9", "1.5E+03"); a unit may follow it ("40%", "21.5C"). Commas, semicolons,
// tabs, blanks and the "(n)" markers separate; for a device that writes a decimal comma
// (FijaComaDecimal), a comma between digits is the number's decimal mark instead ("21,5").
// Without it, a pair's value written with a decimal comma ("T=21,5") is not read (never as 21)
// and is counted as skipped.
// A word of letters, '%' or '°' right after a number, joined to it or after blanks, is its
// field's unit ("P=1016.6 hPa", "T:21.5°C", "H=40 %").
//
// Reading goes in two steps, so that the first can run on several threads at once: a piece of
// whole lines is parsed into a batch whose fields are numbered within the batch
// (AnalizadorDia), and the batches are then taken in order by one LectorDatos, which numbers
// the fields for the whole reading and hands each record on.
#pragma once

#include <QtGlobal>
#include <cstdint>

class MomentosDia;
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The stamp that starts a record: "HH:MM:SS " (the hour's tens a blank before 10 o'clock).
inline constexpr size_t LargoSello = 9;

// The time of day of the stamp that starts `r`, in seconds since midnight; -1 when it does
// not start with one.
inline int LeeSello(std::string_view r) {
    if (r.size() < LargoSello || r[2] != ':' || r[5] != ':' || r[8] != ' ') return -1;
    int valor[3];
    for (int i = 0; i < 3; ++i) {
        const char a = i == 0 && r[0] == ' ' ? '0' : r[3 * i];
        const char b = r[3 * i + 1];
        if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
        valor[i] = (a - '0') * 10 + (b - '0');
    }
    if (valor[0] > 23 || valor[1] > 59 || valor[2] > 59) return -1;
    return valor[0] * 3600 + valor[1] * 60 + valor[2];
}

// A number as it was written, when it is short: `mantisa` × 10^-`decimales`, exactly the value
// read ("21.53" is 2153 and 2); `decimales` -1 when the number has more than 9 digits.
struct DecimalCorto {
    int32_t mantisa = 0;
    int8_t decimales = -1;
};

// One field of one record as found in its text: a pair's name, or the line's first word (may be
// empty) and the number's position; the unit after the number, empty when there is none.
struct CampoDeLinea {
    std::string_view nombre;
    int posicion; // 0 for a pair
    double valor;
    std::string_view unidad;
    DecimalCorto decimal;
};

// The decimal mark of the day's files of this run: the comma when set, else the point. Set
// once at the start, before any reading (datos.conf's "decimal=coma").
void FijaComaDecimal(bool coma);
bool ComaDecimal();

// The file of the day's files' settings, looked up as every settings file of the program.
inline constexpr const char* ArchivoAjustesDatos = "datos.conf";
// Reads its "decimal=" ("coma", or "punto", the default) and sets the run's decimal mark; the
// problems found, each a line to tell ("datos.conf, línea 2: decimal=x no vale; se lee el
// punto"), empty when none (no file is none).
std::vector<std::string> CargaAjustesDatos();

// Values of a record that were not read: with a decimal comma the run does not read, or beyond
// what a double holds ("1e999").
struct ValoresOmitidos {
    int coma = 0;
    int fueraDeRango = 0;
};

// What was skipped in a reading, by reason.
struct OmitidosDia {
    long long sinNumero = 0;    // lines without a stamp or a number
    long long otraUnidad = 0;   // values in a unit other than their field's first
    long long comaDecimal = 0;  // values with a decimal comma, not read
    long long fueraDeRango = 0; // values beyond a double
    long long Total() const { return sinNumero + otraUnidad + comaDecimal + fueraDeRango; }
    // " (sin número: 2, coma decimal: 1)": the reasons that have a count, or empty when none.
    std::string Motivos() const;
};

// Reads one record line (no line end). False when it has no valid stamp or no number; the fields
// are left in `campos` (cleared first), and the text is only looked at, never copied.
// Values seen but not read are counted into `omitidos` when given.
bool AnalizaRegistro(std::string_view linea, int& segundos, std::vector<CampoDeLinea>& campos,
                     ValoresOmitidos* omitidos = nullptr);

// The name of a field: a pair's name; a number's, the line's first word, a blank and its
// position ("DAT 2"), or the position alone when the line has no first word. Into `nombre`.
inline void NombraCampo(std::string& nombre, const CampoDeLinea& c) {
    nombre.assign(c.nombre);
    if (c.posicion > 0) {
        if (!nombre.empty()) nombre += ' ';
        nombre += std::to_string(c.posicion);
    }
}

// A batch of records, whatever they were read from: each record's moment and its values, each
// value naming its field and its unit by a number that holds within the batch only.
struct LoteRegistros {
    struct Registro {
        qint64 ms;      // UTC, ms since the epoch (by the hour table; see `momentos`)
        int segundos;   // seconds since midnight of the record's stamp
        uint32_t desde; // its first value in `valores`; its last is before the next record's first
        uint32_t linea = 0; // its line in the batch, into `sellos`
    };
    struct Valor {
        int campo;  // into `campos`
        int unidad; // into `unidades`; -1: none given
        double valor;
        DecimalCorto decimal;
    };
    int fecha = 0;                     // YYYYMMDD of the records' day
    std::vector<std::string> campos;   // names, as bytes, in the order they appear in the batch
    std::vector<std::string> unidades; // units, as bytes
    std::vector<Registro> registros;   // records with at least one number, in the order read
    std::vector<Valor> valores;        // their values
    long long omitidos = 0;            // lines without a stamp or a number
    long long comas = 0;               // values with a decimal comma not read
    long long fueraDeRango = 0;        // values beyond a double
    bool corte = false; // no line joins the record before the batch to its first (a day
                        // without its file lies between them)
    // Of a piece of a day's file read in the day's order: the stamp (seconds since midnight, -1
    // without) of every line, and the day's moments (dias/MomentosDia.h), which the reading
    // that takes the batches in order asks for each record's moment. Null: the batch's `ms`.
    std::vector<int> sellos;
    MomentosDia* momentos = nullptr;

    void Vacia(int fechaLote);
    std::span<const Valor> ValoresDe(size_t registro) const {
        const size_t hasta =
            registro + 1 < registros.size() ? registros[registro + 1].desde : valores.size();
        return {valores.data() + registros[registro].desde, hasta - registros[registro].desde};
    }
};

// Parses whole lines of one day's file into a batch. One per thread: it keeps only what a batch
// needs while it is being made.
class AnalizadorDia {
  public:
    // The lines of `texto` (ended by LF, a CR before it dropped; a last line without its end
    // counts too) into `lote`, emptied first. `horas` holds the epoch milliseconds of each hour
    // of day `fecha` (so a change of summer time falls where the clock put it).
    void Analiza(std::string_view texto, int fecha, const qint64 (&horas)[24], LoteRegistros& lote);
    // The same a line at a time: Empieza empties the batch, AnalizaLinea adds one line to it.
    void Empieza(int fecha, LoteRegistros& lote);
    void AnalizaLinea(std::string_view linea, const qint64 (&horas)[24], LoteRegistros& lote);

  private:
    int Campo(std::string_view nombre, LoteRegistros& lote);
    int Unidad(std::string_view unidad, LoteRegistros& lote);
    // The fields numbered by position after a first word, by position (from 1) less one.
    std::vector<int>& CamposPorPosicion(std::string_view palabra);

    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, int, Hash, std::equal_to<>> indices_;
    std::unordered_map<std::string, int, Hash, std::equal_to<>> indicesUnidad_;
    std::unordered_map<std::string, std::vector<int>, Hash, std::equal_to<>> porPosicion_;
    // The previous record's fields, in order: a device repeats its line's form, so a field is
    // mostly found by comparing its name with the one at the same place last time.
    std::vector<int> anteriores_;
    std::string_view palabraAnterior_;
    std::vector<int>* posicionesAnteriores_ = nullptr;
    // The record each field was last given a value in, so a name repeated within a record is
    // found in one step however many fields the record has.
    std::vector<uint64_t> registroDeCampo_;
    uint64_t registro_ = 0;
    std::vector<CampoDeLinea> leidos_;
    ValoresOmitidos omitidos_;
    std::string nombre_;
};
