// SPDX-License-Identifier: GPL-3.0-or-later
// Qt's own texts in the program's language: the standard context menus ("Deshacer",
// "Seleccionar todo"), the buttons of the standard dialogs ("Aceptar", "Cancelar").
#pragma once

// Installs Qt's Spanish translations (qtbase_es.qm, from Qt's translations folder; Debian's
// qt6-translations-l10n) in the running application. Without them Qt's texts stay in English:
// answers whether they were found.
bool InstalaTraduccionesQt();
