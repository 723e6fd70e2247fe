// "Iniciar CNC": loads ComandosCNC.Txt into the command table, reads OpcionesCNC.Txt, and arms
// the scheduler.
#include "app/Memo.h"
#include "app/SerialModemUnidad.h"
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

void TForm1::BotIniciarCNCClick() {
    trabajoElegido_.clear(); // the button loads what it always has, or archivo=
    if (CargaComandosCNC()) ArmaCNC(1, false);
}

bool TForm1::CargaTrabajoCNC(const std::string& ruta) {
    trabajoElegido_ = ruta;
    if (!CargaComandosCNC()) return false;
    ArmaCNC(1, true);
    return true;
}

bool TForm1::CargaComandosCNC() {
    // The job that ran stops here, before anything is read: a load that fails part-way (a read
    // error) must not leave the scheduler sending commands of the earlier job.
    if (IndiceCNC > 0) {
        trabajoCNC_.Detiene();
        MuestraTrabajoCNC();
    }
    IndiceCNC = 0;
    TotalCNC = 0;
    enVueloCNC_.clear();
    bytesEnVueloCNC_ = 0;
    proximoCNC_.reset();
    terminaAlVaciarCNC_ = false;
    archivoTrabajo_.Cierra();
    respuestasCNC_.Lee(ArchivoOpcionesCNC, QString::fromLatin1(ArchivoOpcionesCNC));
    if (const std::string ruta =
            trabajoElegido_.empty() ? respuestasCNC_.Archivo() : trabajoElegido_;
        !ruta.empty()) {
        // A job file of any length, read as it is sent: its lines are counted now, and each
        // is read when its turn comes.
        const QString nombre = QString::fromLocal8Bit(ruta.c_str());
        const bool abierto = archivoTrabajo_.Abre(ruta);
        TotalCNC = archivoTrabajo_.Total();
        ComandoDebido();
        Memo1->Agrega(QStringLiteral("Se Leyó archivo %1, %2 Comandos").arg(nombre).arg(TotalCNC));
        if (!abierto) Memo1->Agrega(QStringLiteral(" Archivo %1 no se puede leer").arg(nombre));
        for (const QString& aviso : respuestasCNC_.Avisos()) Memo1->Agrega(aviso);
        MuestraTrabajoCNC();
        return abierto && TotalCNC >= 1;
    }
    bool unidoPorLF = false;
    bool noEsTexto = false;
    bool tablaLlena = false;
    if (AbreLectura(ArchivoComandos)) {
        // A Windows editor may start the file with a byte-order mark: UTF-8's is no part of
        // the first command; UTF-16's (its "Unicode") means every other byte is a NUL.
        noEsTexto = LeeMarcaOrden() == MarcaOrden::Utf16;
        for (;;) {
            const std::string s = LeeCampoTexto();
            unidoPorLF = unidoPorLF || CampoUnidoPorLF;
            SaltaLinea();
            // Commands are kept whole: a command cut short would move the machine somewhere
            // the job never said.
            if (s.compare(0, 3, "FIN") != 0) ComandosCNC[static_cast<size_t>(++TotalCNC)] = s;
            if (TotalCNC >= ComandosMaximos) {
                tablaLlena = QuedanComandos();
                break;
            }
            if (FinLectura() || s == "FIN") break;
        }
        noEsTexto = noEsTexto || LecturaConNul;
        CierraLectura();
    }
    // A field that ran on over a bare LF into the text of the next line holds two lines of the
    // file as one command (a file saved with LF-only line ends; a FIN hidden that way lets the
    // lines after it go out): sent, it would be a move the job never said. A file that is not
    // text would reach the machine with its NUL bytes. Neither is armed. A bare LF that joins
    // nothing (after a comment, or a stray one at a line end) changes nothing that is sent.
    const bool listo = TotalCNC >= 1 && !unidoPorLF && !noEsTexto;
    ComandoDebido();
    const QString archivo = QString::fromLatin1(ArchivoComandos);
    Memo1->Agrega(QStringLiteral("Se Leyó archivo %1, %2 Comandos").arg(archivo).arg(TotalCNC));
    if (tablaLlena)
        Memo1->Agrega(
            QStringLiteral(" Archivo %1 con más de %2 comandos: solo se cargaron los primeros %2")
                .arg(archivo)
                .arg(ComandosMaximos));
    if (noEsTexto)
        Memo1->Agrega(
            QStringLiteral(" Archivo %1 no es texto (bytes NUL o marca UTF-16): no se envía")
                .arg(archivo));
    else if (unidoPorLF)
        Memo1->Agrega(
            QStringLiteral(
                " Archivo %1 con fin de línea LF sin CR: no se envía; conviértalo a CR LF")
                .arg(archivo));
    for (const QString& aviso : respuestasCNC_.Avisos()) Memo1->Agrega(aviso);
    MuestraTrabajoCNC();
    return listo;
}
