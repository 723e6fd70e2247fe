#include "datos/AlmacenDatos.h"

#include "datos/Diezmado.h"

#include <algorithm>

void AlmacenDatos::Agrega(const MomentoRegistro& m, std::span<const ValorCampo> valores) {
    const double x = static_cast<double>(m.ms);
    for (const ValorCampo& v : valores) {
        if (v.campo >= camposMaximos_) continue;
        if (v.campo >= Campos()) campos_.resize(v.campo + 1);
        Serie& s = campos_[v.campo];
        ResumenCampo& r = s.resumen;
        if (r.valores == 0) {
            r.menor = r.mayor = v.valor;
            r.primero = x;
        }
        r.menor = std::min(r.menor, v.valor);
        r.mayor = std::max(r.mayor, v.valor);
        r.ultimo = x;
        ++r.valores;
        s.x.push_back(x);
        s.y.push_back(v.valor);
    }
}

void AlmacenDatos::Diezma(int campo, double x0, double x1, int columnas,
                          QList<QPointF>& puntos) const {
    const Serie& s = campos_[campo];
    ::Diezma(s.x, s.y, x0, x1, columnas, puntos);
}
