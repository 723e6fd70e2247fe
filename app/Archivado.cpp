// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Archivado.h"

#include "dias/Eventos.h"
#include "dias/NombreDia.h"
#include "retencion/ReglaRetencion.h"
#include "retencion/TareaRetencion.h"
#include "util/Archivos.h"
#include "util/Formato.h"

#include <QDir>
#include <QFile>

Archivado::Archivado(Nucleo& f, const QString& retencionConf) : f_(f) {
    AnotaEvento(TextoInicioPrograma);
    connect(&f_.Avisos(), &AvisosNucleo::CambioPuerto, this, &Archivado::AlCambioPuerto);
    // A silent device is an event too: its line, as the log has it.
    connect(&f_.Avisos(), &AvisosNucleo::CambioDatos, this,
            [this](bool sinDatos, const QString& linea) {
                if (!sinDatos) return;
                const QByteArray b = linea.toUtf8();
                AnotaEvento(std::string_view(b.constData(), size_t(b.size())));
            });

    const LecturaRetencion r = LeeRetencion(QFile::encodeName(retencionConf).toStdString());
    for (const std::string& aviso : r.avisos) f_.Log->Agrega(QString::fromStdString(aviso));
    if (!r.regla.Activa()) return;
    retencion_ = std::make_unique<TareaRetencion>(r.regla, QDir::currentPath());
    connect(retencion_.get(), &TareaRetencion::Anota, this,
            [this](const QString& linea) { f_.Log->Agrega(Nucleo::ConHora(linea)); });
    retencion_->Inicia();
}

Archivado::~Archivado() { Termina(); }

void Archivado::Termina() {
    if (terminado_) return;
    terminado_ = true;
    retencion_.reset();
    AnotaEvento(TextoFinPrograma);
}

// The close by "Salir", and a lost device given up, say nothing in the log; the events file gets
// the close's usual line. The file's own stamp stands where the log's line has its own.
void Archivado::AlCambioPuerto(EstadoPuerto estado, const QString& linea) {
    const QString texto = !linea.isEmpty() || estado != EstadoPuerto::Cerrado
                              ? linea
                              : QStringLiteral(" Puerto %1 Cerrado ").arg(f_.Serial1.CommPort());
    const QByteArray b = texto.toUtf8();
    AnotaEvento(std::string_view(b.constData(), size_t(b.size())));
}

// Written like a record of the day's file (only a regular file, never through a link, never
// waiting), beside it. A failure stops nothing: the line waits for the next one.
void Archivado::AnotaEvento(std::string_view texto) {
    std::string registro = MarcaHora(HoraEntera());
    registro.append(texto);
    enEspera_.push_back({FechaEntera(), std::move(registro)});
    if (enEspera_.size() > EventosEnEsperaMaximos) enEspera_.pop_front();
    while (!enEspera_.empty()) {
        const Evento& e = enEspera_.front();
        try {
            AnotaEventoDia(e.fecha, e.registro);
        } catch (const ErrorES&) {
            return;
        }
        enEspera_.pop_front();
    }
}
