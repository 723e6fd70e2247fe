#include "app/Archivado.h"
#include "app/Desatendido.h"
#include "app/Opciones.h"
#include "app/Senales.h"
#include "app/SerialModemUnidad.h"
#include "app/Traducciones.h"
#include "app/UnaPulsacion.h"
#include "datos/Csv.h"
#include "datos/LectorDatos.h"
#include "grafica/GraficaLinea.h"
#include "mqtt/GraficaMqtt.h"
#include "mqtt/VentanaMqtt.h"
#include "port/Dispositivo.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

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
} // namespace

int main(int argc, char** argv) {
    const Opciones opciones = LeeOpciones(argc, argv);
    FijaDispositivosLinea(opciones.puertos);
    const OpcionesGrafica& grafica = opciones.grafica;
    if (opciones.accion == Opciones::Accion::Csv)
        return EscribeCsv(ArchivosDelDia(grafica.archivos), stdout, stderr, FiltroPedido(grafica));
    const bool conGrafica = opciones.accion == Opciones::Accion::Grafica;
    if (opciones.accion != Opciones::Accion::Ventana && !conGrafica)
        return AtiendeOpciones(opciones);
    // Without a screen the window runs unseen on the offscreen platform: no X server needed.
    // So is a chart drawn to a file.
    if (opciones.desatendido || (conGrafica && !grafica.salida.isEmpty()))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A recorder waits on its descriptors and one timer: the plain event loop does that with
    // less work per wake-up than GLib's.
    if (opciones.desatendido) qputenv("QT_NO_GLIB", "1");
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
    TForm1 Form1(opciones.desatendido ? TForm1::Dialogo(&Desatendido::EscribeError)
                                      : TForm1::Dialogo());
    Archivado archivado(Form1, opciones.retencion);
    std::unique_ptr<Desatendido> recorder;
    if (opciones.desatendido)
        recorder = std::make_unique<Desatendido>(Form1, opciones.grabador);
    else
        Form1.show();
    // After the recorder took the port, so the state it publishes first is the port's own.
    const std::unique_ptr<PublicacionMqtt> publicacion = IniciaMqtt(Form1, opciones.mqtt);
    InstalaSenalesDeFin(&Form1, [&Form1] { Form1.TerminaPorSenal(); });
    const int salida = app.exec();
    archivado.Termina();
    return salida;
}
