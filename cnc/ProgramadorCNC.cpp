// The command scheduler: one command per period, or at once after a "K" from the machine.
#include "app/Memo.h"
#include "app/SerialModemUnidad.h"
#include "util/Formato.h"

#include <QCheckBox>

void TForm1::FaseComandosCNC() {
    if (!ckModoCNC->isChecked() || IndiceCNC <= 0) return;
    TiempoCNC += Timer1.interval();
    if (TiempoCNC < PeriodoCNC) return;
    TiempoCNC = 0;
    const std::string& comando = ComandosCNC[static_cast<size_t>(IndiceCNC)];
    EncolaTx(1, ckAgregarZ->isChecked() ? comando + "Z" : comando);
    Memo1->Agrega(ConHora(QStringLiteral(" Envió Comando %1/%2 %3")
                              .arg(DeBytes(RealATexto(3, 0, IndiceCNC)),
                                   DeBytes(RealATexto(3, 0, TotalCNC)), DeBytes(comando))));
    if (++IndiceCNC > TotalCNC) {
        IndiceCNC = 0;
        Memo1->Agrega(ConHora(QStringLiteral(" Terminó CNC, %1 Comandos Enviados").arg(TotalCNC)));
    }
}

// Unchecking stops the job; one still running says how far it got (an armed job that has not
// sent its first command yet counts as running, with none sent).
void TForm1::ckModoCNCClick() {
    if (ckModoCNC->isChecked()) return;
    if (IndiceCNC > 0)
        Memo1->Agrega(ConHora(QStringLiteral(" CNC Detenido, %1 de %2 Comandos Enviados")
                                  .arg(IndiceCNC - 1)
                                  .arg(TotalCNC)));
    IndiceCNC = 0;
}

void TForm1::ComandoDebido() { TiempoCNC = PeriodoCNC + 1; }

// The acknowledgement is taken whether or not a job runs; when one does, the command phase of
// the same tick sends the next command.
void TForm1::AcuseCNC() {
    ComandoDebido();
    Memo1->Agrega(ConHora(QStringLiteral(" Llegó K")));
}
