#include "port/Dispositivo.h"

#include <QFileInfo>
#include <QRegularExpression>

#ifdef Q_OS_UNIX
#include <sys/ioctl.h>
#include <termios.h>
#endif

QString RutaDispositivo(const QString& commPort) {
    static const QRegularExpression patron(QStringLiteral("^COM([1-9][0-9]{0,8})$"));
    const auto m = patron.match(commPort);
    if (!m.hasMatch()) return {};
#ifdef Q_OS_WIN
    return commPort;
#else
    const QByteArray dir = qgetenv("KIVO_PORT_DIR");
    if (!dir.isEmpty()) {
        const QFileInfo enlace(QString::fromLocal8Bit(dir) + QLatin1Char('/') + commPort);
        const QString real = enlace.canonicalFilePath();
        return real.isEmpty() ? enlace.absoluteFilePath() : real;
    }
    return QStringLiteral("/dev/ttyS") + QString::number(m.captured(1).toLongLong() - 1);
#endif
}

qint64 ColaSalida(qintptr handle) {
#if defined(Q_OS_UNIX) && defined(TIOCOUTQ)
    int n = 0;
    if (handle >= 0 && ::ioctl(static_cast<int>(handle), TIOCOUTQ, &n) == 0 && n > 0) return n;
#else
    Q_UNUSED(handle);
#endif
    return 0;
}
