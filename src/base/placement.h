// Window placement arithmetic shared by the main window and every child window.
#pragma once

namespace corvane {

struct Point {
    int x = 0;
    int y = 0;
};

// The main window centred on the screen; each coordinate is the fraction truncated toward zero, so a window
// wider than the screen gets a negative left edge only when the difference is at least 2.
Point centred_on_screen(int screen_width, int screen_height, int width, int height);

// Whether a window `height` pixels high, under a title bar `title_bar` pixels high, fits into a screen's
// available height; the main window starts without its banner where it would not.
bool fits_in_height(int available_height, int height, int title_bar);

// A child window of size (width, height) centred over its parent; each division rounds down.
Point centred_over(int parent_left, int parent_top, int parent_width, int parent_height, int width,
                   int height);

}  // namespace corvane
