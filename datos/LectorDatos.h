// The day's files read back as numbers: every record becomes a moment and the values of its
// fields. Plain C++ and Qt Core; nothing here draws.
//
// A record is "HH:MM:SS text" (the hour may be padded with a space), the text being the line as
// it was received, its control characters written as "(n)". The fields of a record are its
// NAME=number and NAME:number pairs; a record without pairs gives its numbers by position,
// named after the record's first word when it starts with one ("DAT 21.5 40" gives "DAT 1" and
// "DAT 2"). A number is an optional sign, digits, and optionally a point and digits; a unit may
// follow it ("40%", "21.5C"). Commas, semicolons, tabs, blanks and the "(n)" markers separate.
// A word of letters, '%' or '°' right after a number, joined to it or after blanks, is its
// field's unit ("P=1016.6 hPa", "T:21.5°C", "H=40 %").
//
// Reading goes in two steps, so that the first can run on several threads at once: a piece of
// whole lines is parsed into a batch whose fields are numbered within the batch
// (AnalizadorDia), and the batches are then taken in order by one LectorDatos, which numbers
// the fields for the whole reading and hands each record on.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class FuenteDia;

// A number as it was written, when it is short: `mantisa` × 10^-`decimales`, exactly the value
// read ("21.53" is 2153 and 2); `decimales` -1 when the number has more than 9 digits.
struct DecimalCorto {
    int32_t mantisa = 0;
    int8_t decimales = -1;
};

struct ValorCampo {
    int campo; // index into LectorDatos::Campos()
    double valor;
    DecimalCorto decimal; // the same value as written, when it is short
};

struct MomentoRegistro {
    int fecha;    // YYYYMMDD, from the file's name
    int segundos; // seconds since midnight, from the record's stamp
    qint64 ms;    // the same moment, local time, as milliseconds since the epoch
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

// Reads one record line (no line end). False when it has no valid stamp or no number; the fields
// are left in `campos` (cleared first), and the text is only looked at, never copied.
bool AnalizaRegistro(std::string_view linea, int& segundos, std::vector<CampoDeLinea>& campos);

// The date a day's file is of, from its name (util/NombreDia.h); a copy renamed by hand
// ("copia_20240305.txt") by the last eight digits in its name that are a date; 0 if none.
int FechaDeNombre(const QString& ruta);

// The files in the order of their days (the date in each name), the given order kept within a
// day; none given means the day's file of the working folder.
QStringList ArchivosDelDia(QStringList rutas);

// A batch of records, whatever they were read from: each record's moment and its values, each
// value naming its field and its unit by a number that holds within the batch only.
struct LoteRegistros {
    struct Registro {
        qint64 ms;      // local time, ms since the epoch
        int segundos;   // seconds since midnight of the record's stamp
        uint32_t desde; // its first value in `valores`; its last is before the next record's first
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
    bool corte = false; // no line joins the record before the batch to its first (a day
                        // without its file lies between them)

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
    std::string nombre_;
};

// What a reading keeps: only records within [desde, hasta] (ms since the epoch), and only the
// fields named (as bytes, numbered in the order given); nothing given: everything.
struct FiltroDatos {
    qint64 desde = std::numeric_limits<qint64>::min();
    qint64 hasta = std::numeric_limits<qint64>::max();
    std::vector<std::string> campos;
    bool TieneRango() const {
        return desde != std::numeric_limits<qint64>::min() ||
               hasta != std::numeric_limits<qint64>::max();
    }
};

class LectorDatos {
  public:
    using Destino = std::function<void(const MomentoRegistro&, std::span<const ValorCampo>)>;

    explicit LectorDatos(FiltroDatos filtro = {});

    // Field names as Latin-1 bytes, in the order they first appeared (or as the filter gives
    // them).
    const std::vector<std::string>& Campos() const { return campos_; }
    QString NombreCampo(int campo) const { return QString::fromLatin1(campos_[campo]); }
    // The field's unit: the first one given with its values; empty when none was.
    QString UnidadCampo(int campo) const;
    // Values taken of the field.
    long long ValoresCampo(int campo) const { return valoresCampo_[campo]; }
    // Whether a field of that name was met in what was read, kept or not.
    bool Conocido(const std::string& nombre) const;
    long long Registros() const { return registros_; } // records with at least one number
    // Lines without a stamp or a number, and values whose unit is not their field's first.
    long long Omitidos() const { return omitidos_; }

    // Numbers the batch's fields for the whole reading, keeps or drops its values as the filter
    // and the units say, and hands each record on that still has a value. The cost is linear in
    // the batch's values and names.
    void Incorpora(const LoteRegistros& lote, const Destino& destino);
    // The whole lines of `texto`, of day `fecha`: parsed and handed on.
    void LeeTexto(std::string_view texto, int fecha, const qint64 (&horas)[24],
                  const Destino& destino);
    // One line, as LeeTexto.
    void LeeLinea(std::string_view linea, int fecha, const qint64 (&horas)[24],
                  const Destino& destino);

  private:
    int Campo(const std::string& nombre);

    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    FiltroDatos filtro_;
    bool soloFiltrados_;
    std::unordered_map<std::string, int, Hash, std::equal_to<>> indices_;
    std::unordered_map<std::string, int, Hash, std::equal_to<>> vistos_; // met, with a filter
    std::vector<std::string> campos_;
    std::vector<long long> valoresCampo_;
    std::unordered_map<std::string, int, Hash, std::equal_to<>> indicesUnidad_;
    std::vector<std::string> unidades_;
    std::vector<int> unidadCampo_; // into unidades_, -1 while none
    std::vector<int> mapaCampos_, mapaUnidades_;
    std::vector<ValorCampo> valores_;
    AnalizadorDia analizador_;
    LoteRegistros lote_;
    long long registros_ = 0;
    long long omitidos_ = 0;
};

// A unit's or a name's bytes as text: UTF-8 when they are that (a device that sends "°C" in
// UTF-8), else Latin-1, as the rest of a record.
QString TextoBytes(std::string_view bytes);

// One day's file, read from where the previous read stopped: the records appended since then
// reach the reader, a line still being written waits for its line end. A compressed day
// ("SAL_20240305.Txt.gz") reads the same; a plain name whose file has been compressed since
// (only the ".gz" stands beside it) reads the compressed one.
class ArchivoDatos {
  public:
    explicit ArchivoDatos(const QString& ruta);
    ~ArchivoDatos();
    ArchivoDatos(const ArchivoDatos&) = delete;
    ArchivoDatos& operator=(const ArchivoDatos&) = delete;
    const QString& Ruta() const { return ruta_; }
    int Fecha() const { return fecha_; }
    const qint64 (&Horas() const)[24] { return horas_; }
    bool Existe() const { return !RutaALeer().isEmpty(); }
    // The file read: the one named, or else its compressed file; empty when neither is there.
    // Once reading has started, always that one.
    QString RutaALeer() const;

    // The bytes of a piece: what the reader is given at a time.
    static constexpr qint64 TrozoPieza = 2 << 20;
    // The next whole lines appended since the last call, in `texto`: about `maximo` bytes, or
    // one longer line whole. Empty when nothing more is there now; the file is then let go, so
    // the next call looks again (a file cut shorter is read again from its start). A last line
    // without its line end comes too when `hastaElFinal` (the file is not being written to).
    // False, with Error(), when the file cannot be read. The cost is linear in the bytes read,
    // however long a line: a line that grows over many calls is never copied again.
    bool Pieza(std::string& texto, bool hastaElFinal, qint64 maximo = TrozoPieza);
    // Bytes of the file taken so far, and its size on disk (compressed, for a ".gz") when it
    // was last opened.
    qint64 Tomado() const { return leido_; }
    qint64 Tamano() const { return tamano_; }
    // Whether what comes next is the start of a line of a plain file, between two looks: its
    // lines up to some line end may then be read elsewhere, and Salta told where they end.
    bool AlPrincipioDeLinea() const { return resto_.empty() && !fuente_; }
    void Salta(qint64 hasta) { leido_ = hasta; }

    // Reads what was appended since the last call through `lector`, piece by piece. False,
    // with Error(), when the file cannot be read.
    bool LeeNuevo(LectorDatos& lector, const LectorDatos::Destino& destino,
                  bool hastaElFinal = false);
    const QString& Error() const { return error_; }
    // A flag another thread may raise to have a read under way stop at its next piece (the
    // file's reader is going away); what was read stays read. Null: never.
    void FijaParada(const std::atomic<bool>* parada) { parada_ = parada; }

  private:
    bool Abre();
    QString ruta_;
    QString leida_;
    int fecha_;
    qint64 horas_[24];
    std::unique_ptr<FuenteDia> fuente_; // open from the first piece of a look to its end
    qint64 leido_ = 0;                  // bytes taken, up to the last line end or member
    qint64 tamano_ = 0;
    std::string resto_; // bytes after the last line end
    QString error_;
    const std::atomic<bool>* parada_ = nullptr;
};
