// "Iniciar CNC": loads ComandosCNC.Txt into the command table and arms the scheduler.
#include "app/Memo.h"
#include "app/SerialModemUnidad.h"
#include "util/Archivos.h"
#include "util/Formato.h"

void TForm1::BotIniciarCNCClick() {
    TotalCNC = 0;
    if (AbreLectura(ArchivoComandos)) {
        for (;;) {
            const std::string s = LeeCampoTexto();
            SaltaLinea();
            // Commands are kept whole: a command cut short would move the machine somewhere
            // the job never said.
            if (s.compare(0, 3, "FIN") != 0) ComandosCNC[static_cast<size_t>(++TotalCNC)] = s;
            if (TotalCNC >= ComandosMaximos) break;
            if (FinLectura() || s == "FIN") break;
        }
        CierraLectura();
    }
    IndiceCNC = TotalCNC >= 1 ? 1 : 0;
    ComandoDebido();
    Memo1->Agrega(QStringLiteral("Se Leyó archivo ") + QString::fromLatin1(ArchivoComandos) +
                  QStringLiteral(", ") + QString::fromStdString(EnteroATexto(TotalCNC)) +
                  QStringLiteral(" Comandos"));
}
