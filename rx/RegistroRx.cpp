// Recording of a completed received line: banner, activity log (with its filters and
// trimming) and the day's data file.
#include "app/Memo.h"
#include "app/SerialModemUnidad.h"
#include "util/Archivos.h"
#include "util/Formato.h"

namespace {
constexpr size_t LargoMinimo = 5;  // lines of this length or less are discarded
constexpr size_t LargoBanner = 70; // characters of the line the banner shows
constexpr int LineasMaximasLog = 2000;
constexpr int LineasRecorte = 50;
} // namespace

std::string TForm1::NombreArchivoDia() { return "SAL_" + EnteroATexto(FechaEntera()) + ".Txt"; }

void TForm1::CompletaLineaRx(bool datalogger, bool soloArchivo) {
    const std::string& linea = LineaRx;
    if (linea.size() > LargoMinimo) {
        // The banner reaches the screen when the tick ends (see MuestraRecepcion): only the
        // last line of a tick could be seen anyway, and sizing a label costs a text layout.
        bannerPendiente_ = QStringLiteral("Hora de Datos : ") + DeBytes(MarcaHora()) +
                           QStringLiteral("\nDatos Recibidos : \n") +
                           DeBytes(linea.substr(0, LargoBanner));
    }
    if (Memo1->Lineas() > LineasMaximasLog) Memo1->BorraPrimeras(LineasRecorte);
    if (linea.size() > LargoMinimo) {
        const std::string registro = MarcaHora() + " " + linea;
        if (!soloArchivo && !(datalogger && linea.compare(0, 3, "DAT") == 0))
            Memo1->Agrega(DeBytes(registro));
        AgregaLinea(NombreArchivoDia(), registro);
    }
    LineaRx.clear();
}
