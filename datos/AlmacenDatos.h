// The values of the day's files kept for a chart: for each field, every moment and value in
// the order read, and what the chart needs of them without going through them all.
#pragma once

#include "datos/LectorDatos.h"

#include <QList>
#include <QPointF>
#include <span>
#include <vector>

// What a field's values span: how many there are, the lowest and highest value, and the
// moments (ms since the epoch) of the first and the last.
struct ResumenCampo {
    qsizetype valores = 0;
    double menor = 0, mayor = 0;
    double primero = 0, ultimo = 0;
};

class AlmacenDatos {
  public:
    // Keeps the values of the fields 0 .. camposMaximos-1 (the reader numbers fields in the
    // order they first appear); values of later fields are not kept.
    explicit AlmacenDatos(int camposMaximos) : camposMaximos_(camposMaximos) {}

    // One record's values. The cost is linear in the values.
    void Agrega(const MomentoRegistro& m, std::span<const ValorCampo> valores);

    // Fields that have values kept, numbered from 0 as the reader numbers them.
    int Campos() const { return static_cast<int>(campos_.size()); }
    const ResumenCampo& Resumen(int campo) const { return campos_[campo].resumen; }

    // The points of field `campo` to draw over [x0, x1] at `columnas` pixel columns (see
    // Diezma): the cost is that of the values in the range.
    void Diezma(int campo, double x0, double x1, int columnas, QList<QPointF>& puntos) const;

  private:
    struct Serie {
        std::vector<double> x, y;
        ResumenCampo resumen;
    };
    int camposMaximos_;
    std::vector<Serie> campos_;
};
