/*
 * Thins a series to at most four points per pixel column, finding the range by binary search and
 * then walking it once, column by column.
 */
#include "datos/Diezmado.h"

#include <algorithm>
#include <cmath>
#include <limits>

void Diezma(std::span<const double> x, std::span<const double> y, double x0, double x1,
            int columnas, QList<QPointF>& puntos) {
    puntos.clear();
    const size_t n = std::min(x.size(), y.size());
    if (n == 0) return;
    const size_t desde = std::lower_bound(x.begin(), x.begin() + n, x0) - x.begin();
    const size_t hasta = std::upper_bound(x.begin() + desde, x.begin() + n, x1) - x.begin();
    const auto agrega = [&](size_t i) { puntos.append(QPointF(x[i], y[i])); };
    if (desde > 0) agrega(desde - 1);
    columnas = std::max(columnas, 1);
    const double escala = x1 > x0 ? columnas / (x1 - x0) : 0.0;
    size_t i = desde;
    while (i < hasta) {
        // The column's right edge, so the points inside it are found by one comparison each.
        const double columna = std::floor((x[i] - x0) * escala);
        // With x0 = 0, x1 = 200 and 100 columns, x = 25 falls in column 12, whose edge is 26. An
        // empty range has scale 0 and becomes a single column.
        const double borde =
            escala > 0 ? x0 + (columna + 1) / escala : std::numeric_limits<double>::infinity();
        size_t primero = i, menor = i, mayor = i, ultimo = i;
        // Steps on before testing, so the outer loop advances even if rounding puts the edge at
        // x[i].
        for (++i; i < hasta && x[i] < borde; ++i) {
            if (y[i] < y[menor]) menor = i;
            if (y[i] > y[mayor]) mayor = i;
            ultimo = i;
        }
        // These positions never decrease, so comparing neighbours is enough to drop repeats.
        size_t orden[4] = {primero, std::min(menor, mayor), std::max(menor, mayor), ultimo};
        for (int k = 0; k < 4; ++k)
            if (k == 0 || orden[k] != orden[k - 1]) agrega(orden[k]);
    }
    if (hasta < n) agrega(hasta);
}
