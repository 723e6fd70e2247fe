// Settings.Txt: twelve numeric lines, each applied as soon as it is read.
#include "app/SerialModemUnidad.h"
#include "util/Archivos.h"

void TForm1::LeeArchivo() {
    if (!AbreLectura(ArchivoAjustes)) {
        Serial1.SetBaudRate(9600);
        Serial1.SetXTOAuto(true);
        Serial1.SetReadRequest(false);
        Serial1.SetStopBits(0);
        Serial1.SetParityType(0);
        Serial1.SetDataBits(8);
        IntervaloTick = IntervaloDisenoMs;
        PeriodoCNC = 15000;
        return;
    }
    auto lee = [] {
        const int v = LeeNumero();
        SaltaLinea();
        return v;
    };
    Serial1.SetBaudRate(static_cast<uint32_t>(lee()));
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
    CierraLectura();
}
