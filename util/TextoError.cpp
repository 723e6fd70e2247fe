// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/TextoError.h"

#include <cerrno>
#include <cstring>
#include <openssl/err.h>
#include <openssl/pemerr.h>
#include <openssl/sslerr.h>
#include <openssl/x509err.h>

// Turns numeric failure codes into the short causes shown to the operator. Codes that call for the
// same reaction share one text, so the result cannot be mapped back to a code. TextoErrorTls
// handles the TLS library's codes, which come as a library and a reason, and passes those that
// wrap a system error to TextoError. Both fall back to a text they did not write: the system's
// here, the caller's there.
std::string TextoError(int codigo) {
    switch (codigo) {
    case 0:
        return {};
    case ENOENT:
    case ENODEV:
        return "no existe";
    case ENOTDIR:
        return "no es una carpeta";
    case EACCES:
    case EPERM:
        return "permiso denegado";
    case EROFS:
        return "sistema de archivos de solo lectura";
    case ENOSPC:
        return "no hay espacio en el disco";
    case EDQUOT:
        return "cuota de disco agotada";
    case EISDIR:
        return "es una carpeta";
    case ELOOP: // the files of the program are opened without following a link
        return "es un enlace simbólico";
    case ENXIO: // neither a regular file nor a device that answers
        return "no es un archivo normal";
    case ENOTTY:
        return "no es un puerto serie";
    case EEXIST:
        return "ya existe";
    case EBUSY:
    case ETXTBSY:
        return "en uso por otro programa";
    case EIO:
        return "error de entrada/salida del dispositivo";
    case EFBIG:
        return "archivo demasiado grande";
    case ENAMETOOLONG:
        return "nombre demasiado largo";
    case EMFILE:
    case ENFILE:
        return "demasiados archivos abiertos";
    case ENOMEM:
        return "sin memoria";
    case ECONNRESET:
    case EPIPE:
    case ECONNABORTED:
        return "conexión cortada por el servidor";
    case ECONNREFUSED:
        return "conexión rechazada";
    case ETIMEDOUT:
        return "tiempo de espera agotado";
    case EHOSTUNREACH:
    case EHOSTDOWN:
        return "no se llega al servidor";
    case ENETUNREACH:
    case ENETDOWN:
        return "no hay red";
    case EADDRNOTAVAIL:
        return "dirección no disponible";
    case EPROTO:
        return "error de protocolo";
    default:
        // The system's message is copied into the returned string at once, since a later strerror
        // call may overwrite its buffer.
        return std::strerror(codigo);
    }
}

std::string TextoErrorTls(int libreria, int motivo, const std::string& propio) {
    // For this library the reason is itself an errno, so a missing certificate file reads "no
    // existe", just as a missing settings file does.
    if (libreria == ERR_LIB_SYS) return TextoError(motivo);
    if (libreria == ERR_LIB_PEM && motivo == PEM_R_NO_START_LINE) return "no es un archivo PEM";
    // Reason numbers are only unique within one library, so each test compares the library as
    // well; the reason alone could match an unrelated error.
    if (libreria == ERR_LIB_PEM &&
        (motivo == PEM_R_BAD_DECRYPT || motivo == PEM_R_BAD_PASSWORD_READ))
        return "la clave está cifrada con contraseña";
    if (libreria == ERR_LIB_X509 &&
        (motivo == X509_R_KEY_VALUES_MISMATCH || motivo == X509_R_KEY_TYPE_MISMATCH))
        return "la clave no es la del certificado";
    if (libreria == ERR_LIB_SSL &&
        (motivo == SSL_R_CA_KEY_TOO_SMALL || motivo == SSL_R_EE_KEY_TOO_SMALL))
        return "clave demasiado corta";
    if (libreria == ERR_LIB_SSL && motivo == SSL_R_CA_MD_TOO_WEAK) return "firma demasiado débil";
    // Any pair not matched above keeps the caller's text, even when that is empty.
    return propio;
}
