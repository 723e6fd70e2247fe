// The platform's side of the serial component: how a port name maps to a device and what the
// driver can tell about its output queue. Everything ioctl- and path-specific lives here.
#pragma once

#include <QString>
#include <QtGlobal>

// "COM1".."COM20" (any positive number) to the device path to open; empty for any other name.
// On Linux and macOS the name resolves through $KIVO_PORT_DIR/COMn when that variable is set
// (a link to the device, resolved to the device's real path so that two names for one device
// share one lock), otherwise to /dev/ttyS<n-1>.
QString RutaDispositivo(const QString& commPort);

// Bytes still waiting in the driver's output queue of an open device; 0 where the driver
// cannot tell (a pseudo-terminal always reads 0).
qint64 ColaSalida(qintptr handle);
