// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Desatendido.h"
#include "app/Grabacion.h"
#include "app/Opciones.h"
#include "app/Senales.h"
#include "app/SerialModemUnidad.h"
#include "app/Silencio.h"
#include "app/Traducciones.h"
#include "app/UnaPulsacion.h"
#include "datos/Csv.h"
#include "datos/LectorDatos.h"
#include "dias/RegistroDia.h"
#include "grafica/GraficaLinea.h"
#include "mqtt/GraficaMqtt.h"
#include "mqtt/VentanaMqtt.h"
#include "port/Dispositivo.h"
#include "util/CarpetaExclusiva.h"
#include "util/TextoError.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
bool construyendo = true;
// Qt's platform messages of the start, held back: they are shown only when the start fails.
std::string retenidos;

// While the toolkit starts, a missing display is said in one clear line instead of the
// platform plugin's trace and an abort. The start can fail for other causes too (a platform
// plugin missing or broken), so Qt's own messages follow that line.
void MensajesDeArranque(QtMsgType tipo, const QMessageLogContext& ctx, const QString& msg) {
    const QByteArray texto = qFormatLogMessage(tipo, ctx, msg).toLocal8Bit();
    if (construyendo) {
        if (tipo == QtFatalMsg) {
            std::fprintf(stderr,
                         "serialkivo: no se pudo abrir la pantalla gráfica; ejecute el programa "
                         "dentro de una sesión de escritorio (DISPLAY=%s)\n%s%s\n",
                         std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "", retenidos.c_str(),
                         texto.constData());
            std::_Exit(2);
        }
        if (ctx.category && std::strncmp(ctx.category, "qt.qpa", 6) == 0) {
            retenidos.append(texto.constData()).append("\n");
            return;
        }
    }
    std::fprintf(stderr, "%s\n", texto.constData());
}

// --carpeta: the working folder of every file of the run, made when missing; "~/" is the
// user's home, so that a menu entry can name one.
bool EntraEnCarpeta(QString carpeta) {
    if (carpeta.startsWith(QLatin1String("~/"))) carpeta = QDir::homePath() + carpeta.mid(1);
    const QByteArray ruta = QFile::encodeName(carpeta);
    if (!QDir().mkpath(carpeta) || ::chdir(ruta.constData()) != 0) {
        const int codigo = errno;
        std::fprintf(stderr, "serialkivo: no se puede trabajar en la carpeta %s: %s\n",
                     ruta.constData(),
                     TextoError(codigo == 0 || codigo == EEXIST ? ENOTDIR : codigo).c_str());
        return false;
    }
    return true;
}

// How long the device may stay silent before the log says so: before the port opens.
void FijaSilencio(Nucleo& recorder) {
    std::vector<std::string> avisosSilencio;
    recorder.SilencioMs = LeeSilencioDatos(avisosSilencio);
    for (const std::string& aviso : avisosSilencio)
        std::fprintf(stderr, "serialkivo: %s\n", aviso.c_str());
}

// The recorder without a screen: no widget, no platform plugin, no font. It waits on its
// descriptors and one timer: the plain event loop does that with less work per wake-up than
// GLib's.
int Graba(int argc, char** argv, const Opciones& opciones) {
    qputenv("QT_NO_GLIB", "1");
    construyendo = false; // no display to fail: Qt's messages go out as they come
    qInstallMessageHandler(MensajesDeArranque);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("serialkivo"));
    InstalaTraduccionesQt();
    Desatendido grabador(opciones.grabador);
    FijaSilencio(grabador);
    Grabacion grabacion(grabador, opciones.retencion, opciones.mqtt);
    grabacion.IniciaArchivo();
    grabador.Inicia();
    grabacion.IniciaPublicacion();
    InstalaSenalesDeFin(&grabador.Avisos(), [&grabador] { grabador.TerminaPorSenal(); });
    const int salida = app.exec();
    grabacion.Termina();
    return salida;
}
} // namespace

int main(int argc, char** argv) {
    const Opciones opciones = LeeOpciones(argc, argv);
    // Only what works in the folder goes there: --help or --list-ports makes no folder.
    using Accion = Opciones::Accion;
    const bool enCarpeta = opciones.accion == Accion::Ventana ||
                           opciones.accion == Accion::Grafica || opciones.accion == Accion::Csv;
    if (enCarpeta && !opciones.carpeta.isEmpty() && !EntraEnCarpeta(opciones.carpeta))
        return SalidaRechazo;
    FijaDispositivosLinea(opciones.puertos);
    // How the device writes its numbers, for whatever reads the day's records in this run.
    if (enCarpeta)
        for (const std::string& aviso : CargaAjustesDatos())
            std::fprintf(stderr, "serialkivo: %s\n", aviso.c_str());
    const OpcionesGrafica& grafica = opciones.grafica;
    if (opciones.accion == Opciones::Accion::Csv)
        return EscribeCsv(ArchivosDelDia(grafica.archivos), stdout, stderr, FiltroPedido(grafica));
    const bool conGrafica = opciones.accion == Opciones::Accion::Grafica;
    if (opciones.accion != Opciones::Accion::Ventana && !conGrafica)
        return AtiendeOpciones(opciones);
    // One recorder per working folder: a second one without a screen says so and ends.
    if (opciones.desatendido && !conGrafica) {
        if (const std::string ocupada = TomaCarpetaTrabajo(); !ocupada.empty()) {
            std::fprintf(stderr, "%s\n", ocupada.c_str());
            return 1;
        }
    }
    if (opciones.desatendido && !conGrafica) return Graba(argc, argv, opciones);
    // A chart drawn to a file needs no X server: the offscreen platform.
    if (conGrafica && !grafica.salida.isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
#if defined(Q_OS_LINUX)
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "serialkivo: no hay pantalla gráfica (DISPLAY no está definida); "
                             "ejecute el programa dentro de una sesión de escritorio\n");
        return 2;
    }
#endif
    qInstallMessageHandler(MensajesDeArranque);
    QApplication app(argc, argv);
    construyendo = false;
    QApplication::setApplicationName(QStringLiteral("serialkivo"));
    InstalaTraduccionesQt();
    InstalaUnaPulsacion(); // the chart's windows too, when it runs without the main window
    if (conGrafica && !grafica.mqtt.isEmpty()) {
        // The fields are each recorder's own (T of every one): the origin keeps them.
        FiltroDatos rango = FiltroPedido(grafica);
        rango.campos.clear();
        return AtiendeGraficaMqtt(grafica.mqtt, opciones.mqtt.conf, rango, grafica.filtro.campos);
    }
    if (conGrafica)
        return AtiendeGrafica(grafica.archivos, grafica.salida,
                              grafica.tamano.isValid() ? grafica.tamano : TamanoGrafica,
                              FiltroPedido(grafica));
    TForm1 Form1;
    FijaSilencio(Form1);
    Grabacion grabacion(Form1, opciones.retencion, opciones.mqtt);
    grabacion.IniciaArchivo();
    Form1.show();
    grabacion.IniciaPublicacion();
    InstalaSenalesDeFin(&Form1, [&Form1] { Form1.TerminaPorSenal(); });
    const int salida = app.exec();
    grabacion.Termina();
    return salida;
}
