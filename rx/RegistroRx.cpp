// Recording of a completed received line: banner, activity log (with its filters and
// trimming) and the day's data file.
#include "util/Archivos.h"
#include "util/Formato.h"
#include "app/Memo.h"
#include "app/SerialModemUnidad.h"

namespace {
constexpr size_t LargoMinimo = 5;     // lines of this length or less are discarded
constexpr size_t LargoBanner = 70;    // characters of the line the banner shows
constexpr int LineasMaximasLog = 2000;
constexpr int LineasRecorte = 50;
} // namespace

void TForm1::CompletaLineaRx(bool datalogger, bool soloArchivo) {
    const std::string& linea = LineaRx;
    if (linea.size() > LargoMinimo) {
        // The banner reaches the screen when the tick ends (see MuestraRecepcion): only the
        // last line of a tick could be seen anyway, and sizing a label costs a text layout.
        bannerPendiente_ = QStringLiteral("Hora de Datos : ") +
                           DeBytes(FormatoHora(HoraEntera(), 3)) +
                           QStringLiteral("\nDatos Recibidos : \n") +
                           DeBytes(linea.substr(0, LargoBanner));
    }
    if (Memo1->Lineas() > LineasMaximasLog) Memo1->BorraPrimeras(LineasRecorte);
    if (linea.size() > LargoMinimo) {
        const std::string registro = FormatoHora(HoraEntera(), 3) + " " + linea;
        if (!soloArchivo && !(datalogger && linea.compare(0, 3, "DAT") == 0))
            Memo1->Agrega(DeBytes(registro));
        AgregaLinea("SAL_" + EnteroATexto(FechaEntera()) + ".Txt", registro);
    }
    LineaRx.clear();
}
