// SPDX-License-Identifier: GPL-3.0-or-later
// "Iniciar CNC": loads ComandosCNC.Txt into the command table, reads OpcionesCNC.Txt, and arms
// the scheduler.
#include "app/Nucleo.h"
#include "util/Archivos.h"
#include "util/Formato.h"

namespace {
// After a full table: whether the file still holds a command. The list goes on unless the file
// ends or its next field ends the list; fields that merely begin with "FIN" are skipped, as the
// load skips them.
bool QuedanComandos() {
    while (!FinLectura()) {
        const std::string s = LeeCampoTexto();
        SaltaLinea();
        if (s == "FIN") return false;
        if (s.compare(0, 3, "FIN") != 0) return true;
    }
    return false;
}
} // namespace

void Nucleo::BotIniciarCNCClick() {
    trabajoElegido_.clear(); // the button loads what it always has, or archivo=
    if (CargaComandosCNC()) ArmaCNC(1, false);
}

bool Nucleo::CargaTrabajoCNC(const std::string& ruta) {
    trabajoElegido_ = ruta;
    if (!CargaComandosCNC()) return false;
    ArmaCNC(1, true);
    return true;
}

bool Nucleo::CargaComandosCNC() {
    // The job that ran stops here, before anything is read: a load that fails part-way (a read
    // error) must not leave the scheduler sending commands of the earlier job. A job steered
    // beyond the plain buttons says how it ended, as unchecking "Modo CNC" does; a plain one
    // restarts as it always has.
    if (IndiceCNC > 0) {
        if (trabajoCNC_.Guiado() || trabajoCNC_.Pausado())
            DetieneTrabajoCNC();
        else
            trabajoCNC_.Detiene();
        MuestraTrabajoCNC();
    }
    IndiceCNC = 0;
    TotalCNC = 0;
    return InstalaCargaCNC(LeeComandosCNC());
}

Nucleo::CargaCNC Nucleo::LeeComandosCNC() {
    CargaCNC carga;
    carga.respuestas.Lee(ArchivoOpcionesCNC, QString::fromLatin1(ArchivoOpcionesCNC));
    carga.ruta = trabajoElegido_.empty() ? carga.respuestas.Archivo() : trabajoElegido_;
    if (!carga.ruta.empty()) {
        // A job file of any length, read as it is sent: its lines are counted now, and each
        // is read when its turn comes.
        carga.archivo.Abre(carga.ruta);
        return carga;
    }
    if (AbreLectura(ArchivoComandos)) {
        // A Windows editor may start the file with a byte-order mark: UTF-8's is no part of
        // the first command; UTF-16's (its "Unicode") means every other byte is a NUL.
        carga.noEsTexto = LeeMarcaOrden() == MarcaOrden::Utf16;
        for (;;) {
            const std::string s = LeeCampoTexto();
            carga.unidoPorLF = carga.unidoPorLF || CampoUnidoPorLF;
            SaltaLinea();
            // Commands are kept whole: a command cut short would move the machine somewhere
            // the job never said.
            if (s.compare(0, 3, "FIN") != 0) carga.comandos.push_back(s);
            if (int(carga.comandos.size()) >= ComandosMaximos) {
                carga.tablaLlena = QuedanComandos();
                break;
            }
            if (FinLectura() || s == "FIN") break;
        }
        carga.noEsTexto = carga.noEsTexto || LecturaConNul;
        CierraLectura();
    }
    return carga;
}

// A field that ran on over a bare LF into the text of the next line holds two lines of the file
// as one command (a file saved with LF-only line ends; a FIN hidden that way lets the lines after
// it go out): sent, it would be a move the job never said. A file that is not text would reach
// the machine with its NUL bytes. Neither is armed. A bare LF that joins nothing (after a
// comment, or a stray one at a line end) changes nothing that is sent.
bool Nucleo::CargaCNC::Lista() const {
    if (!ruta.empty()) return archivo.Abierto() && archivo.Total() >= 1;
    return !comandos.empty() && !unidoPorLF && !noEsTexto;
}

std::string Nucleo::CargaCNC::Texto(int n) {
    if (!ruta.empty()) return archivo.Linea(n).value_or(std::string());
    return n >= 1 && n <= int(comandos.size()) ? comandos[size_t(n - 1)] : std::string();
}

bool Nucleo::InstalaCargaCNC(CargaCNC carga) {
    RegistraCargaCNC(carga);
    const bool lista = carga.Lista();
    enVueloCNC_.clear();
    bytesEnVueloCNC_ = 0;
    proximoCNC_.reset();
    terminaAlVaciarCNC_ = false;
    TotalCNC = 0;
    if (!carga.ruta.empty()) {
        archivoTrabajo_ = std::move(carga.archivo);
        TotalCNC = archivoTrabajo_.Total();
    } else {
        archivoTrabajo_.Cierra();
        for (std::string& c : carga.comandos)
            ComandosCNC[static_cast<size_t>(++TotalCNC)] = std::move(c);
    }
    respuestasCNC_ = std::move(carga.respuestas);
    ComandoDebido();
    MuestraTrabajoCNC();
    return lista;
}

void Nucleo::RegistraCargaCNC(const CargaCNC& carga) {
    if (!carga.ruta.empty()) {
        const QString nombre = QString::fromLocal8Bit(carga.ruta.c_str());
        Log->Agrega(QStringLiteral("Se Leyó archivo %1, %2 Comandos")
                        .arg(nombre)
                        .arg(carga.archivo.Total()));
        if (!carga.archivo.Abierto())
            Log->Agrega(QStringLiteral(" Archivo %1 no se puede leer").arg(nombre));
        for (const QString& aviso : carga.respuestas.Avisos()) Log->Agrega(aviso);
        return;
    }
    const QString archivo = QString::fromLatin1(ArchivoComandos);
    Log->Agrega(QStringLiteral("Se Leyó archivo %1, %2 Comandos")
                    .arg(archivo)
                    .arg(int(carga.comandos.size())));
    if (carga.tablaLlena)
        Log->Agrega(
            QStringLiteral(" Archivo %1 con más de %2 comandos: solo se cargaron los primeros %2")
                .arg(archivo)
                .arg(ComandosMaximos));
    if (carga.noEsTexto)
        Log->Agrega(
            QStringLiteral(" Archivo %1 no es texto (bytes NUL o marca UTF-16): no se envía")
                .arg(archivo));
    else if (carga.unidoPorLF)
        Log->Agrega(QStringLiteral(
                        " Archivo %1 con fin de línea LF sin CR: no se envía; conviértalo a CR LF")
                        .arg(archivo));
    for (const QString& aviso : carga.respuestas.Avisos()) Log->Agrega(aviso);
}
