// Thinning a long series to what a chart can show: a few points per pixel column.
#pragma once

#include <QList>
#include <QPointF>
#include <span>

// The points of the series (x ascending) to draw over [x0, x1] at `columnas` pixel columns:
// each column's first, lowest, highest and last point, in time order, so every peak stays
// visible; plus the nearest point on either side of the range, so the line runs to the edges.
// The cost is linear in the points inside the range.
void Diezma(std::span<const double> x, std::span<const double> y, double x0, double x1,
            int columnas, QList<QPointF>& puntos);
