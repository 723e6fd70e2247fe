// The command scheduler: one command per period, or at once after the machine's
// acknowledgement; a reply that OpcionesCNC.Txt names stops the job.
#include "app/Memo.h"
#include "app/SerialModemUnidad.h"
#include "util/Formato.h"

#include <QCheckBox>
#include <QLabel>

void TForm1::FaseComandosCNC() {
    if (!ckModoCNC->isChecked() || IndiceCNC <= 0 || trabajoCNC_.Pausado()) return;
    trabajoCNC_.Cuenta(Timer1.interval());
    // With esperar_acuse=1 the period moves nothing on: only the acknowledgement makes the
    // next command due.
    if (!respuestasCNC_.EsperaAcuse()) TiempoCNC += Timer1.interval();
    if (TiempoCNC >= PeriodoCNC) EnviaComandoCNC();
    MuestraTrabajoCNC();
}

void TForm1::EnviaComandoCNC() {
    TiempoCNC = 0;
    const std::string& comando = ComandosCNC[static_cast<size_t>(IndiceCNC)];
    EncolaTx(1, ckAgregarZ->isChecked() ? comando + "Z" : comando);
    Memo1->Agrega(ConHora(QStringLiteral(" Envió Comando %1/%2 %3")
                              .arg(DeBytes(RealATexto(3, 0, IndiceCNC)),
                                   DeBytes(RealATexto(3, 0, TotalCNC)), DeBytes(comando))));
    trabajoCNC_.Envia(IndiceCNC);
    if (++IndiceCNC > TotalCNC) {
        IndiceCNC = 0;
        // A job started further on tells how many of the commands it sent itself.
        const int desde = trabajoCNC_.Desde();
        Memo1->Agrega(ConHora(
            desde > 1
                ? QStringLiteral(" Terminó CNC desde el comando %1: %2 de %3 Comandos Enviados")
                      .arg(desde)
                      .arg(trabajoCNC_.Enviados())
                      .arg(TotalCNC)
                : QStringLiteral(" Terminó CNC, %1 Comandos Enviados").arg(TotalCNC)));
        TerminaTrabajoCNC(TrabajoCNC::Fase::Terminado);
    }
}

// Unchecking stops the job; one still running says how far it got (an armed job that has not
// sent its first command yet counts as running, with none sent). A paused job is running.
void TForm1::ckModoCNCClick() {
    if (ckModoCNC->isChecked()) return;
    DetieneTrabajoCNC();
}

void TForm1::DetieneTrabajoCNC() {
    if (IndiceCNC > 0) {
        const int desde = trabajoCNC_.Desde();
        Memo1->Agrega(ConHora(
            desde > 1
                ? QStringLiteral(" CNC Detenido desde el comando %1: %2 de %3 Comandos Enviados")
                      .arg(desde)
                      .arg(trabajoCNC_.Enviados())
                      .arg(TotalCNC)
                : QStringLiteral(" CNC Detenido, %1 de %2 Comandos Enviados")
                      .arg(IndiceCNC - 1)
                      .arg(TotalCNC)));
        IndiceCNC = 0;
        TerminaTrabajoCNC(TrabajoCNC::Fase::Detenido);
    }
    IndiceCNC = 0;
}

void TForm1::ArmaCNC(int desde, bool guiado) {
    IndiceCNC = desde;
    avisoDetenerCostoso_ = false; // told once per job
    ComandoDebido();
    trabajoCNC_.Arma(desde, TotalCNC, guiado || respuestasCNC_.Leido());
    MuestraTrabajoCNC();
}

// A job steered beyond the plain buttons (the job menu, OpcionesCNC.Txt) logs its time after
// the line that ends it.
void TForm1::TerminaTrabajoCNC(TrabajoCNC::Fase fase) {
    if (fase == TrabajoCNC::Fase::Terminado)
        trabajoCNC_.Termina();
    else
        trabajoCNC_.Detiene();
    if (trabajoCNC_.Guiado())
        Memo1->Agrega(ConHora(QStringLiteral(" Tiempo del trabajo ") + trabajoCNC_.Duracion()));
    MuestraTrabajoCNC();
}

void TForm1::MuestraTrabajoCNC() {
    const bool esperaAcuse = respuestasCNC_.EsperaAcuse() && TiempoCNC <= PeriodoCNC;
    const QString linea = trabajoCNC_.Linea(esperaAcuse);
    if (LetEstadoCNC->text() != linea) LetEstadoCNC->setText(linea);
}

bool TForm1::CncOcioso() const {
    return IndiceCNC <= 0 || !ckModoCNC->isChecked() || trabajoCNC_.Pausado();
}

void TForm1::ComandoDebido() { TiempoCNC = PeriodoCNC + 1; }

// --- The machine's replies ---

char TForm1::CaracterAcuseCNC() const {
    return ckModoCNC->isChecked() ? respuestasCNC_.CaracterAcuse() : 0;
}

// The acknowledgement is taken whether or not a job runs; when one does, the command phase of
// the same tick sends the next command. While a reply may stop the job, the character waits for
// the end of its line: the "K" of "ALARM:1 HARD LIMIT, LOCKED" must not send the next command
// before its line has been judged, and the line may end ticks later.
bool TForm1::AcuseCNC() {
    if (respuestasCNC_.AcuseAlFinDeLinea()) {
        acusesRetenidos_.push_back(LineaRx.size());
        return false;
    }
    TomaAcuseCNC(QStringLiteral("K"));
    return true;
}

void TForm1::TomaAcuseCNC(const QString& que) {
    ComandoDebido();
    Memo1->Agrega(ConHora(QStringLiteral(" Llegó ") + que));
}

void TForm1::LineaRecibidaCNC() {
    const std::string_view texto = RespuestasCNC::TextoDeLinea(LineaRx);
    bool costosa = false;
    const bool detiene = IndiceCNC > 0 && respuestasCNC_.Detiene(texto, &costosa);
    if (costosa && !avisoDetenerCostoso_) {
        avisoDetenerCostoso_ = true;
        Memo1->Agrega(QStringLiteral(" Expresión detener_si demasiado costosa para una línea; se "
                                     "toma como no coincidente"));
    }
    if (detiene) {
        // Stopped as unchecking "Modo CNC" stops it; the box stays as the operator left it. The
        // characters that waited for this line acknowledge nothing: they stay in it.
        acusesRetenidos_.clear();
        Memo1->Agrega(ConHora(QStringLiteral(" CNC detenido por la respuesta: ") +
                              DeBytes(std::string(texto))));
        IndiceCNC = 0;
        TerminaTrabajoCNC(TrabajoCNC::Fase::Detenido);
        return;
    }
    if (ckModoCNC->isChecked() && respuestasCNC_.AcusaLinea(texto))
        TomaAcuseCNC(DeBytes(std::string(texto)));
    if (acusesRetenidos_.empty()) return;
    // The line is no reply that stops the job: the characters that waited acknowledge now, and
    // leave the line as they would have at once. The operator may have edited the line box
    // meanwhile: only a "K" still where it came counts.
    std::string linea;
    linea.reserve(LineaRx.size());
    size_t desde = 0;
    int acuses = 0;
    for (const size_t donde : acusesRetenidos_) {
        if (donde < desde || donde >= LineaRx.size() || LineaRx[donde] != 'K') continue;
        linea.append(LineaRx, desde, donde - desde);
        desde = donde + 1;
        ++acuses;
    }
    acusesRetenidos_.clear();
    linea.append(LineaRx, desde);
    LineaRx.swap(linea);
    for (int i = 0; i < acuses; ++i) TomaAcuseCNC(QStringLiteral("K"));
}
