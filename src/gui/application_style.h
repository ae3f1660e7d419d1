// What the program does before the GUI toolkit starts.
#pragma once

#include <thread>

namespace corvane {

// The toolkit reads the font configuration (fontconfig's files and caches: a few milliseconds even on a
// machine with few fonts) the first time a text is measured, which is while the window is built. Made
// before the QApplication, this reads it on a thread of its own while the toolkit connects to the display;
// the toolkit then finds it read. Nothing happens where fontconfig is not loaded.
class FontConfigurationPreload {
  public:
    FontConfigurationPreload();
    ~FontConfigurationPreload();
    // Waits until it is read: call before the first text is measured. Reading it there as well while this
    // thread is still at it would read it twice, since fontconfig keeps whichever reading ends first.
    void wait();
    FontConfigurationPreload(const FontConfigurationPreload&) = delete;
    FontConfigurationPreload& operator=(const FontConfigurationPreload&) = delete;

  private:
    std::thread thread_;
};

// Call first in main(), before the QApplication is made: lets the window show before its device list
// (window_shows_first), names the desktop entry the window belongs to, and keeps the menu bar inside the
// window. Asking the desktop for a global menu bar costs some 20 ms of
// D-Bus look-ups at start, and the menus belong with the window here.
void prepare_application();

// Call right after the QApplication is made: puts the application's style (the desktop's, or the one the user
// chose) behind a proxy that reads the menu bar's overflow arrow only when that arrow is drawn. Every menu
// bar makes its overflow button at once and asks the style for its image, and that first image read had Qt
// list its image format plugins and load one before the first frame; the button only shows when the menus do
// not fit. A style without a name to make a second one by is left as it is.
void install_application_style();

// Whether the main window shows before its device list is in and its chords are taken (both then follow the
// first frame, and a machine without input devices still ends the program with its "No Input Devices" box).
// prepare_application() turns it on for the program's own start; a window built without it, as in the tests,
// gets its whole start-up in the constructor.
bool window_shows_first();
void set_window_shows_first(bool on);

}  // namespace corvane
