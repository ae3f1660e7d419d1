// Window placement arithmetic shared by the main window and every child window.
#pragma once

namespace corvane {

struct Point {
    int x = 0;
    int y = 0;
};

// A rectangle of the screen, as a screen's work area (what its panels and docks leave).
struct Area {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// Where a window goes and the size it gets there.
struct Frame {
    Point at;
    int width = 0;
    int height = 0;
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

// A window whose frame's top-left corner is `at`, of (width, height) under a title bar `title_bar` high,
// moved and, where it is larger than the area, made smaller, so that all of it, title bar included, lies
// inside `area`. A panel then covers none of it, and the title bar it is moved by stays on the screen.
Frame kept_inside(const Area& area, Point at, int width, int height, int title_bar);

}  // namespace corvane
