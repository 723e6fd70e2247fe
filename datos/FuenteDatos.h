// The day's files read for a chart away from the window's thread: a worker thread reads and
// parses them, keeps the values (AlmacenDatos), follows the last file as the recorder appends
// to it (and the next day's file after midnight), and hands the window only what it draws: a
// few points per pixel column of the range in view, and a summary of each field. However large
// a file, a line or a record, the window's thread does no work that grows with it.
#pragma once

#include "datos/AlmacenDatos.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <memory>
#include <vector>

// What the window asks to see.
struct PedidoVista {
    bool completa = true;    // the whole time range of the data
    double x0 = 0, x1 = 0;   // otherwise this range, in ms since the epoch
    int columnas = 100;      // pixel columns the range is drawn over
    std::vector<int> campos; // fields whose points are wanted; empty: every field shown
};

// One field as the window shows it.
struct SerieVista {
    int campo; // the reader's number of the field, in order of first appearance
    QString nombre;
    ResumenCampo resumen;
    QList<QPointF> puntos; // thinned to the columns (see Diezma); empty when not asked for
};

// The answer to the latest request, sent again whenever the followed file grows.
struct VistaDatos {
    quint64 pedido = 0;             // the request it answers
    double x0 = 0, x1 = 0;          // the range thinned over (x0 > x1: no data yet)
    std::vector<SerieVista> series; // the fields shown, in order of first appearance
    long long registros = 0;        // records with at least one number
    long long omitidos = 0;         // lines without a stamp or a number
    int noMostrados = 0;            // fields beyond the ones shown
    QStringList rutas;              // the files read, in the order of their days
    QString error;                  // empty, or why a file could not be read
};

class TrabajadorDatos;

class FuenteDatos : public QObject {
    Q_OBJECT
  public:
    static constexpr int PeriodoSigue = 250; // ms between looks at the followed file

    // `rutas`: the files in the order of their days (see ArchivosDelDia). With `sigue`, the
    // last one is followed (a line without its line end waits for it) and, while it is the
    // day's file, the next day's file after midnight; without, every file is read whole once.
    // At most `camposMaximos` fields are kept and shown, the first to appear.
    FuenteDatos(const QStringList& rutas, bool sigue, int camposMaximos, QObject* parent = nullptr);
    // Stops the worker: a read under way ends at its next piece.
    ~FuenteDatos() override;

    // Asks for a view; the answer comes as VistaLista, once the files have been read. A
    // request replaces the ones not yet answered. Returns the request's number, from 1.
    quint64 Pide(const PedidoVista& pedido);

  signals:
    void VistaLista(std::shared_ptr<const VistaDatos> vista);

  private:
    QThread hilo_;
    std::atomic<bool> parada_{false};
    TrabajadorDatos* trabajador_;
    quint64 pedidos_ = 0;
};
