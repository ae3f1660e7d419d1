// What the program does before the GUI toolkit starts.
#pragma once

namespace corvane {

// Call first in main(), before the QApplication is made: starts PortAudio early on a thread of its own,
// and keeps the menu bar inside the window. Asking the desktop for a global menu bar costs some 20 ms of
// D-Bus look-ups at start, and the menus belong with the window here.
void prepare_application();

}  // namespace corvane
