#include "datos/Diezmado.h"

#include <algorithm>
#include <cmath>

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
        const long columna = static_cast<long>(std::floor((x[i] - x0) * escala));
        size_t primero = i, menor = i, mayor = i, ultimo = i;
        for (++i; i < hasta && static_cast<long>(std::floor((x[i] - x0) * escala)) == columna;
             ++i) {
            if (y[i] < y[menor]) menor = i;
            if (y[i] > y[mayor]) mayor = i;
            ultimo = i;
        }
        size_t orden[4] = {primero, std::min(menor, mayor), std::max(menor, mayor), ultimo};
        for (int k = 0; k < 4; ++k)
            if (k == 0 || orden[k] != orden[k - 1]) agrega(orden[k]);
    }
    if (hasta < n) agrega(hasta);
}
