// SPDX-License-Identifier: GPL-3.0-or-later
// The day's files read back as numbers: every record becomes a moment and the values of its
// fields. Plain C++ and Qt Core; nothing here draws.
//
// The record's own rules (its stamp, its fields and units) are dias/RegistroDia.h's; here a
// reading numbers the fields of its batches for the whole reading.
#pragma once

#include "dias/MomentosDia.h"
#include "dias/NombreDia.h"
#include "dias/RegistroDia.h"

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

struct ValorCampo {
    int campo; // index into LectorDatos::Campos()
    double valor;
    DecimalCorto decimal; // the same value as written, when it is short
};

struct MomentoRegistro {
    int fecha;       // YYYYMMDD, from the file's name
    int segundos;    // seconds since midnight, from the record's stamp
    qint64 ms;       // the record's moment in UTC, milliseconds since the epoch: from the day's
                     // moments file (dias/MomentosDia.h), else the stamp's second
    int desfase = 0; // the local offset from UTC then, seconds east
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
    long long Omitidos() const { return omitidos_.Total(); }
    // The same by reason.
    const OmitidosDia& OmitidosPorMotivo() const { return omitidos_; }

    // Numbers the batch's fields for the whole reading, keeps or drops its values as the filter
    // and the units say, and hands each record on that still has a value. The cost is linear in
    // the batch's values and names.
    void Incorpora(const LoteRegistros& lote, const Destino& destino);
    // The whole lines of `texto`, of day `fecha`: parsed and handed on.
    void LeeTexto(std::string_view texto, int fecha, const qint64 (&horas)[24],
                  const Destino& destino, MomentosDia* momentos = nullptr);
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
    std::vector<MomentosDia::Instante> instantes_; // of a batch's records, from its day's moments
    AnalizadorDia analizador_;
    LoteRegistros lote_;
    long long registros_ = 0;
    OmitidosDia omitidos_;
};

// A unit's or a name's bytes as text: UTF-8 when they are that (a device that sends "°C" in
// UTF-8), else Latin-1, as the rest of a record.
QString TextoBytes(std::string_view bytes);

// One day's file, read from where the previous read stopped: the records appended since then
// reach the reader, a line still being written waits for its line end. A day is read whole
// (dias/AbreDia.h): its compressed file ("SAL_20240305.Txt.gz"), then its plain file, by
// either name; a FIFO, a link or a device at its name is refused as it is met.
class ArchivoDatos {
  public:
    explicit ArchivoDatos(const QString& ruta);
    ~ArchivoDatos();
    ArchivoDatos(const ArchivoDatos&) = delete;
    ArchivoDatos& operator=(const ArchivoDatos&) = delete;
    const QString& Ruta() const { return ruta_; }
    int Fecha() const { return fecha_; }
    const qint64 (&Horas() const)[24] { return horas_; }
    // Whether anything stands at either of the day's names.
    bool Existe() const;
    // The part of the day read now: its compressed file until that has been read to its end,
    // then its plain file; empty when neither is there.
    QString RutaALeer() const;
    // The bytes on disk of the day's parts.
    qint64 TamanoDia() const;
    // Whether each part there can be opened; false with `error` ("SAL_….Txt: no existe") when
    // one cannot, or when there is none.
    bool Legible(QString& error) const;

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
    // The day's moments, for the reading that takes this file's batches in order.
    MomentosDia* Momentos() const { return momentos_.get(); }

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
    // Moves on from the compressed part, read to its end, to the plain one.
    void PasaAlPlano();
    QString ruta_;
    QString leida_;
    bool enPlano_ = false; // the compressed part, if any, has been read to its end
    int fecha_;
    qint64 horas_[24];
    std::unique_ptr<FuenteDia> fuente_; // open from the first piece of a look to its end
    std::unique_ptr<MomentosDia> momentos_;
    qint64 leido_ = 0; // bytes taken, up to the last line end or member
    qint64 tamano_ = 0;
    std::string resto_; // bytes after the last line end
    QString error_;
    const std::atomic<bool>* parada_ = nullptr;
};
