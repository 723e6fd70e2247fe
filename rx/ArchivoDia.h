// SPDX-License-Identifier: GPL-3.0-or-later
// The day's data file of the received records (dias/NombreDia.h names it) in the working
// folder, one record a line, only ever appended to.
//
// A record the day's file does not take (a folder at its name, a full disk, a read-only
// folder) is not lost and not merged into the next line: it waits, whole and with its own time
// stamp, for its own day's file, and each receive phase tries that file once more, oldest
// record first. Later records of that day queue up behind it, so the file keeps their order.
// While a file fails, a phase costs one failed append per waiting file, not one per record.
//
// This is the one place where received records reach the appender. It knows nothing of the
// window: what it has to tell (a failure, a file available again) it hands back to the caller.
#pragma once

#include "util/Archivos.h"

#include <QStringList>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class ArchivoDia {
  public:
    // A receive phase: its records gather in the program and reach the day's file together,
    // in one write (one per RegistrosPorEscritura bytes under a flood), when the phase ends or
    // its day changes, so the file grows phase by phase. Each record is still whole and in
    // order; what a write leaves out waits like any record the file did not take. The file
    // stays open through the phase. Left without Termina (an error ended the phase), the
    // records are written all the same and the file closes quietly.
    class Fase {
      public:
        explicit Fase(ArchivoDia& archivo) : archivo_(archivo) { ++archivo_.fases_; }
        ~Fase();
        Fase(const Fase&) = delete;
        Fase& operator=(const Fase&) = delete;
        // The phase's records go to their file, which closes; a failure of either is kept to
        // be told.
        void Termina();

      private:
        ArchivoDia& archivo_;
        LoteAgregados lote_;
        bool terminada_ = false;
    };
    static constexpr size_t RegistrosPorEscritura = 64 * 1024;

    // The record of a completed line as the file and the log take it: the time stamp of
    // `hora`, a blank, the line. Valid until the next call.
    const std::string& ArmaRegistro(int hora, std::string_view linea);
    // The record made last goes to the file of day `fecha` (at once outside a phase); when
    // that file fails, or still holds older records back, it waits behind them and the failure
    // is kept to be told. `ms` (UTC, since the epoch) and `desfase` (seconds east of UTC) are
    // the moment its line ended, for the day's moments file (dias/MomentosDia.h).
    void Guarda(int fecha, long long ms = -1, int desfase = 0);
    ArchivoDia() = default;
    ~ArchivoDia();
    ArchivoDia(const ArchivoDia&) = delete; // it holds the day's moments file open
    ArchivoDia& operator=(const ArchivoDia&) = delete;
    // One try per waiting file: its records go in oldest first until one fails. A file that
    // took them all gives its notice, once. Failures here are not kept to be told: the operator
    // hears of a failure when a new record cannot be written (Guarda).
    QStringList EscribeEnEspera();
    // The failure met since the last call, if any; taken, so it is told once.
    std::optional<ErrorES> TomaFalla();
    bool HayFalla() const { return falla_.has_value(); }
    // Completed records the day's files have not taken yet.
    size_t RegistrosSinEscribir() const;
    // Whether the day's files took records since the last call.
    bool TomaEscritos() { return std::exchange(escritos_, 0) > 0; }

  private:
    // Records a day's file did not take, by the date of that file, oldest first.
    struct EnEspera {
        std::deque<std::string> registros;
        long long escritos = 0; // of its waiting records, written since the file failed
        ErrorES falla;          // why the file was not written at the last try
    };
    // The phase's records not written yet, all for archivo_, one after another with their
    // CR LF; finales_ holds where each ends, momentos_ each one's moment.
    void Vuelca();
    // The moments of the phase's records go to the day's moments file, before the records
    // themselves, so a reader that sees a record finds its moment. Nothing here is told: a
    // record without its moment is read to the second.
    void EscribeMomentos();
    std::string lote_;
    std::vector<size_t> finales_;
    struct MomentoLinea {
        long long ms;
        int desfase;
    };
    std::vector<MomentoLinea> momentos_;
    struct {
        int fecha = -1;
        int fd = -1;
        long long tamanoDia = -1; // the day's file's size after our last write; -1: not known
    } momentosDia_;
    std::string textoMomentos_;
    int fases_ = 0;

    std::map<int, EnEspera> enEspera_;
    size_t escritos_ = 0;
    std::optional<ErrorES> falla_;
    std::string registro_; // the record being written, its storage kept from line to line
    // The stamp is made again only when its second has passed, and the file's name only when
    // its day has: a flood completes thousands of lines in each.
    struct {
        int hora = -1;
        std::string texto;
    } marca_;
    struct {
        int fecha = -1;
        std::string nombre;
    } archivo_;
};
