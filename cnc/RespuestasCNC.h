// SPDX-License-Identifier: GPL-3.0-or-later
// OpcionesCNC.Txt, the job's optional settings in the working folder, and the one rule of what
// the machine's replies mean to a job: which acknowledge the last command, and which stop the
// job. The receive side asks the rule; the scheduler acts on its answers. Without the file a
// job runs as it always has: any upper-case K acknowledges, at once, and no reply stops it.
//
// No widgets: the file is read and the rule answered here, the window only shows the results.
#pragma once

#include "util/Configuracion.h"

#include <QRegularExpression>
#include <QStringList>
#include <optional>
#include <string>
#include <string_view>

class RespuestasCNC {
  public:
    // The larger files are taken for a mistake (a data file saved under this name): a settings
    // file of a few lines is read within the handler, and this keeps that read short.
    static constexpr qint64 TamanoMaximo = TamanoMaximoClaveValor;

    // Reads the file at `ruta` (shown as `nombre` in the log lines). A missing file, or anything
    // at the name that is not a readable regular file, leaves every key at its default, as does
    // a line the file got wrong; each such line gives one log line, kept in Avisos().
    void Lee(const std::string& ruta, const QString& nombre);
    // Whether the last Lee found the file: a job steered by it says more in the log.
    bool Leido() const { return leido_; }
    QStringList Avisos() const { return avisos_; }

    // The character that acknowledges by itself while "Modo CNC" is checked: 'K', or 0 when only
    // a whole line does (acuse=linea:TEXTO).
    char CaracterAcuse() const { return lineaAcuse_ ? 0 : 'K'; }
    // Whether such a character waits for the end of its line before it counts: so it does while
    // a line may stop the job, because the "K" of "LOCKED" must not send the next command before
    // the line it belongs to has been judged.
    bool AcuseAlFinDeLinea() const { return detener_.has_value(); }
    // Whether a completed line, as TextoDeLinea gives it, acknowledges (acuse=linea:TEXTO).
    bool AcusaLinea(std::string_view texto) const { return lineaAcuse_ && texto == *lineaAcuse_; }
    // Whether a completed line stops the job (detener_si=). The expression is matched with a
    // limit on its steps, so one line costs at most about a millisecond whatever it is: a line
    // that reaches the limit stops nothing, and `costosa` (when given) is then set.
    bool Detiene(std::string_view texto, bool* costosa = nullptr) const;
    // Steps of one match of detener_si: (a+)+$ against 30 "a" and a "b" stops there in about
    // 0.15 ms on a desktop, where the library's own limit let it take 15 ms.
    static constexpr int LimiteCoincidencia = 100000;
    // esperar_acuse=1: the period no longer moves the job on, only the acknowledgement does.
    bool EsperaAcuse() const { return esperarAcuse_; }

    // --- What a GRBL-class controller needs (all off without their keys) ---
    enum class Flujo { Periodo, Uno, Conteo };
    // Any of these keys was given: the job speaks to such a controller, and says more.
    bool Controlador() const { return controlador_; }
    // fin_de_linea=CR|LF|CRLF: appended to every command; empty by default.
    const std::string& FinDeLinea() const { return finDeLinea_; }
    // agregar_z=0|1: whether "Z" follows a command; unset, the check box says.
    std::optional<bool> AgregarZ() const { return agregarZ_; }
    // comentarios=quitar: "(...)" and ";..." leave the command, and a command left blank is
    // not sent.
    bool QuitaComentarios() const { return quitarComentarios_; }
    // envio=linea: a command leaves whole, not one character per tick.
    bool EnvioPorLinea() const { return envioLinea_; }
    // flujo=uno|conteo:N. Unset, uno while acuse=linea:... is given beside these keys, else
    // the period of Settings.Txt.
    Flujo ModoFlujo() const;
    int BufferConteo() const { return bufferConteo_; }
    // archivo=RUTA: the job is streamed from that file; empty, ComandosCNC.Txt.
    const std::string& Archivo() const { return archivo_; }
    // tiempo_real=grbl: "!", "~" and Ctrl-X from the job menu.
    bool TiempoReal() const { return tiempoReal_; }
    // estado=? with estado_cada_ms=N (250 by default): the status report asked every N ms.
    bool PideEstado() const { return pideEstado_; }
    int EstadoCadaMs() const { return estadoCadaMs_; }
    // preambulo=1: a job started from a command is preceded by the modal state before it.
    bool Preambulo() const { return preambulo_; }
    // The command as it goes to the controller (comments removed as asked); nullopt when
    // nothing is left to send.
    std::optional<std::string> Comando(std::string_view linea) const;
    // "(...)" and ";..." removed, and the blanks at both ends.
    static std::string SinComentarios(std::string_view linea);

    // A completed received line as the operator reads it, without the ends the program marks in
    // it: the "(13)" (or, when a LF ends lines, the "(10)") that ended it, and the "(10)" a CR LF
    // device leaves at the start of the next line.
    static std::string_view TextoDeLinea(std::string_view linea);

  private:
    bool leido_ = false;
    QStringList avisos_;
    std::optional<QRegularExpression> detener_;
    std::optional<std::string> lineaAcuse_;
    bool esperarAcuse_ = false;

    bool LeeOpcionControlador(const std::string& clave, const std::string& valor, QString& motivo);
    bool controlador_ = false;
    std::string finDeLinea_;
    std::optional<bool> agregarZ_;
    bool quitarComentarios_ = false;
    bool envioLinea_ = false;
    std::optional<Flujo> flujo_;
    int bufferConteo_ = 0;
    std::string archivo_;
    bool tiempoReal_ = false;
    bool pideEstado_ = false;
    int estadoCadaMs_ = 250;
    bool preambulo_ = false;
};
