// SPDX-License-Identifier: GPL-3.0-or-later
// A chart's records kept and thinned away from the window's thread: a worker thread takes the
// records an origin reads (the day's files: OrigenArchivos, which parses them on the machine's
// cores and follows the last one), keeps them (AlmacenDatos), and hands the window only what it
// draws: a few points per pixel column of the range in view, cut where the data has gaps, each
// field's summary over that range, the spans when the device was away, and the values under the
// cursor. However large a file, a line or a record, the window's thread does no work that grows
// with it, and the worker answers the window between any two batches it takes.
#pragma once

#include "datos/AlmacenDatos.h"
#include "datos/OrigenDatos.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

// What the window asks to see.
struct PedidoVista {
    enum class Modo {
        Todo,  // the whole time range of the data
        Final, // the last `ancho` ms up to the data's end
        Rango, // [x0, x1]
    };
    Modo modo = Modo::Todo;
    double x0 = 0, x1 = 0; // ms since the epoch
    double ancho = 0;
    int columnas = 100;      // pixel columns the range is drawn over
    std::vector<int> campos; // fields whose lines are wanted; empty: every field shown
};

// One field as the window shows it.
struct SerieVista {
    int campo; // the reader's number of the field, in order of first appearance
    QString nombre;
    QString unidad;                     // empty when its values came without one
    ResumenCampo resumen;               // of all its values
    EstadisticaCampo estadistica;       // of its values in the range
    std::vector<QList<QPointF>> tramos; // its line, one polygon per stretch without a gap, thinned
                                        // to the columns; empty when not asked for
};

// The answer to the latest request, sent again whenever the data grows.
struct VistaDatos {
    quint64 pedido = 0;                   // the request it answers
    double x0 = 0, x1 = 0;                // the range thinned over (x0 > x1: no data yet)
    double inicio = 0, fin = 0;           // the moments of all the data (inicio > fin: none)
    std::vector<SerieVista> series;       // the fields shown, in order of first appearance
    std::vector<AusenciaDatos> ausencias; // the spans away that touch the range
    long long registros = 0;              // records with at least one number
    long long omitidos = 0;               // lines without a stamp or a number, values in a
                                          // field's other unit
    std::string motivos;       // the same by reason (OmitidosDia::Motivos), empty when none
    int noMostrados = 0;       // fields beyond the ones shown
    QStringList rutas;         // the files read, in the order of their days
    QString error;             // empty, or why a file could not be read
    QString estado;            // how the origin stands (OrigenDatos::Estado)
    long long descartados = 0; // messages the origin did not trust (OrigenDatos::Descartados)
    QString motivosDescarte;   // the same by reason, a line each
    double leido = 0;          // of what there was at the start, the share read
    bool completa = false;     // all of that read
    QStringList desconocidos;  // fields the filter names that nothing read has
};

// The values under the cursor at moment `x`.
struct LecturaDatos {
    quint64 pedido = 0;
    double x = 0;
    std::optional<double> momento; // the moment of the value nearest to x among the fields
    // Each field asked for, and its value nearest to x: none where x is in a gap of the field,
    // or outside its values.
    std::vector<std::pair<int, std::optional<PuntoCampo>>> valores;
};

class TrabajadorDatos;

class FuenteDatos : public QObject {
    Q_OBJECT
  public:
    static constexpr int PeriodoSigue = 250; // ms between looks at a followed file

    // The day's files: `rutas` in the order of their days (see ArchivosDelDia). With `sigue`,
    // the last one is followed (a line without its line end waits for it) and, while it is the
    // day's file, the next day's file after midnight; without, every file is read whole once.
    // Only what `filtro` lets through is kept; at most `camposMaximos` fields are kept and
    // shown, the first to appear.
    FuenteDatos(const QStringList& rutas, bool sigue, int camposMaximos,
                const FiltroDatos& filtro = {}, QObject* parent = nullptr);
    // Any other origin of records; it is taken to the worker's thread.
    FuenteDatos(std::unique_ptr<OrigenDatos> origen, int camposMaximos,
                const FiltroDatos& filtro = {}, QObject* parent = nullptr);
    // Stops the worker: a read under way ends at its next piece.
    ~FuenteDatos() override;

    // Asks for a view; the answer comes as VistaLista, with what has been read so far, and
    // again as more is read. A request replaces the ones not yet answered. Returns the
    // request's number, from 1.
    quint64 Pide(const PedidoVista& pedido);
    // Asks for the values of `campos` at moment x; the answer comes as LecturaLista.
    quint64 PideLectura(double x, const std::vector<int>& campos);

  signals:
    void VistaLista(std::shared_ptr<const VistaDatos> vista);
    void LecturaLista(std::shared_ptr<const LecturaDatos> lectura);

  private:
    // Takes the origin to the worker's thread and starts it.
    void Arranca(std::unique_ptr<OrigenDatos> origen, int camposMaximos, const FiltroDatos& filtro);
    QThread hilo_;
    std::atomic<bool> parada_{false};
    TrabajadorDatos* trabajador_;
    quint64 pedidos_ = 0;
    quint64 lecturas_ = 0;
};
