// SPDX-License-Identifier: GPL-3.0-or-later
// The day's files as a chart's origin: read whole, piece by piece, the pieces parsed on the
// machine's cores and handed on in order; then the last file followed as the recorder appends
// to it, and the next day's file after midnight; and, from the events files beside them, the
// spans when the device was away.
#pragma once

#include "datos/AnalisisParalelo.h"
#include "datos/OrigenDatos.h"

#include <QTimer>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class OrigenArchivos : public OrigenDatos {
    Q_OBJECT
  public:
    static constexpr int PeriodoSigue = 250; // ms between looks at the followed file

    // `rutas`: the files in the order of their days (see ArchivosDelDia). With `sigue`, the
    // last one is followed (a line without its line end waits for it) and, while it is the
    // day's file, the next day's file after midnight; without, every file is read whole once.
    // A file whose day lies wholly outside the filter's range is not read. `parada` stops a
    // read under way (the chart is going).
    OrigenArchivos(const QStringList& rutas, bool sigue, const FiltroDatos& filtro,
                   const std::atomic<bool>* parada);
    ~OrigenArchivos() override;

    void Inicia(ReceptorLotes& receptor) override;
    double Leido() const override;
    QStringList Rutas() const override { return rutas_; }
    QString Error() const override { return error_; }
    std::vector<AusenciaDatos> Ausencias() const override;

  private:
    struct Dia;
    // Hands on the parsed pieces in order, reads and queues more while there is room.
    void Avanza();
    void Entrega(LoteRegistros& lote, qint64 bytes);
    // The parser threads, started when a file has much to read.
    AnalisisParalelo& Analisis();
    // The day's moments file read on the parser threads too, beside its plain file's parts,
    // when nothing of it has been read yet and it is plain.
    void RepartoMomentos(ArchivoDatos& a);
    // The moments of days whose pieces have all been handed on go back to their own reading
    // (all of them: before the parser threads go).
    void SueltaMomentos(bool todos);
    // Starts a look through the files from `desde` on.
    void Recorre(size_t desde);
    void Sigue();
    void AgregaDia(const QString& ruta);
    // Reads the day's spans away again when its events file has changed; true when it did.
    bool LeeAusencias(Dia& d);
    bool Parado() const { return parada_->load(std::memory_order_relaxed); }

    QStringList rutas_;
    bool sigue_;
    FiltroDatos filtro_;
    const std::atomic<bool>* parada_;
    ReceptorLotes* receptor_ = nullptr;
    std::vector<std::unique_ptr<Dia>> dias_;
    std::unique_ptr<AnalisisParalelo> analisis_;
    AnalizadorDia analizador_; // for what is parsed here
    LoteRegistros lote_;
    std::string texto_;
    bool paralelo_ = false; // the file being read is read on the parser threads
    // The parts of a plain file being queued to be read on the parser threads: from
    // `siguiente` up to `fin` (a line end), the first of them beginning at `inicio`.
    struct Partes {
        std::shared_ptr<const ArchivoAbierto> archivo;
        qint64 inicio, siguiente, fin;
    };
    std::optional<Partes> partes_;
    // Days whose moments are read on the parser threads, and the last piece of each (while
    // its parts are being queued, none yet).
    struct Repartido {
        MomentosDia* momentos;
        std::optional<uint64_t> ultima;
    };
    std::vector<Repartido> repartidos_;
    size_t actual_ = 0;           // the file being read
    bool recorriendo_ = false;    // a look through the files is under way
    bool leidoTodo_ = false;      // what was there at the start has been handed on
    bool cortePendiente_ = false; // a day without its file before the next piece
    int fechaAnterior_ = 0;       // of the last file read from
    uint64_t encolada_ = 0;       // pieces queued
    uint64_t entregada_ = 0;      // pieces handed on
    qint64 totalInicial_ = 0;     // bytes of the files at the start
    qint64 entregadoInicial_ = 0; // of them, handed on
    int diaSeguido_ = 0;          // the day's date while the followed file is the day's file
    bool errorEnSeguido_ = false; // the error is the followed file's
    QString error_;
    QTimer* sigueTimer_ = nullptr;
};
