// SPDX-License-Identifier: GPL-3.0-or-later
// Each record's moment in UTC, for every reader of a day's file.
//
// The recorder writes, beside the day's file, its moments file (dias/NombreDia.h,
// "MOMENTOS_YYYYMMDD.Txt"): one line per record, "<pos> <ms> <±HHMM>", the record's byte
// offset in the day's text, the moment its line ended (UTC, milliseconds since the epoch) and
// the local offset from UTC then, written before the record itself. A line is the record's only
// when it agrees with the record: the same local second as its stamp (and the same offset in
// the day, where the reader knows it), so a moments file cut short, longer than the day, or out
// of step after a crash gives its moments to no wrong record.
//
// A record without its moment (an older day, a file of another program, a moment that could
// not be written) is read to the second: its local time is turned into UTC by the order of the
// day's records, so the hour a clock goes through twice in autumn comes out as two hours (the
// first pass in summer time; once the time has gone back, in winter time).
#pragma once

#include "dias/LecturaDia.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class MomentosDia {
  public:
    // The moments of the day's file `rutaDia` (its plain name) of day `fecha`. A file whose
    // name is not the day's own ("copia_20240305.txt") has none: it is read to the second.
    MomentosDia(const std::string& rutaDia, int fecha);
    MomentosDia(const MomentosDia&) = delete;
    MomentosDia& operator=(const MomentosDia&) = delete;

    struct Instante {
        long long ms; // UTC, since the epoch
        int desfase;  // seconds east of UTC
        bool exacto;  // from the moments file; else to the second
    };
    // The moment of the day's next record, taken in the day's order, with the stamp `segundos`
    // (seconds since midnight) and, when known, starting at byte `pos` of the day's text.
    Instante Registro(int segundos, long long pos = -1);
    // What the moments file holds by now is looked at again at the next record that needs it:
    // call before each new piece of the day.
    void Mira() { agotado_ = false; }
    // The day is read again from its start.
    void Reinicia();
    // The moment in UTC (milliseconds) the day's local clock first shows hour `h` (0..23); for
    // the hour spring skips, where it would be with the offset before.
    long long InicioHora(int h) const { return horas_[h].primera * 1000; }

    // A line of the moments file.
    struct Linea {
        long long pos;
        long long ms;
        int desfase;
    };
    // The lines of `texto`, a moments file's text, that read as moments lines, appended to
    // `lineas`; each line is taken up to its line end (what follows the last one is not).
    static void AnalizaTexto(std::string_view texto, std::vector<Linea>& lineas);

    // The moments file's lines parsed elsewhere (on a reading's parser threads), handed on in
    // the file's order: its first bytes are then not read here.
    class Reparto {
      public:
        virtual ~Reparto() = default;
        // The next piece's lines into `lineas` (what it held goes); false when none is left.
        virtual bool Siguiente(std::vector<Linea>& lineas) = 0;
        // The bytes of the moments file the pieces handed on so far cover, from its start.
        virtual long long Tomado() const = 0;
    };
    // Whether nothing has been taken from the moments file yet: a Reparto may then give it.
    bool SinEmpezar() const { return !ruta_.empty() && !abierto_ && !reparto_ && saltar_ == 0; }
    // The moments file's plain name; empty when the day has none.
    const std::string& Ruta() const { return ruta_; }
    // The lines come from `reparto` until it has none left, then from the file itself, after
    // the bytes it covered. Only when SinEmpezar().
    void Reparte(std::unique_ptr<Reparto> reparto);
    // The reparto goes (before what it hands on from goes); the lines after what it handed on
    // are read from the file itself.
    void Suelta();

    // A moment as ISO 8601 with milliseconds and the offset: "2027-01-02T09:05:07.250+01:00".
    static std::string TextoIso(long long ms, int desfase);
    // The moments file's line of the record at byte `pos`, as the recorder appends it.
    static void AgregaLinea(std::string& texto, long long pos, long long ms, int desfase);

  private:
    // Reads more lines: true when some came.
    bool Carga();
    const Linea* Entrada(size_t i); // the i-th line from primera_, loading as needed
    void Consume(size_t hasta);     // lines before primera_ + hasta are done with
    bool Coincide(const Linea& l, int segundos) const;
    Instante PorOrden(int segundos);

    std::string ruta_;        // empty: none
    long long inicioDia_ = 0; // the day's midnight as if it were UTC, seconds
    LecturaDia lectura_;
    bool abierto_ = false, agotado_ = false;
    long long faltaHasta_ = 0; // no moments file at the last look: looked for again after this
    std::string resto_;        // bytes after the last line end read
    std::unique_ptr<Reparto> reparto_;
    long long saltar_ = 0;     // bytes at the file's start a reparto handed on already
    std::vector<Linea> otras_; // a reparto's piece, while lines before it are still ahead
    std::vector<Linea> lineas_;
    size_t primera_ = 0; // the first line not yet taken
    long long ultimaPos_ = -1;
    // Each hour of the day in UTC (seconds): the first and the second time the clock goes
    // through it (the same when once), and whether it exists at all; the offsets then.
    struct Hora {
        long long primera, segunda;
        int desfase1, desfase2;
    };
    Hora horas_[24];
    long long ultimoMs_ = 0;
    bool conUltimo_ = false;
};
