// The recorder's publishing to a broker, for the window and for --headless alike: the settings
// read, the publisher given what it needs from the window (the records it wrote, the port's
// state and name, the records still waiting for their file) and its lines taken into the log.
#pragma once

#include "app/Opciones.h"

#include <memory>

class PublicadorMqtt;
class TForm1;

// None when nothing is configured or --sin-mqtt says so (the program is as without MQTT), or
// when the settings are refused (the log says why).
std::unique_ptr<PublicadorMqtt> IniciaMqtt(TForm1& f, const OpcionesMqtt& o);
