// SPDX-License-Identifier: GPL-3.0-or-later
// The device's silence: one single-shot timer, whose deadline each tick that received bytes
// moves on. It fires only when the silence is really due, so a recorder whose tick sleeps
// wakes for nothing else; the line is logged once, and the next bytes received end it.
#include "app/Silencio.h"

#include "app/Nucleo.h"
#include "dias/RegistroDia.h"
#include "util/Configuracion.h"
#include "util/Formato.h"

#include <charconv>
#include <utility>

int LeeSilencioDatos(std::vector<std::string>& avisos) {
    const std::string ruta = BuscaConfiguracion(ArchivoAjustesDatos);
    if (ruta.empty()) return 0;
    int segundos = 0;
    // A file too large is told by the reader of the decimal mark, which reads it too.
    for (const ParClaveValor& par : LeeClaveValor(ruta).pares) {
        if (par.clave != "sin_datos") continue;
        const std::string& v = par.valor;
        int n = -1;
        const auto r = std::from_chars(v.data(), v.data() + v.size(), n);
        if (r.ec != std::errc() || r.ptr != v.data() + v.size() || n < 0 ||
            n > SilencioMaximoSegundos) {
            avisos.push_back(NotaArchivo(ruta, par.linea,
                                         "sin_datos=" + v + " no vale; no se vigila el silencio")
                                 .substr(1));
            n = 0;
        }
        segundos = n;
    }
    return segundos * 1000;
}

void Nucleo::VigilaSilencio() {
    if (SilencioMs <= 0 || !PuertoAbierto) return;
    horaUltimosDatos_ = HoraEntera();
    silencio_->start(SilencioMs);
    if (std::exchange(sinDatos_, false)) emit avisos_.CambioDatos(false, {});
}

void Nucleo::DejaSilencio() {
    silencio_->stop();
    sinDatos_ = false;
}

void Nucleo::AlSilencio() {
    if (!PuertoAbierto || sinDatos_) return;
    sinDatos_ = true;
    const QString linea = QStringLiteral(" Puerto %1 sin datos desde %2")
                              .arg(Serial1.CommPort(), DeBytes(FormatoHora(horaUltimosDatos_, 1)));
    Log->Agrega(ConHora(linea));
    emit avisos_.CambioDatos(true, linea);
}
