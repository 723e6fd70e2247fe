// SPDX-License-Identifier: GPL-3.0-or-later
#include "rx/VistaRx.h"

#include "util/Formato.h"

namespace {
constexpr size_t LargoBanner = 70; // characters of the line the banner shows
// A refresh that took at least MuestraCostosaMs makes the next one wait EsperaPorCostoMuestra
// times as long.
constexpr long long MuestraCostosaMs = 10;
constexpr long long EsperaPorCostoMuestra = 10;
} // namespace

void VistaRx::AnotaBanner(int hora, std::string_view linea) {
    bannerPendiente_ = true;
    horaBanner_ = hora;
    lineaBanner_.assign(linea.substr(0, LargoBanner));
}

std::optional<QString> VistaRx::TomaBanner() {
    if (!bannerPendiente_) return std::nullopt;
    bannerPendiente_ = false;
    const std::string hora = MarcaHora(horaBanner_);
    return QStringLiteral("Hora de Datos : %1\nDatos Recibidos : \n%2")
        .arg(QString::fromLatin1(hora.data(), qsizetype(hora.size())),
             QString::fromLatin1(lineaBanner_.data(), qsizetype(lineaBanner_.size())));
}

bool VistaRx::YaMostrada(const std::string& linea) const {
    const size_t inicio = InicioVisible(linea);
    return inicio == inicioMostrado_ &&
           linea.compare(inicio, std::string::npos, lineaMostrada_) == 0;
}

bool VistaRx::MuestraLinea(const std::string& linea, bool forzar) const {
    if (YaMostrada(linea)) return false;
    // Only the same line grown further waits; any other text (the box emptied when a line
    // ends, a new line begun) costs no more than what was shown.
    const bool creciendo =
        linea.size() > inicioMostrado_ + lineaMostrada_.size() &&
        linea.compare(inicioMostrado_, lineaMostrada_.size(), lineaMostrada_) == 0;
    return forzar || !creciendo || !ultimaMuestra_.isValid() ||
           ultimaMuestra_.elapsed() >= esperaMuestraMs_;
}

void VistaRx::LineaMostrada(const std::string& linea, long long costoMs) {
    inicioMostrado_ = InicioVisible(linea);
    lineaMostrada_.assign(linea, inicioMostrado_);
    esperaMuestraMs_ = costoMs >= MuestraCostosaMs ? costoMs * EsperaPorCostoMuestra : 0;
    ultimaMuestra_.start();
}
