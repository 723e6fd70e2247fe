// SPDX-License-Identifier: GPL-3.0-or-later
// Pieces of a day's file parsed on several threads at once: the reading of a whole day spread
// over the machine's cores. Whoever reads the file queues its pieces in order and takes the
// batches back in the same order; the fields are numbered for the whole reading only then
// (LectorDatos::Incorpora), on one thread. The day's moments file is parsed here too, in pieces
// of its own, and its lines matched to the records on that one thread (MomentosDia).
#pragma once

#include "datos/LectorDatos.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A plain day's file open for its parts to be read on the parser threads (pread: each at its
// own offset); closed when the last part is done with it.
struct ArchivoAbierto {
    explicit ArchivoAbierto(const QString& ruta);
    ~ArchivoAbierto();
    ArchivoAbierto(const ArchivoAbierto&) = delete;
    ArchivoAbierto& operator=(const ArchivoAbierto&) = delete;
    QString ruta;
    int fd;
};

// One piece: its text going in, its batch coming out. Pieces are used again, so their buffers
// are allocated once.
struct PiezaAnalisis {
    uint64_t numero = 0;
    // The piece's text; for a part of a plain file, read by the parser thread (into a buffer
    // used again, longer than the text).
    std::string texto;
    // A part of a plain file, read where it is parsed, so the reading too is spread over the
    // cores: the lines that begin in [desde, hasta) of `archivo` (the first line of the part
    // begins at `inicio`, or after a line end), the last of them read on to its line end,
    // which comes by `limite` at the latest. Null: `texto` holds the piece.
    std::shared_ptr<const ArchivoAbierto> archivo;
    qint64 inicio = 0, desde = 0, hasta = 0, limite = 0;
    QString error;    // why the part could not be read
    qint64 bytes = 0; // of the file, this piece took
    int fecha = 0;
    qint64 horas[24] = {};
    bool corte = false;
    MomentosDia* momentos = nullptr; // the day's, looked at only by who takes the batches
    LoteRegistros lote;
    // Of a part of a plain file: where the text read ends, its last line read on to its end
    // (-1 when the part could not be read).
    qint64 finTexto = 0;
    // A part of the day's moments file instead (from the file's start to `limite`): its lines.
    bool deMomentos = false;
    std::vector<MomentosDia::Linea> lineas;
};

// How a reading is spread: threads, pieces in flight and their size, set by memory rather than
// by the cores alone. A piece in flight holds its text and, once parsed, its batch (a record of
// a few numbers takes about three times its text there), and every piece is kept for use again:
// so the pieces in flight together hold about PorPieza times their text. That text is kept to
// TextoEnVuelo on any machine: more cores get smaller pieces, down to TamanoMinimo, and no more
// threads than keep that size (a 2-core machine gets two threads and four pieces of 2 MB, a
// 16-core one sixteen threads and 32 pieces of 256 KB: the same memory). The day's moments
// file, read beside it, gets pieces of the same size, their text kept to half that again
// (their lines take about as much as their text).
struct MedidaAnalisis {
    static constexpr qint64 TextoEnVuelo = 8 << 20;
    static constexpr qint64 TamanoMaximo = 2 << 20; // as ArchivoDatos::TrozoPieza
    static constexpr qint64 TamanoMinimo = 256 << 10;
    static constexpr int PiezasPorHilo = 2; // one being parsed, one waiting
    static constexpr int PorPieza = 4;      // text and batch, against the text alone
    static constexpr qint64 MomentosEnVuelo = TextoEnVuelo / 2;
    int hilos;
    int enVuelo;         // pieces queued and not taken back, at most
    qint64 tamanoPieza;  // bytes of a file a piece takes
    int momentosEnVuelo; // pieces of moments files queued and not taken back, at most
    // For `nucleos` cores; 0: the machine's (those this process may run on), or those FijaNucleos
    // gave.
    static MedidaAnalisis Para(int nucleos = 0);
    // The cores taken for the machine's from now on (0: the machine's own again). For a
    // benchmark that shows what another machine would do.
    static void FijaNucleos(int nucleos);
};

class AnalisisParalelo {
  public:
    // The threads `medida` says; `listo` is called on one of them each time a piece has been
    // parsed.
    AnalisisParalelo(const MedidaAnalisis& medida, std::function<void()> listo);
    // Stops: pieces being parsed are finished, the rest are dropped.
    ~AnalisisParalelo();
    AnalisisParalelo(const AnalisisParalelo&) = delete;
    AnalisisParalelo& operator=(const AnalisisParalelo&) = delete;

    const MedidaAnalisis& Medida() const { return medida_; }
    // Whether as many pieces are queued as the memory allows.
    bool Lleno() const { return EnCurso() >= medida_.enVuelo; }
    // A piece to fill, one used before when there is one.
    std::unique_ptr<PiezaAnalisis> Nueva();
    void Encola(std::unique_ptr<PiezaAnalisis> pieza);
    // Piece `numero`, once it is parsed; null before.
    std::unique_ptr<PiezaAnalisis> Toma(uint64_t numero);
    void Devuelve(std::unique_ptr<PiezaAnalisis> pieza);
    // Pieces queued and not taken back.
    int EnCurso() const;

    // Pieces of moments files, beside the day's and before them: each numbered as queued,
    // waited for once queued (the threads never wait, so it comes), given back when done with.
    std::unique_ptr<PiezaAnalisis> NuevaMomentos();
    uint64_t EncolaMomentos(std::unique_ptr<PiezaAnalisis> pieza);
    std::unique_ptr<PiezaAnalisis> EsperaMomentos(uint64_t numero);
    void DevuelveMomentos(std::unique_ptr<PiezaAnalisis> pieza);
    int MomentosEnCurso() const;

  private:
    void Trabaja();
    MedidaAnalisis medida_;
    std::function<void()> listo_;
    mutable std::mutex mutex_;
    std::condition_variable aviso_;
    std::deque<std::unique_ptr<PiezaAnalisis>> cola_;
    std::map<uint64_t, std::unique_ptr<PiezaAnalisis>> hechas_;
    std::vector<std::unique_ptr<PiezaAnalisis>> libres_;
    int enCurso_ = 0;
    std::condition_variable momentoHecho_;
    std::deque<std::unique_ptr<PiezaAnalisis>> colaMomentos_;
    std::map<uint64_t, std::unique_ptr<PiezaAnalisis>> momentosHechos_;
    std::vector<std::unique_ptr<PiezaAnalisis>> libresMomentos_;
    uint64_t momentosEncolados_ = 0;
    int momentosEnCurso_ = 0;
    bool fin_ = false;
    std::vector<std::thread> hilos_;
};

// A day's moments file, plain, read in parts on the parser threads from its start up to
// `fin` (a line end), its lines handed on in order to the day's MomentosDia. Pieces go ahead
// as far as MedidaAnalisis allows; the one wanted next is always queued.
class MomentosEnPartes : public MomentosDia::Reparto {
  public:
    MomentosEnPartes(AnalisisParalelo& analisis, std::shared_ptr<const ArchivoAbierto> archivo,
                     qint64 fin);
    // Waits for its pieces still being parsed: the parser threads outlive it.
    ~MomentosEnPartes() override;
    bool Siguiente(std::vector<MomentosDia::Linea>& lineas) override;
    long long Tomado() const override { return tomado_; }

  private:
    bool Encola();
    AnalisisParalelo& analisis_;
    std::shared_ptr<const ArchivoAbierto> archivo_;
    qint64 siguiente_ = 0, fin_, tomado_ = 0;
    std::deque<uint64_t> encoladas_;
    bool error_ = false;
};
