// SPDX-License-Identifier: GPL-3.0-or-later
// kivosim: a serial device on a pseudo-terminal, for trying serialkivo without hardware.
//
// It opens a pseudo-terminal pair, links the far side as COMn in the folder serialkivo maps
// its port names through (KIVO_PORT_DIR), and plays one of three devices:
//   cnc     collects characters up to "Z" or CR, "executes" the command for a while, then
//           answers a line holding "K" ("OK" CR LF by default), or whatever --reply says; with
//           --alarm-after N it answers command N with an alarm line instead, as a machine that
//           ran into a limit does;
//   logger  sends measurement lines at a fixed period;
//   echo    sends back whatever it receives;
//   grbl    a GRBL-class controller: lines end at LF or CR, each is answered "ok" or "error:N"
//           once executed, its bytes held in a 127-byte receive buffer until then (a byte
//           beyond it is lost, as on the real controller, and reported); "?" is answered with a
//           status report at once, "!" holds the motion, "~" resumes it, Ctrl-X resets; with
//           --alarm-after N command N raises "ALARM:1" and later commands get "error:9" until
//           "$X" or a reset.
// Everything received is printed with a time stamp, as it arrives, so the paced characters of
// the program can be watched; --log records the received bytes exactly.
//
// The simulator keeps the far side open itself, so the program may close and reopen the port
// any number of times without the pseudo-terminal going away under it.
#include "tools/Pty.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace {

struct Opciones {
    std::string modo = "cnc";
    std::string puerto = "COM1";
    std::string carpeta;
    std::string log;
    std::string respuesta = "OK";
    std::string finLinea = "\r\n";
    long execMs = 500;
    long periodoMs = 1000;
    long alarmaTras = 0; // --alarm-after: the command answered with the alarm line; 0 none
    long buffer = 127;   // --buffer: the grbl mode's receive buffer
};

// What a machine in trouble answers: it holds a "K" that is no acknowledgement.
constexpr const char* LineaAlarma = "ALARM:1 HARD LIMIT, LOCKED";

void Uso(FILE* f) {
    std::fprintf(f,
                 "usage: kivosim [--mode cnc|grbl|logger|echo] [--port COMn] [--dir FOLDER]\n"
                 "               [--exec-ms N] [--reply TEXT] [--alarm-after N] [--period-ms N]\n"
                 "               [--buffer N] [--eol crlf|cr|lf] [--log FILE]\n"
                 "  --mode cnc      answer each command (up to \"Z\" or CR) after --exec-ms\n"
                 "                  (default 500) with --reply and the line end\n"
                 "  --reply TEXT    with --mode cnc: the answer to every command instead of the\n"
                 "                  acknowledgement OK\n"
                 "  --alarm-after N with --mode cnc: answer command N (from 1) with the alarm\n"
                 "                  line \"%s\" instead\n"
                 "  --mode grbl     a GRBL-class controller: each line (up to LF or CR) is\n"
                 "                  executed for --exec-ms and answered ok, or error:22 for a\n"
                 "                  feed of F0, error:20 for an unknown word, error:14 for a\n"
                 "                  line over 80 characters; a --buffer byte receive buffer\n"
                 "                  (default 127) whose overflow is lost; ? status report,\n"
                 "                  ! feed hold, ~ cycle start, Ctrl-X reset; --alarm-after N\n"
                 "                  answers command N with ALARM:1 and locks out (error:9)\n"
                 "                  until $X\n"
                 "  --mode logger   send a measurement line every --period-ms (default 1000)\n"
                 "  --mode echo     send back what arrives\n"
                 "  --port COMn     name of the link (default COM1)\n"
                 "  --dir FOLDER    folder of the port links (default $KIVO_PORT_DIR)\n"
                 "  --eol           line end of what the device sends (default crlf)\n"
                 "  --log FILE      write every received byte, unchanged, to FILE\n"
                 "Stops on Ctrl-C or SIGTERM and removes its link.\n",
                 LineaAlarma);
}

[[noreturn]] void Falla(const char* que, const std::string& detalle = {}) {
    if (detalle.empty())
        std::fprintf(stderr, "kivosim: %s: %s\n", que, std::strerror(errno));
    else
        std::fprintf(stderr, "kivosim: %s: %s\n", que, detalle.c_str());
    std::exit(1);
}

long Numero(const char* opcion, const char* texto, long minimo) {
    char* fin = nullptr;
    errno = 0;
    const long v = std::strtol(texto, &fin, 10);
    if (errno != 0 || fin == texto || *fin != '\0' || v < minimo)
        Falla(opcion,
              std::string("not a number of at least ") + std::to_string(minimo) + ": " + texto);
    return v;
}

Opciones LeeOpciones(int argc, char** argv) {
    Opciones o;
    if (const char* d = std::getenv("KIVO_PORT_DIR")) o.carpeta = d;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            Uso(stdout);
            std::exit(0);
        }
        if (i + 1 >= argc) {
            Uso(stderr);
            Falla(a.c_str(), "unknown option or missing value");
        }
        const char* v = argv[++i];
        if (a == "--mode")
            o.modo = v;
        else if (a == "--port")
            o.puerto = v;
        else if (a == "--dir")
            o.carpeta = v;
        else if (a == "--log")
            o.log = v;
        else if (a == "--reply")
            o.respuesta = v;
        else if (a == "--alarm-after")
            o.alarmaTras = Numero("--alarm-after", v, 1);
        else if (a == "--buffer")
            o.buffer = Numero("--buffer", v, 1);
        else if (a == "--exec-ms")
            o.execMs = Numero("--exec-ms", v, 0);
        else if (a == "--period-ms")
            o.periodoMs = Numero("--period-ms", v, 10);
        else if (a == "--eol") {
            const std::string e = v;
            if (e == "crlf")
                o.finLinea = "\r\n";
            else if (e == "cr")
                o.finLinea = "\r";
            else if (e == "lf")
                o.finLinea = "\n";
            else
                Falla("--eol", "expected crlf, cr or lf");
        } else {
            Uso(stderr);
            Falla(a.c_str(), "unknown option");
        }
    }
    if (o.modo != "cnc" && o.modo != "grbl" && o.modo != "logger" && o.modo != "echo")
        Falla("--mode", "expected cnc, grbl, logger or echo");
    if (o.puerto.size() < 4 || o.puerto.compare(0, 3, "COM") != 0 ||
        o.puerto.find_first_not_of("0123456789", 3) != std::string::npos)
        Falla("--port", "expected COM followed by a number, as COM1");
    if (o.carpeta.empty()) Falla("--dir", "no folder given and KIVO_PORT_DIR is not set");
    return o;
}

// --- Time ---

long long AhoraMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

std::string Sello() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    tm h{};
    localtime_r(&t.tv_sec, &h);
    char b[32];
    std::snprintf(b, sizeof b, "%02d:%02d:%02d.%03ld", h.tm_hour, h.tm_min, h.tm_sec,
                  t.tv_nsec / 1000000);
    return b;
}

// Bytes as an operator can read them: printable ASCII as is, the rest (and the double quote,
// which encloses them when printed) as <CR>, <LF>, <TAB> or the hexadecimal code, as <1B>.
std::string Legible(const char* p, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (c == '\r')
            s += "<CR>";
        else if (c == '\n')
            s += "<LF>";
        else if (c == '\t')
            s += "<TAB>";
        else if (c >= 32 && c < 127 && c != '"')
            s += static_cast<char>(c);
        else {
            char b[8];
            std::snprintf(b, sizeof b, "<%02X>", c);
            s += b;
        }
    }
    return s;
}

void Informa(const char* flecha, const char* p, size_t n, const char* nota = "") {
    std::printf("%s %s \"%s\"%s\n", Sello().c_str(), flecha, Legible(p, n).c_str(), nota);
}

// --- Signals: a pipe the handler writes to, so the poll loop wakes at once ---

int tuboSenal[2] = {-1, -1};
volatile sig_atomic_t terminar = 0;

void AlSenal(int) {
    const int guardado = errno;
    terminar = 1;
    const char c = 0;
    [[maybe_unused]] const ssize_t n = ::write(tuboSenal[1], &c, 1);
    errno = guardado;
}

void InstalaSenales() {
    if (::pipe(tuboSenal) != 0) Falla("pipe");
    for (int fd : tuboSenal) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    struct sigaction sa {};
    sa.sa_handler = AlSenal;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

// --- The pseudo-terminal and its link ---

// The far side stays open in our own descriptor for the whole run.
using Terminal = ParPty;

Terminal AbreTerminal() {
    Terminal t;
    try {
        t = AbrePty(true);
    } catch (const std::system_error& e) {
        Falla("pseudo-terminal", e.what());
    }
    // 9600 baud, as a device's line reads until the program sets its own.
    termios tio{};
    if (::tcgetattr(t.esclavo, &tio) != 0) Falla("tcgetattr");
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    if (::tcsetattr(t.esclavo, TCSANOW, &tio) != 0) Falla("tcsetattr");
    return t;
}

std::string Enlace(const Opciones& o) { return o.carpeta + "/" + o.puerto; }

void CreaEnlace(const Opciones& o, const Terminal& t) {
    if (::mkdir(o.carpeta.c_str(), 0755) != 0 && errno != EEXIST) Falla(o.carpeta.c_str());
    // Made under another name and renamed over the final one, so an old link left by a killed
    // run is replaced and the program never sees the name missing or half made.
    const std::string temporal =
        o.carpeta + "/." + o.puerto + ".kivosim." + std::to_string(::getpid());
    ::unlink(temporal.c_str());
    if (::symlink(t.ruta.c_str(), temporal.c_str()) != 0) Falla(temporal.c_str());
    if (::rename(temporal.c_str(), Enlace(o).c_str()) != 0) {
        ::unlink(temporal.c_str());
        Falla(Enlace(o).c_str());
    }
}

// The link is removed only while it is still ours: another simulator may have taken the name.
void QuitaEnlace(const Opciones& o, const Terminal& t) {
    char destino[4096];
    const ssize_t n = ::readlink(Enlace(o).c_str(), destino, sizeof destino - 1);
    if (n < 0) return;
    destino[n] = '\0';
    if (t.ruta == destino) ::unlink(Enlace(o).c_str());
}

// --- Writing to the device line ---

// Writes all of it, waiting a bounded time for room. The program may have the port closed,
// and then nobody empties the line: what does not fit is dropped, as a real line drops it.
void Envia(const Terminal& t, const std::string& s, const char* nota = "") {
    size_t hecho = 0;
    const long long limite = AhoraMs() + 1000;
    while (hecho < s.size() && !terminar) {
        const ssize_t n = ::write(t.maestro, s.data() + hecho, s.size() - hecho);
        if (n > 0) {
            hecho += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) Falla("write");
        const long long falta = limite - AhoraMs();
        if (falta <= 0) break;
        pollfd p{t.maestro, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(falta));
    }
    if (terminar) return;
    Informa("->", s.data(), hecho, nota);
    if (hecho < s.size())
        std::printf("%s    (line full: %zu bytes dropped)\n", Sello().c_str(), s.size() - hecho);
}

// Bytes of the device line that nobody has read yet.
int SinLeer(const Terminal& t) {
    int n = 0;
    return ::ioctl(t.esclavo, FIONREAD, &n) == 0 ? n : 0;
}

// --- The devices ---

class Dispositivo {
  public:
    Dispositivo(const Opciones& o, const Terminal& t) : o_(o), t_(t) {
        proximaLinea_ = AhoraMs() + o_.periodoMs;
    }

    void Recibe(const char* p, size_t n) {
        if (o_.modo == "echo") {
            Envia(t_, std::string(p, n));
            return;
        }
        if (o_.modo == "grbl") {
            for (size_t i = 0; i < n; ++i) RecibeGrbl(p[i]);
            if (finEjecucion_ < 0) EmpiezaGrbl();
            return;
        }
        if (o_.modo != "cnc") return;
        for (size_t i = 0; i < n; ++i) {
            comando_ += p[i];
            if (p[i] == 'Z' || p[i] == '\r') {
                pendientes_.push_back(comando_);
                comando_.clear();
            }
        }
        if (finEjecucion_ < 0) EmpiezaSiguiente();
    }

    // Milliseconds until the next thing the device does by itself; -1 when nothing is due.
    int Espera() const {
        long long cuando = -1;
        if (finEjecucion_ >= 0) cuando = finEjecucion_;
        if (o_.modo == "logger") cuando = proximaLinea_;
        if (cuando < 0) return -1;
        const long long falta = cuando - AhoraMs();
        return falta < 0 ? 0 : static_cast<int>(falta > 60000 ? 60000 : falta);
    }

    void Avanza() {
        const long long ahora = AhoraMs();
        if (o_.modo == "grbl") {
            if (finEjecucion_ >= 0 && ahora >= finEjecucion_) TerminaGrbl();
            return;
        }
        if (finEjecucion_ >= 0 && ahora >= finEjecucion_) {
            finEjecucion_ = -1;
            if (ejecutados_ == o_.alarmaTras)
                Envia(t_, LineaAlarma + o_.finLinea, "   (alarm)");
            else
                Envia(t_, o_.respuesta + o_.finLinea, "   (done)");
            EmpiezaSiguiente();
        }
        if (o_.modo == "logger" && ahora >= proximaLinea_) {
            proximaLinea_ += o_.periodoMs;
            if (proximaLinea_ <= ahora) proximaLinea_ = ahora + o_.periodoMs;
            // A line still unread when the next is due means nobody is listening (the port is
            // closed): it is thrown away, so a program that opens the port later does not get
            // a backlog a real instrument would never have kept.
            if (const int viejo = SinLeer(t_); viejo > 0) {
                ::tcflush(t_.esclavo, TCIFLUSH);
                std::printf("%s    (not read by anyone: %d bytes thrown away)\n", Sello().c_str(),
                            viejo);
            }
            Envia(t_, Medicion() + o_.finLinea);
        }
    }

  private:
    void EmpiezaSiguiente() {
        if (pendientes_.empty()) return;
        const std::string c = pendientes_.front();
        pendientes_.pop_front();
        ++ejecutados_;
        std::printf("%s    executing %s for %ld ms\n", Sello().c_str(),
                    Legible(c.data(), c.size()).c_str(), o_.execMs);
        finEjecucion_ = AhoraMs() + o_.execMs;
    }

    // --- The grbl mode ---

    struct LineaGrbl {
        std::string texto;
        long bytes = 0; // what it holds of the receive buffer, its line end included
    };

    void RecibeGrbl(char c) {
        const auto u = static_cast<unsigned char>(c);
        // The real-time commands never enter the buffer: they act at once.
        if (c == '?') {
            Envia(t_, InformeGrbl() + o_.finLinea, "   (status)");
            return;
        }
        if (c == '!') {
            if (estado_ == "Run" || estado_ == "Idle") {
                if (finEjecucion_ >= 0) restante_ = finEjecucion_ - AhoraMs();
                finEjecucion_ = -1;
                estado_ = "Hold:0";
                std::printf("%s    feed hold\n", Sello().c_str());
            }
            return;
        }
        if (c == '~') {
            if (estado_.starts_with("Hold")) {
                estado_ = "Idle";
                std::printf("%s    cycle start\n", Sello().c_str());
                if (restante_ >= 0) {
                    finEjecucion_ = AhoraMs() + restante_;
                    restante_ = -1;
                    estado_ = "Run";
                } else {
                    EmpiezaGrbl();
                }
            }
            return;
        }
        if (u == 0x18) {
            lineas_.clear();
            actual_.clear();
            ocupado_ = 0;
            finEjecucion_ = -1;
            restante_ = -1;
            ejecutando_ = false;
            if (!estado_.starts_with("Alarm")) estado_ = "Idle";
            std::printf("%s    soft reset\n", Sello().c_str());
            Envia(t_, o_.finLinea + "Grbl 1.1h ['$' for help]" + o_.finLinea, "   (reset)");
            return;
        }
        if (ocupado_ >= o_.buffer) {
            ++perdidos_;
            std::printf("%s    (receive buffer full: byte %s lost, %ld lost so far)\n",
                        Sello().c_str(), Legible(&c, 1).c_str(), perdidos_);
            return;
        }
        if (c == '\n' && actual_.empty() && trasCR_) {
            // The LF of a CR LF: one line end, in the buffer with its line while that waits
            // (once the line is answered, the LF is read at once).
            trasCR_ = false;
            if (!lineas_.empty()) {
                lineas_.back().bytes += 1;
                ocupado_ += 1;
            }
            return;
        }
        ++ocupado_;
        ++actualBytes_;
        if (c == '\n' || c == '\r') {
            trasCR_ = c == '\r';
            lineas_.push_back({actual_, actualBytes_});
            actual_.clear();
            actualBytes_ = 0;
            return;
        }
        trasCR_ = false;
        actual_ += c;
    }

    // The next complete line starts executing, unless one is, or the motion is held.
    void EmpiezaGrbl() {
        if (ejecutando_ || lineas_.empty() || estado_.starts_with("Hold")) return;
        ejecutando_ = true;
        const std::string limpio = SinComentarios(lineas_.front().texto);
        // A line of nothing (or only a comment) takes no time: it is answered at once.
        const long ms = limpio.empty() ? 0 : o_.execMs;
        if (!limpio.empty()) {
            ++ejecutados_;
            if (!estado_.starts_with("Alarm")) estado_ = "Run";
            std::printf("%s    executing %s for %ld ms\n", Sello().c_str(),
                        Legible(limpio.data(), limpio.size()).c_str(), ms);
        }
        finEjecucion_ = AhoraMs() + ms;
    }

    void TerminaGrbl() {
        finEjecucion_ = -1;
        ejecutando_ = false;
        const LineaGrbl l = lineas_.front();
        lineas_.pop_front();
        const std::string limpio = SinComentarios(l.texto);
        std::string respuesta = "ok";
        if (limpio == "$X") {
            if (estado_.starts_with("Alarm")) estado_ = "Idle";
        } else if (!limpio.empty() && estado_.starts_with("Alarm")) {
            respuesta = "error:9";
        } else if (!limpio.empty() && ejecutados_ == o_.alarmaTras) {
            respuesta = "ALARM:1";
            estado_ = "Alarm";
        } else if (!limpio.empty()) {
            respuesta = Ejecuta(limpio);
        }
        // Its bytes leave the buffer as it is answered: a sender counting characters frees
        // them at the same moment.
        ocupado_ -= l.bytes;
        if (lineas_.empty() && estado_ == "Run") estado_ = "Idle";
        Envia(t_, respuesta + o_.finLinea, respuesta == "ok" ? "   (done)" : "   (refused)");
        EmpiezaGrbl();
    }

    static std::string SinComentarios(const std::string& linea) {
        std::string s;
        bool parentesis = false;
        for (const char c : linea) {
            if (parentesis) {
                parentesis = c != ')';
                continue;
            }
            if (c == '(') {
                parentesis = true;
                continue;
            }
            if (c == ';') break;
            if (c == ' ' || c == '\t') continue;
            s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return s;
    }

    // The words of a line: the position and feed it leaves; "ok" or why it is refused.
    std::string Ejecuta(const std::string& linea) {
        if (linea.size() > 80) return "error:14";
        if (linea[0] == '$') return "ok";
        double nueva[3] = {pos_[0], pos_[1], pos_[2]};
        double avance = avance_;
        bool relativo = relativo_;
        for (size_t i = 0; i < linea.size();) {
            const char letra = linea[i];
            if (std::strchr("GMXYZFSTNIJKPRL", letra) == nullptr) return "error:20";
            char* fin = nullptr;
            const double v = std::strtod(linea.c_str() + i + 1, &fin);
            if (fin == linea.c_str() + i + 1) return "error:2";
            i = static_cast<size_t>(fin - linea.c_str());
            if (letra == 'G' && v == 90) relativo = false;
            if (letra == 'G' && v == 91) relativo = true;
            if (letra == 'F') {
                if (v <= 0) return "error:22";
                avance = v;
            }
            if (letra >= 'X' && letra <= 'Z') {
                const int eje = letra - 'X';
                nueva[eje] = relativo ? nueva[eje] + v : v;
            }
        }
        relativo_ = relativo;
        avance_ = avance;
        for (int e = 0; e < 3; ++e) pos_[e] = nueva[e];
        return "ok";
    }

    std::string InformeGrbl() const {
        char b[160];
        std::snprintf(b, sizeof b, "<%s|MPos:%.3f,%.3f,%.3f|Bf:15,%ld|FS:%.0f,0>", estado_.c_str(),
                      pos_[0], pos_[1], pos_[2], o_.buffer - ocupado_, avance_);
        return b;
    }

    // A made-up instrument: temperature and humidity that drift slowly up and down (slow waves
    // with a little jitter, so a chart of them has something to show), a pressure line, and now
    // and then a short status word. Some lines start with "DAT", one kind holds a tab.
    std::string Medicion() {
        const long i = ++numero_;
        const double t = static_cast<double>(i);
        const double temp = 21.5 + 2.5 * std::sin(t / 40.0) + 0.1 * static_cast<double>(i % 3);
        const double hum = 45.0 + 8.0 * std::cos(t / 65.0) + 0.2 * static_cast<double>(i % 2);
        char b[96];
        switch (i % 5) {
        case 1:
        case 3:
            std::snprintf(b, sizeof b, "DAT T=%.1f H=%.1f", temp, hum);
            break;
        case 2:
            std::snprintf(b, sizeof b, "T=%.1f\tH=%.1f", temp, hum);
            break;
        case 4:
            std::snprintf(b, sizeof b, "P=%.1f hPa", 1013.0 + 4.0 * std::sin(t / 90.0));
            break;
        default:
            std::snprintf(b, sizeof b, "OK");
        }
        return b;
    }

    const Opciones& o_;
    const Terminal& t_;
    std::string comando_;
    std::deque<std::string> pendientes_;
    long long finEjecucion_ = -1;
    long ejecutados_ = 0; // commands begun, the one executing included
    long long proximaLinea_ = 0;
    long numero_ = 0;
    // The grbl mode's state.
    std::deque<LineaGrbl> lineas_; // complete lines in the buffer, the executing one first
    std::string actual_;           // the line still arriving
    long actualBytes_ = 0;
    long ocupado_ = 0; // bytes in the receive buffer
    long perdidos_ = 0;
    bool trasCR_ = false;
    bool ejecutando_ = false;
    long long restante_ = -1; // of a held execution
    std::string estado_ = "Idle";
    double pos_[3] = {0, 0, 0};
    double avance_ = 0;
    bool relativo_ = false;
};

} // namespace

int main(int argc, char** argv) {
    const Opciones o = LeeOpciones(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    InstalaSenales();

    int log = -1;
    if (!o.log.empty()) {
        log = ::open(o.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (log < 0) Falla(o.log.c_str());
    }
    const Terminal t = AbreTerminal();
    CreaEnlace(o, t);
    std::printf("kivosim: %s -> %s, mode %s", Enlace(o).c_str(), t.ruta.c_str(), o.modo.c_str());
    if (o.modo == "cnc")
        std::printf(
            ", %ld ms per command, answers %s", o.execMs,
            Legible((o.respuesta + o.finLinea).data(), o.respuesta.size() + o.finLinea.size())
                .c_str());
    if (o.modo == "grbl") std::printf(", %ld ms per line, a %ld-byte buffer", o.execMs, o.buffer);
    if ((o.modo == "cnc" || o.modo == "grbl") && o.alarmaTras > 0)
        std::printf(", command %ld with \"%s\"", o.alarmaTras, LineaAlarma);
    if (o.modo == "logger") std::printf(", a line every %ld ms", o.periodoMs);
    std::printf("\n");

    Dispositivo d(o, t);
    int salida = 0;
    char buf[4096];
    while (!terminar) {
        pollfd p[2] = {{t.maestro, POLLIN, 0}, {tuboSenal[0], POLLIN, 0}};
        const int r = ::poll(p, 2, d.Espera());
        if (r < 0 && errno != EINTR) Falla("poll");
        if (r > 0 && (p[0].revents & POLLIN)) {
            const ssize_t n = ::read(t.maestro, buf, sizeof buf);
            if (n > 0) {
                if (log >= 0) {
                    for (ssize_t hecho = 0; hecho < n;) {
                        const ssize_t w = ::write(log, buf + hecho, static_cast<size_t>(n - hecho));
                        if (w < 0 && errno == EINTR) continue;
                        if (w <= 0) Falla(o.log.c_str());
                        hecho += w;
                    }
                }
                Informa("<-", buf, static_cast<size_t>(n));
                d.Recibe(buf, static_cast<size_t>(n));
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                std::fprintf(stderr, "kivosim: read: %s\n", std::strerror(errno));
                salida = 1;
                break;
            }
        } else if (r > 0 && (p[0].revents & (POLLERR | POLLHUP | POLLNVAL))) {
            std::fprintf(stderr, "kivosim: the pseudo-terminal failed\n");
            salida = 1;
            break;
        }
        if (!terminar) d.Avanza();
    }
    QuitaEnlace(o, t);
    std::printf("kivosim: stopped, %s removed\n", Enlace(o).c_str());
    if (log >= 0) ::close(log);
    ::close(t.esclavo);
    ::close(t.maestro);
    return salida;
}
