// The day's files read back as numbers: every record becomes a moment and the values of its
// fields. Plain C++ and Qt Core; nothing here draws.
//
// A record is "HH:MM:SS text" (the hour may be padded with a space), the text being the line as
// it was received, its control characters written as "(n)". The fields of a record are its
// NAME=number and NAME:number pairs; a record without pairs gives its numbers by position,
// named after the record's first word when it starts with one ("DAT 21.5 40" gives "DAT 1" and
// "DAT 2"). A number is an optional sign, digits, and optionally a point and digits; a unit may
// follow it ("40%", "21.5C"). Commas, semicolons, tabs, blanks and the "(n)" markers separate.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct ValorCampo {
    int campo; // index into LectorDatos::Campos()
    double valor;
};

struct MomentoRegistro {
    int fecha;    // YYYYMMDD, from the file's name
    int segundos; // seconds since midnight, from the record's stamp
    qint64 ms;    // the same moment, local time, as milliseconds since the epoch
};

// One field of one record as found in its text: a pair's name, or the line's first word (may be
// empty) and the number's position.
struct CampoDeLinea {
    std::string_view nombre;
    int posicion; // 0 for a pair
    double valor;
};

// Reads one record line (no line end). False when it has no valid stamp or no number; the fields
// are left in `campos` (cleared first), and the text is only looked at, never copied.
bool AnalizaRegistro(std::string_view linea, int& segundos, std::vector<CampoDeLinea>& campos);

// The date a day's file is of, from the 8 digits of its name (SAL_20240305.Txt); 0 if it has none.
int FechaDeNombre(const QString& ruta);

// The files in the order of their days (the date in each name), the given order kept within a
// day; none given means the day's file of the working folder.
QStringList ArchivosDelDia(QStringList rutas);

class LectorDatos {
  public:
    using Destino = std::function<void(const MomentoRegistro&, std::span<const ValorCampo>)>;

    // Field names as Latin-1 bytes, in the order they first appeared.
    const std::vector<std::string>& Campos() const { return campos_; }
    QString NombreCampo(int campo) const { return QString::fromLatin1(campos_[campo]); }
    long long Registros() const { return registros_; } // records with at least one number
    long long Omitidos() const { return omitidos_; }   // lines without a stamp or a number

    // Reads one line of the file of `fecha`; `horas` holds the epoch milliseconds of each hour
    // of that day (so a change of summer time falls where the clock put it).
    void LeeLinea(std::string_view linea, int fecha, const qint64 (&horas)[24],
                  const Destino& destino);

  private:
    int Campo(std::string_view nombre);
    // The fields numbered by position after a first word, by position (from 1) less one.
    std::vector<int>& CamposPorPosicion(std::string_view palabra);

    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, int, Hash, std::equal_to<>> indices_;
    std::unordered_map<std::string, std::vector<int>, Hash, std::equal_to<>> porPosicion_;
    std::vector<std::string> campos_;
    // The record each field was last given a value in, so a name repeated within a record is
    // found in one step however many fields the record has.
    std::vector<uint64_t> registroDeCampo_;
    std::vector<CampoDeLinea> leidos_;
    std::vector<ValorCampo> valores_;
    std::string nombre_;
    long long registros_ = 0;
    long long omitidos_ = 0;
};

// One day's file, read from where the previous read stopped: the records appended since then
// reach the reader, a line still being written waits for its line end. A compressed day
// ("SAL_20240305.Txt.gz") reads the same; a plain name whose file has been compressed since
// (only the ".gz" stands beside it) reads the compressed one.
class ArchivoDatos {
  public:
    explicit ArchivoDatos(const QString& ruta);
    const QString& Ruta() const { return ruta_; }
    int Fecha() const { return fecha_; }
    bool Existe() const { return !RutaALeer().isEmpty(); }
    // Reads what was appended since the last call. False, with Error(), when the file cannot
    // be read; a file that was cut shorter is read again from its start. A last line without
    // its line end is read too when `hastaElFinal` (the file is not being written to). The cost
    // is linear in the bytes read, however long a line.
    bool LeeNuevo(LectorDatos& lector, const LectorDatos::Destino& destino,
                  bool hastaElFinal = false);
    const QString& Error() const { return error_; }
    // A flag another thread may raise to have a read under way stop at its next piece (the
    // file's reader is going away); what was read stays read. Null: never.
    void FijaParada(const std::atomic<bool>* parada) { parada_ = parada; }

  private:
    // The file read: the one named, or else its compressed file; empty when neither is there.
    // Once reading has started, always that one.
    QString RutaALeer() const;
    QString ruta_;
    QString leida_;
    int fecha_;
    qint64 horas_[24];
    qint64 leido_ = 0;  // bytes taken, up to the last line end
    std::string resto_; // bytes after the last line end
    QString error_;
    const std::atomic<bool>* parada_ = nullptr;
};
