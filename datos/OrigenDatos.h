// SPDX-License-Identifier: GPL-3.0-or-later
// Where a chart's records come from. The chart's worker (FuenteDatos) keeps and thins whatever
// an origin hands it; the day's files are one origin (OrigenArchivos). Another kind of source
// (records that arrive as a recorder, a moment and its fields) is another origin: it makes
// batches of such records (LoteRegistros, with its fields named as it likes, "recorder/T" say)
// and hands them on the same way, and the same panes, readout and summaries show them.
#pragma once

#include "datos/LectorDatos.h"
#include "dias/Eventos.h"

#include <QObject>
#include <QStringList>
#include <vector>

// A span of time when nothing could be recorded, in ms since the epoch.
struct AusenciaDatos {
    double desde, hasta;
    MotivoAusencia motivo;
};

// Who an origin hands its batches to: the worker, on the worker's thread.
class ReceptorLotes {
  public:
    // One batch, in the order the records were read.
    virtual void Recibe(const LoteRegistros& lote) = 0;
    // Something else changed: the share read, an error, the sources, the spans away.
    virtual void Cambia() = 0;

  protected:
    ~ReceptorLotes() = default;
};

// Lives on the worker's thread (the worker takes it there) and is only called there. Its work
// goes in small steps on that thread's event loop, or on threads of its own that post back:
// the worker answers the window between any two of its batches.
class OrigenDatos : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    // Begins: what is there is read and handed on, then what comes, as it comes.
    virtual void Inicia(ReceptorLotes& receptor) = 0;
    // Of what was there at the start, the share handed on so far: 0 to 1, 1 once all of it.
    virtual double Leido() const = 0;
    // The sources (the files, in the order of their days), for a title.
    virtual QStringList Rutas() const = 0;
    // Why something could not be read; empty when everything could.
    virtual QString Error() const = 0;
    // The spans when nothing could be recorded.
    virtual std::vector<AusenciaDatos> Ausencias() const { return {}; }
    // How the origin stands, for the status line (a connection's state); empty when there is
    // nothing to say.
    virtual QString Estado() const { return {}; }
    // Messages of the origin not taken as records because they cannot be trusted (a
    // publisher's that is not a record, or could not be true): how many, and how many for each
    // reason, one line each ("no es un registro: 2"); never drawn.
    virtual long long Descartados() const { return 0; }
    virtual QString MotivosDescarte() const { return {}; }
};
