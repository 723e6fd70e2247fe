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
};
