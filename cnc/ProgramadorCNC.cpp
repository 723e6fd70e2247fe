// SPDX-License-Identifier: GPL-3.0-or-later
// The command scheduler: one command per period, or at once after the machine's
// acknowledgement; a reply that OpcionesCNC.Txt names stops the job.
#include "app/Memo.h"
#include "app/SerialModemUnidad.h"
#include "util/Formato.h"

#include <QCheckBox>
#include <QLabel>

void Nucleo::FaseComandosCNC() {
    PideEstadoCNC();
    if (!Marcada(Casilla::ModoCNC) || IndiceCNC <= 0 || trabajoCNC_.Pausado()) return;
    trabajoCNC_.Cuenta(Timer1.interval());
    if (FlujoCNC()) {
        // As many commands as the controller takes now: one at a time, or as many as fit in
        // its receive buffer.
        // The commands of one tick leave in one write when they leave whole.
        std::string lote;
        loteCNC_ = respuestasCNC_.EnvioPorLinea() ? &lote : nullptr;
        while (IndiceCNC > 0 && CabeSiguienteCNC()) EnviaComandoCNC();
        loteCNC_ = nullptr;
        EncolaLineaTx(lote);
    } else {
        // With esperar_acuse=1 the period moves nothing on: only the acknowledgement makes the
        // next command due.
        if (!respuestasCNC_.EsperaAcuse()) TiempoCNC += Timer1.interval();
        if (TiempoCNC >= PeriodoCNC) EnviaComandoCNC();
    }
    MuestraTrabajoCNC();
}

bool Nucleo::FlujoCNC() const {
    return respuestasCNC_.ModoFlujo() != RespuestasCNC::Flujo::Periodo;
}

std::string Nucleo::TextoComandoCNC(int i) {
    if (archivoTrabajo_.Abierto()) return archivoTrabajo_.Linea(i).value_or(std::string());
    return ComandosCNC[static_cast<size_t>(i)];
}

// The next command as it goes: the preamble first when there is one, then the command at
// IndiceCNC, with the blank ones (comments only) passed over. Kept until it is sent.
std::optional<Nucleo::EnvioCNC> Nucleo::SiguienteCNC() {
    if (proximoCNC_) return proximoCNC_;
    const std::string fin = respuestasCNC_.FinDeLinea();
    const bool z = respuestasCNC_.AgregarZ().value_or(Marcada(Casilla::AgregarZ));
    if (!preambuloCNC_.empty()) {
        proximoCNC_ = EnvioCNC{0, preambuloCNC_, preambuloCNC_.size() + fin.size()};
        return proximoCNC_;
    }
    for (; IndiceCNC > 0 && IndiceCNC <= TotalCNC; ++IndiceCNC) {
        const auto comando = respuestasCNC_.Comando(TextoComandoCNC(IndiceCNC));
        if (!comando) continue;
        proximoCNC_ = EnvioCNC{IndiceCNC, *comando, comando->size() + (z ? 1 : 0) + fin.size()};
        return proximoCNC_;
    }
    return std::nullopt;
}

bool Nucleo::CabeSiguienteCNC() {
    if (respuestasCNC_.ModoFlujo() == RespuestasCNC::Flujo::Uno) return enVueloCNC_.empty();
    const auto siguiente = SiguienteCNC();
    // The job's end is sent too: it finds nothing and ends the job.
    if (!siguiente) return true;
    // A command longer than the buffer goes alone, when nothing else is in it.
    return enVueloCNC_.empty() ||
           bytesEnVueloCNC_ + siguiente->bytes <= size_t(respuestasCNC_.BufferConteo());
}

void Nucleo::EnviaComandoCNC() {
    TiempoCNC = 0;
    if (!respuestasCNC_.Controlador()) {
        const std::string& comando = ComandosCNC[static_cast<size_t>(IndiceCNC)];
        EncolaTx(1, Marcada(Casilla::AgregarZ) ? comando + "Z" : comando);
        Log->Agrega(ConHora(QStringLiteral(" Envió Comando %1/%2 %3")
                                .arg(DeBytes(RealATexto(3, 0, IndiceCNC)),
                                     DeBytes(RealATexto(3, 0, TotalCNC)), DeBytes(comando))));
        trabajoCNC_.Envia(IndiceCNC);
        if (++IndiceCNC > TotalCNC) {
            IndiceCNC = 0;
            Log->Agrega(LineaTerminoCNC());
            TerminaTrabajoCNC(TrabajoCNC::Fase::Terminado);
        }
        return;
    }
    const auto envio = SiguienteCNC();
    proximoCNC_.reset();
    if (envio) {
        const bool z = respuestasCNC_.AgregarZ().value_or(Marcada(Casilla::AgregarZ));
        const std::string linea =
            envio->texto + (z && envio->indice > 0 ? "Z" : "") + respuestasCNC_.FinDeLinea();
        if (loteCNC_)
            *loteCNC_ += linea;
        else if (respuestasCNC_.EnvioPorLinea())
            EncolaLineaTx(linea);
        else
            EncolaTx(1, linea);
        if (FlujoCNC()) {
            enVueloCNC_.push_back(*envio);
            bytesEnVueloCNC_ += envio->bytes;
        }
        ultimoCNC_ = envio;
        if (envio->indice == 0) {
            preambuloCNC_.clear();
            Log->Agrega(ConHora(QStringLiteral(" Envió preámbulo: ") + DeBytes(envio->texto)));
            return;
        }
        Log->Agrega(ConHora(QStringLiteral(" Envió Comando %1/%2 %3")
                                .arg(DeBytes(RealATexto(3, 0, IndiceCNC)),
                                     DeBytes(RealATexto(3, 0, TotalCNC)), DeBytes(envio->texto))));
        trabajoCNC_.Envia(IndiceCNC);
        ++IndiceCNC;
    }
    // Past the last command (or only blank ones were left): the job has sent everything. With
    // a flow, it ends with the answer to the last one.
    if (IndiceCNC > TotalCNC || !envio) {
        IndiceCNC = 0;
        if (FlujoCNC() && !enVueloCNC_.empty()) {
            terminaAlVaciarCNC_ = true;
            return;
        }
        Log->Agrega(LineaTerminoCNC());
        TerminaTrabajoCNC(TrabajoCNC::Fase::Terminado);
    }
}

// A job started further on tells how many of the commands it sent itself.
QString Nucleo::LineaTerminoCNC() const {
    const int desde = trabajoCNC_.Desde();
    return ConHora(
        desde > 1 ? QStringLiteral(" Terminó CNC desde el comando %1: %2 de %3 Comandos Enviados")
                        .arg(desde)
                        .arg(trabajoCNC_.Enviados())
                        .arg(TotalCNC)
                  : QStringLiteral(" Terminó CNC, %1 Comandos Enviados").arg(TotalCNC));
}

void Nucleo::LiberaEnVueloCNC() {
    if (enVueloCNC_.empty()) return;
    bytesEnVueloCNC_ -= enVueloCNC_.front().bytes;
    enVueloCNC_.pop_front();
    if (enVueloCNC_.empty() && terminaAlVaciarCNC_) {
        terminaAlVaciarCNC_ = false;
        Log->Agrega(LineaTerminoCNC());
        TerminaTrabajoCNC(TrabajoCNC::Fase::Terminado);
    }
}

// --- Real-time commands and the machine's state ---

void Nucleo::EnviaTiempoRealCNC(char c) {
    if (PuertoAbierto) Serial1.SendAtOnce(QByteArray(1, c));
}

void Nucleo::PideEstadoCNC() {
    if (!respuestasCNC_.PideEstado() || !PuertoAbierto) {
        if (!estadoMaquina_.isEmpty()) MuestraTrabajoCNC(); // the last report no longer holds
        return;
    }
    msEstadoCNC_ += Timer1.interval();
    if (msEstadoCNC_ < respuestasCNC_.EstadoCadaMs()) return;
    msEstadoCNC_ = 0;
    EnviaTiempoRealCNC('?');
}

void Nucleo::RetieneCNC() {
    if (!respuestasCNC_.TiempoReal()) return;
    EnviaTiempoRealCNC('!');
    Log->Agrega(ConHora(QStringLiteral(" Envió retención (!)")));
}

void Nucleo::ReanudaCNC() {
    if (!respuestasCNC_.TiempoReal()) return;
    EnviaTiempoRealCNC('~');
    Log->Agrega(ConHora(QStringLiteral(" Envió reanudación (~)")));
}

// The controller forgets everything it holds: the job cannot go on from where it was.
void Nucleo::ReiniciaControladorCNC() {
    if (!respuestasCNC_.TiempoReal()) return;
    EnviaTiempoRealCNC('\x18');
    Log->Agrega(ConHora(QStringLiteral(" Envió reinicio del controlador (Ctrl-X)")));
    const bool corria = IndiceCNC > 0 || terminaAlVaciarCNC_;
    const int enviados = ultimoCNC_ ? ultimoCNC_->indice : 0;
    IndiceCNC = 0;
    enVueloCNC_.clear();
    bytesEnVueloCNC_ = 0;
    proximoCNC_.reset();
    terminaAlVaciarCNC_ = false;
    if (corria) {
        Log->Agrega(ConHora(QStringLiteral(" CNC detenido por el reinicio del controlador, "
                                           "después del comando %1 de %2")
                                .arg(enviados)
                                .arg(TotalCNC)));
        TerminaTrabajoCNC(TrabajoCNC::Fase::Detenido);
    }
}

// Unchecking stops the job; one still running says how far it got (an armed job that has not
// sent its first command yet counts as running, with none sent). A paused job is running.
void Nucleo::ckModoCNCClick() {
    if (Marcada(Casilla::ModoCNC)) return;
    DetieneTrabajoCNC();
}

void Nucleo::DetieneTrabajoCNC() {
    if (IndiceCNC > 0) {
        const int desde = trabajoCNC_.Desde();
        Log->Agrega(ConHora(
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
    } else if (terminaAlVaciarCNC_) {
        // All sent, the last answers still awaited: the job ends here, with everything sent.
        Log->Agrega(
            ConHora(QStringLiteral(" CNC Detenido, %1 de %1 Comandos Enviados").arg(TotalCNC)));
        TerminaTrabajoCNC(TrabajoCNC::Fase::Detenido);
    }
    IndiceCNC = 0;
    enVueloCNC_.clear();
    bytesEnVueloCNC_ = 0;
    proximoCNC_.reset();
    terminaAlVaciarCNC_ = false;
}

void Nucleo::ArmaCNC(int desde, bool guiado) {
    IndiceCNC = desde;
    avisoDetenerCostoso_ = false; // told once per job
    enVueloCNC_.clear();
    bytesEnVueloCNC_ = 0;
    proximoCNC_.reset();
    ultimoCNC_.reset();
    terminaAlVaciarCNC_ = false;
    preambuloCNC_.clear();
    if (desde > 1 && respuestasCNC_.Preambulo()) {
        // The modal state the commands before it left, so the machine resumes in it.
        EstadoModal modal;
        for (int i = 1; i < desde; ++i) modal.Anota(TextoComandoCNC(i));
        preambuloCNC_ = modal.Preambulo();
    }
    ComandoDebido();
    trabajoCNC_.Arma(desde, TotalCNC, guiado || respuestasCNC_.Leido());
    MuestraTrabajoCNC();
}

// A job steered beyond the plain buttons (the job menu, OpcionesCNC.Txt) logs its time after
// the line that ends it.
void Nucleo::TerminaTrabajoCNC(TrabajoCNC::Fase fase) {
    if (fase == TrabajoCNC::Fase::Terminado)
        trabajoCNC_.Termina();
    else
        trabajoCNC_.Detiene();
    if (trabajoCNC_.Guiado())
        Log->Agrega(ConHora(QStringLiteral(" Tiempo del trabajo ") + trabajoCNC_.Duracion()));
    MuestraTrabajoCNC();
}

void Nucleo::MuestraTrabajoCNC() {
    const bool esperaAcuse = respuestasCNC_.EsperaAcuse() && TiempoCNC <= PeriodoCNC;
    QString linea = trabajoCNC_.Linea(esperaAcuse);
    // The machine's state while its reports come: a closed port leaves none.
    if (!estadoMaquina_.isEmpty() && (!PuertoAbierto || !respuestasCNC_.PideEstado()))
        estadoMaquina_.clear();
    if (!estadoMaquina_.isEmpty())
        linea = linea.isEmpty() ? estadoMaquina_ : estadoMaquina_ + QStringLiteral(" · ") + linea;
    MuestraEstadoCNC(linea);
}

void TForm1::MuestraEstadoCNC(const QString& linea) {
    if (LetEstadoCNC->text() != linea) LetEstadoCNC->setText(linea);
}

bool Nucleo::CncOcioso() const {
    if (respuestasCNC_.PideEstado() && PuertoAbierto) return false;
    return IndiceCNC <= 0 || !Marcada(Casilla::ModoCNC) || trabajoCNC_.Pausado();
}

void Nucleo::ComandoDebido() { TiempoCNC = PeriodoCNC + 1; }

// --- The machine's replies ---

char Nucleo::CaracterAcuseCNC() const {
    return Marcada(Casilla::ModoCNC) ? respuestasCNC_.CaracterAcuse() : 0;
}

// The acknowledgement is taken whether or not a job runs; when one does, the command phase of
// the same tick sends the next command. While a reply may stop the job, the character waits for
// the end of its line: the "K" of "ALARM:1 HARD LIMIT, LOCKED" must not send the next command
// before its line has been judged, and the line may end ticks later.
bool Nucleo::AcuseCNC() {
    if (respuestasCNC_.AcuseAlFinDeLinea()) {
        acusesRetenidos_.push_back(LineaRx.size());
        return false;
    }
    TomaAcuseCNC(QStringLiteral("K"));
    return true;
}

void Nucleo::TomaAcuseCNC(const QString& que) {
    ComandoDebido();
    Log->Agrega(ConHora(QStringLiteral(" Llegó ") + que));
    if (FlujoCNC()) LiberaEnVueloCNC();
}

bool Nucleo::LineaRecibidaCNC() {
    const std::string_view texto = RespuestasCNC::TextoDeLinea(LineaRx);
    if (respuestasCNC_.PideEstado()) {
        if (auto estado = LeeInformeEstado(texto)) {
            estadoMaquina_ = *estado;
            MuestraTrabajoCNC();
            return true;
        }
    }
    bool costosa = false;
    const bool detiene =
        (IndiceCNC > 0 || terminaAlVaciarCNC_) && respuestasCNC_.Detiene(texto, &costosa);
    if (costosa && !avisoDetenerCostoso_) {
        avisoDetenerCostoso_ = true;
        Log->Agrega(QStringLiteral(" Expresión detener_si demasiado costosa para una línea; se "
                                   "toma como no coincidente"));
    }
    if (detiene) {
        // Stopped as unchecking "Modo CNC" stops it; the box stays as the operator left it. The
        // characters that waited for this line acknowledge nothing: they stay in it.
        acusesRetenidos_.clear();
        QString linea =
            QStringLiteral(" CNC detenido por la respuesta: ") + DeBytes(std::string(texto));
        // The command it answered: with a flow, the oldest one in flight.
        const EnvioCNC* respondido = !enVueloCNC_.empty() ? &enVueloCNC_.front()
                                     : ultimoCNC_         ? &*ultimoCNC_
                                                          : nullptr;
        if (respuestasCNC_.Controlador() && respondido)
            linea += respondido->indice == 0
                         ? QStringLiteral(" (preámbulo: %1)").arg(DeBytes(respondido->texto))
                         : QStringLiteral(" (comando %1: %2)")
                               .arg(respondido->indice)
                               .arg(DeBytes(respondido->texto));
        Log->Agrega(ConHora(linea));
        IndiceCNC = 0;
        enVueloCNC_.clear();
        bytesEnVueloCNC_ = 0;
        proximoCNC_.reset();
        terminaAlVaciarCNC_ = false;
        TerminaTrabajoCNC(TrabajoCNC::Fase::Detenido);
        return false;
    }
    if (Marcada(Casilla::ModoCNC) && respuestasCNC_.AcusaLinea(texto))
        TomaAcuseCNC(DeBytes(std::string(texto)));
    else if (FlujoCNC() && texto.starts_with("error:"))
        LiberaEnVueloCNC(); // refused, not stopped on: it leaves the buffer as an "ok" would
    if (acusesRetenidos_.empty()) return false;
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
    return false;
}
