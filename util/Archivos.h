// SPDX-License-Identifier: GPL-3.0-or-later
// The shared sequential reader of the program's input files and the line appender.
//
// Grammar: a file is lines ending in CR LF; the field of a line runs up to the first CR or
// comma, and only the first field of a line is read. A Ctrl-Z byte ends the file for the
// reader. One channel is shared program-wide, so only one input file is open at a time.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <sys/uio.h>
#include <vector>

// The runtime's input/output error. The message names the cause the way operators know it:
// "File not found", "File access denied", otherwise "I/O error N" with the system's code.
class ErrorES : public std::runtime_error {
  public:
    explicit ErrorES(int codigo);
    int Codigo() const { return codigo_; }

  private:
    int codigo_;
};

struct CanalLectura {
    int fd = -1;
    char buffer[4096];
    int pos = 0;
    int cuenta = 0;
    bool fin = false; // end of file or Ctrl-Z seen
};

extern CanalLectura ArchivoLectura;
extern std::string CampoLeido;
extern char UltimoCaracter;
// The last field read ran over a bare line feed (one not preceded by a CR): in a file saved
// with LF-only line ends such a field holds the following lines too. Callers ask after each
// field, to refuse or warn about what they read.
extern bool CampoConLFSuelto;
// The last text field (LeeCampoTexto) went on with text of its own after a bare line feed: two
// lines of the file joined into one field. A bare LF followed only by line ends joins nothing.
extern bool CampoUnidoPorLF;
// A NUL byte has been read since the file was opened: the file is not text (UTF-16, say).
extern bool LecturaConNul;

// The byte-order mark at the start of the file just opened, looked at before anything is read.
// A UTF-8 one is passed over, so reading starts after it.
enum class MarcaOrden { Ninguna, Utf8, Utf16 };
MarcaOrden LeeMarcaOrden();

// True when `nombre` is a regular file (or a link to one) and could be opened. Anything else
// (a folder, a FIFO, a device, a socket) counts as "could not be opened", and the call never
// blocks.
bool AbreLectura(const std::string& nombre);
void LeeCampoNumero();
int LeeNumero();
std::string LeeCampoTexto();
void SaltaLinea();
void CierraLectura();
bool FinLectura(); // the reader's end-of-file test; raises ErrorES on a read error

// For tests: the next read of an input file fails with the system's code `codigo`, the way a
// failing disk or a network share can fail after a successful open. 0 takes it back.
void ProvocaFalloLectura(int codigo);

// Appends the line and CR LF to the named file, creating the file when nothing stands at its
// name, with one write: when the call returns, the record has been handed to the system. A record
// the system took only in part (a full disk) is cut off again before the error is raised, so the
// file holds whole records only. Outside a batch (below) the file is opened before that write
// and closed after it. Only a regular file is written, and the call never waits to open it:
// anything else at the name (a folder, a symbolic link, dangling or not, a FIFO, a socket, a
// device) raises ErrorES at once, with EISDIR for a folder, ELOOP for a link and ENXIO for the
// rest.
void AgregaLinea(const std::string& nombre, const std::string& linea);

// Appends `bytes`, records one after another each ending in CR LF, to the named file, with as
// few writes as the system allows (one when it takes them all): a reader sees the file grow
// by whole batches of records. `finales` holds where each record ends in `bytes`, in order.
// Returns how many records, from the first, are whole in the file. When a write fails, the
// part of a record the system took is cut off again, so the file holds whole records only,
// and `falla` says why; the records from the returned count on are not in the file. Opens and
// closes the file like AgregaLinea, and keeps it open inside a batch.
size_t AgregaRegistros(const std::string& nombre, std::string_view bytes,
                       const std::vector<size_t>& finales, std::optional<ErrorES>& falla);

// A batch of appends. While one is open, the file AgregaLinea appended to stays open for the
// next append to the same name (another name closes it and opens that one), and is closed when
// the batch ends. A flood of received lines then costs one system call per record instead of
// three. Every record still reaches the system in its own write before AgregaLinea returns, so
// a program reading the file sees it grow record by record just the same. Batches may nest;
// the outermost one closes.
class LoteAgregados {
  public:
    LoteAgregados();
    // Closes quietly: a batch ended by an error has that error to report already.
    ~LoteAgregados();
    LoteAgregados(const LoteAgregados&) = delete;
    LoteAgregados& operator=(const LoteAgregados&) = delete;
    // Ends the batch now; raises ErrorES when closing the file fails.
    void Termina();

  private:
    bool abierto_ = true;
};

// The write behind AgregaLinea, a writev. Tests install one that plays a disk filling up in the
// middle of a record; an empty function restores the system's own.
using EscrituraRegistro = std::function<ssize_t(int fd, const iovec* partes, int cuantas)>;
void FijaEscrituraRegistro(EscrituraRegistro escritura);

// The largest value a numeric field gives: more digits than fit saturate here, so every
// arithmetic on settings stays inside a 32-bit integer.
constexpr int MaximoNumero = 999999999;
int ConvierteNumero(const std::string& campo);
