// SPDX-License-Identifier: GPL-3.0-or-later
#include "cnc/TrabajoCNC.h"

#include <algorithm>

namespace {
// Hours are neither padded nor capped: 3725 s gives "1:02:05".
QString HorasMinutosSegundos(long long s) {
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}
} // namespace

void TrabajoCNC::Arma(int desde, int total, bool guiado) {
    *this = {};
    fase_ = Fase::Armado;
    total_ = total;
    desde_ = desde;
    // Nothing is sent yet, so a job armed at 40 shows 39 until its first command leaves.
    ultimo_ = desde - 1;
    guiado_ = guiado;
}

// `indice` is the place in the job, enviados_ the count of this run; they part when the job starts
// further on or blank commands are skipped.
void TrabajoCNC::Envia(int indice) {
    ultimo_ = indice;
    ++enviados_;
    msUltimo_ = ms_;
}

QString TrabajoCNC::Tiempo(long long ms) {
    const long long s = ms / 1000;
    if (s < 3600) return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
    return HorasMinutosSegundos(s);
}

QString TrabajoCNC::Duracion() const { return HorasMinutosSegundos(ms_ / 1000); }

QString TrabajoCNC::Linea(bool esperaAcuse) const {
    const QString donde = QStringLiteral("CNC %1/%2 · ").arg(ultimo_).arg(total_);
    switch (fase_) {
    case Fase::Ninguno:
        return {};
    case Fase::Pausado:
        return donde + QStringLiteral("en pausa");
    case Fase::Terminado:
        return donde + QStringLiteral("terminado en ") + Tiempo(ms_);
    case Fase::Detenido:
        return donde + QStringLiteral("detenido en ") + Tiempo(ms_);
    case Fase::Armado:
        break;
    }
    QString linea = donde + Tiempo(ms_);
    // Between two commands sent lies one interval of the job: the first command alone tells
    // nothing of the pace yet.
    if (enviados_ >= 2 && ultimo_ < total_) {
        const long long porComando = msUltimo_ / (enviados_ - 1);
        // With 5 sent, the last at 8000 ms, the pace is 8000 / 4 = 2000 ms. At 5 of 10 and 500 ms
        // later, 10000 - 500 = 9500 ms remain. A command that outlasts the estimate would turn it
        // negative, hence the floor of zero.
        const long long falta = std::max(0LL, porComando * (total_ - ultimo_) - (ms_ - msUltimo_));
        // Tiempo drops the fraction of a second; the added 500 ms rounds to the nearest: 9500
        // shows as "0:10".
        linea += QStringLiteral(" · quedan ~") + Tiempo(falta + 500);
    }
    if (esperaAcuse) linea += QStringLiteral(" · esperando acuse");
    return linea;
}
