// SPDX-License-Identifier: GPL-3.0-or-later
// One press of a key is one action. The keyboard repeats a held key; for the keys that press
// (Return, the keypad's Enter, Space) a repeat is no new press: a button, a menu entry or a
// dialog's default button acts once, and Enter in a box sends once, until the key is released
// and pressed again. Typing keeps its repeat: Space in a text box, Return in an editable
// multi-line box.
#pragma once

// Installed once on the application, for every window, menu and dialog it shows; later calls
// do nothing.
void InstalaUnaPulsacion();
