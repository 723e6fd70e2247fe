// SPDX-License-Identifier: GPL-3.0-or-later
// Settings.Txt: twelve numeric lines, each applied as soon as it is read, and an optional
// thirteenth.
#include "util/Configuracion.h"
#include "app/Nucleo.h"
#include "util/Archivos.h"
#include "util/Formato.h"

namespace {
constexpr int LineasAjustes = 12;
constexpr int LineaVelocidad = 1;
constexpr int LineaIntervalo = 11;
} // namespace

void Nucleo::LeeArchivo() {
    if (!AbreLectura(ArchivoAjustes)) {
        Serial1.SetBaudRate(9600);
        Serial1.SetXTOAuto(true);
        Serial1.SetReadRequest(false);
        Serial1.SetStopBits(0);
        Serial1.SetParityType(0);
        Serial1.SetDataBits(8);
        IntervaloTick = IntervaloDisenoMs;
        PeriodoCNC = 15000;
        FinRxConLF = false;
        return;
    }
    int linea = 0;
    int lineasLeidas = 0; // lines whose field began before the end of the file
    int lineaLF = 0;      // the first line whose field ran over a bare LF
    auto lee = [&] {
        ++linea;
        if (!FinLectura()) lineasLeidas = linea;
        const int v = LeeNumero();
        if (CampoConLFSuelto && lineaLF == 0) lineaLF = linea;
        SaltaLinea();
        return v;
    };
    const int velocidad = lee();
    Serial1.SetBaudRate(static_cast<uint32_t>(velocidad));
    Serial1.SetParityType(static_cast<uint8_t>(lee()));
    Serial1.SetDataBits(static_cast<uint8_t>(lee()));
    Serial1.SetStopBits(static_cast<uint8_t>(lee()));
    Serial1.SetXTOAuto(lee() == 1);
    Serial1.SetRTOCharDelayTime(static_cast<uint32_t>(lee()));
    Serial1.SetRTOExtraDelayTime(static_cast<uint16_t>(lee()));
    Serial1.SetWTOCharDelayTime(static_cast<uint32_t>(lee()));
    Serial1.SetWTOExtraDelayTime(static_cast<uint16_t>(lee()));
    Serial1.SetReadRequest(lee() == 1);
    IntervaloTick = lee();
    PeriodoCNC = lee();
    if (PeriodoCNC < 100) PeriodoCNC = 100;
    // Line 13 is optional, so every file of twelve lines reads as it always has: a received
    // line ends at a CR only. It counts only when it says exactly 1 (blanks around it
    // allowed): a thirteenth line of another kind ("Version 1.05", a note) is no setting.
    FinRxConLF = false;
    if (!FinLectura()) {
        ++linea;
        const std::string campo = LeeCampoTexto();
        if (CampoConLFSuelto && lineaLF == 0) lineaLF = linea;
        const size_t inicio = campo.find_first_not_of(" \t");
        const size_t fin = campo.find_last_not_of(" \t");
        FinRxConLF = inicio != std::string::npos && campo.substr(inicio, fin - inicio + 1) == "1";
    }
    CierraLectura();

    // The values stay as read; what would silently stop the program is said in the log. An
    // empty, garbled or truncated file, or one saved with LF-only line ends, reads as zeros.
    const auto nota = [this](int linea, const QString& texto) {
        Log->Agrega(
            QString::fromStdString(NotaArchivo(ArchivoAjustes, linea, texto.toStdString())));
    };
    if (lineaLF > 0)
        nota(lineaLF, QStringLiteral("fin de línea LF sin CR, los valores quedan juntos; "
                                     "conviértalo a CR LF"));
    if (lineasLeidas < LineasAjustes)
        nota(0, QStringLiteral("solo %1 de %2 líneas; desde la línea %3 los valores se toman "
                               "como 0")
                    .arg(lineasLeidas)
                    .arg(LineasAjustes)
                    .arg(lineasLeidas + 1));
    if (velocidad == 0) nota(LineaVelocidad, QStringLiteral("velocidad 0"));
    if (IntervaloTick == 0)
        nota(LineaIntervalo, QStringLiteral("intervalo 0, no se procesa lo recibido ni se envía"));
}
