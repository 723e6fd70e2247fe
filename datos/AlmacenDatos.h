// SPDX-License-Identifier: GPL-3.0-or-later
// The values of the day's files kept for a chart, and what the chart needs of them without
// going through them all.
//
// Kept compact, for a whole day at a fast logger's rate (8.64 million records): each record's
// moment once, however many fields it has (4 bytes; pages of records with a moment of their
// own to count from); each field's values in blocks of 256, as whole numbers of 4 bytes with
// the block's count of decimals when that gives each value back exactly (a device's "21.53"
// does), else as doubles; where a field's values stand among the records, one byte each, and
// nothing at all while they are in every record. Each block keeps its lowest, highest and sum,
// so a view over millions of values looks at the blocks and goes through the values only at a
// pixel column's edges.
//
// A field's values are kept in runs in time order: a value earlier than the field's last one
// (a clock set back; a live recorder's record after one that named a later moment) begins a
// new run, in a new block, and no line joins it to the one before. Each view, summary and
// readout goes through the runs; a field has at most TandasMaximas of them, and once it has,
// a value earlier than its last one is not kept.
#pragma once

#include "datos/LectorDatos.h"

#include <QList>
#include <QPointF>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// What a field's values span: how many there are, the lowest and highest value, and the
// moments (ms since the epoch) of the first and the last.
struct ResumenCampo {
    qsizetype valores = 0;
    double menor = 0, mayor = 0;
    double primero = 0, ultimo = 0;
};

// A field's values within a span of time: how many, the lowest, the highest, their mean and
// the last one.
struct EstadisticaCampo {
    qsizetype valores = 0;
    double menor = 0, mayor = 0, media = 0, ultimo = 0;
};

// One value and its moment.
struct PuntoCampo {
    double ms;
    double valor;
};

class AlmacenDatos {
  public:
    static constexpr int ValoresBloque = 256;
    // Two values further apart than this are never joined by a line (ms).
    static constexpr qint64 HuecoMinimo = 60000;
    static constexpr size_t TandasMaximas = 1024;

    // Keeps the values of the fields 0 .. camposMaximos-1 (the reader numbers fields in the
    // order they first appear); values of later fields are not kept.
    explicit AlmacenDatos(int camposMaximos);
    ~AlmacenDatos();
    AlmacenDatos(const AlmacenDatos&) = delete;
    AlmacenDatos& operator=(const AlmacenDatos&) = delete;

    // One record's values, at `ms` (ms since the epoch). The cost is linear in the values.
    void Agrega(qint64 ms, std::span<const ValorCampo> valores);
    // No line joins the last record kept to the next one (a day without its file between them).
    void Corta();

    // Records kept (those with a value of a kept field).
    long long Registros() const { return registros_; }
    // Fields that have values kept, numbered from 0 as the reader numbers them.
    int Campos() const;
    const ResumenCampo& Resumen(int campo) const;
    // The time between two values of the field beyond which they are not joined: ten times the
    // field's median interval, and at least HuecoMinimo.
    double Umbral(int campo) const;

    // The lines of field `campo` to draw over [x0, x1] at `columnas` pixel columns, one polygon
    // per stretch without a gap: each column's first, lowest, highest and last value, in time
    // order, so every peak stays visible; plus the nearest value on either side of the range,
    // so a line runs to the edges unless a gap lies there. The cost is that of the blocks in
    // the range and of the values at the columns' edges.
    void Diezma(int campo, double x0, double x1, int columnas,
                std::vector<QList<QPointF>>& tramos) const;
    // The field's values within [x0, x1].
    EstadisticaCampo Estadistica(int campo, double x0, double x1) const;
    // The field's value nearest to moment x; none before its first value, after its last, or
    // where x falls in a gap.
    std::optional<PuntoCampo> Cercano(int campo, double x) const;

    // Bytes held for the values and moments.
    size_t Bytes() const;

  private:
    class Parcelas;
    struct Pagina;
    struct Bloque;
    struct Serie;
    qint64 Momento(uint64_t registro) const;
    void AgregaValor(Serie& s, uint64_t registro, qint64 ms, const ValorCampo& v);
    // The moments of block `b`'s values.
    void Momentos(const Bloque& b, qint64* momentos) const;
    double Valor(const Bloque& b, int i) const;
    qint64 MomentoDe(const Bloque& b, int i) const;
    // Where the lowest and the highest of values [i, j) of the block are.
    std::pair<int, int> Extremos(const Bloque& b, int i, int j) const;
    double Suma(const Bloque& b, int i, int j) const;
    // The blocks of run `t` of the field: [first, end).
    std::pair<size_t, size_t> Tanda(const Serie& s, size_t t) const;
    // Where the first value at or after x is among blocks [desde, hasta) of one run: its block
    // and place; `hasta` when none.
    std::pair<size_t, int> Busca(const Serie& s, double x, size_t desde, size_t hasta) const;
    bool CorteAntes(const Bloque& b, int i) const;
    bool SinHuecos(const Bloque& b, double umbral) const;

    int camposMaximos_;
    std::unique_ptr<Parcelas> parcelas_;
    std::vector<Pagina> paginas_;
    std::vector<Serie> series_;
    long long registros_ = 0;
    long long ultimoCorte_ = -1; // the first record after the last cut
};
