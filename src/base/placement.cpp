#include "base/placement.h"

#include <algorithm>

namespace corvane {
namespace {

// Floor division: Python-style rounding down, also for negative differences (a child larger than its parent).
int floor_div(int a, int b) {
    int q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

Point centred_on_screen(int screen_width, int screen_height, int width, int height) {
    // C++ integer division truncates toward zero, which is what the placement asks for here.
    return {(screen_width - width) / 2, (screen_height - height) / 2};
}

bool fits_in_height(int available_height, int height, int title_bar) {
    return height + title_bar <= available_height;
}

Point centred_over(int parent_left, int parent_top, int parent_width, int parent_height, int width,
                   int height) {
    return {parent_left + floor_div(parent_width - width, 2),
            parent_top + floor_div(parent_height - height, 2)};
}

Frame kept_inside(const Area& area, Point at, int width, int height, int title_bar) {
    Frame frame;
    frame.width = std::max(1, std::min(width, area.width));
    frame.height = std::max(1, std::min(height, area.height - title_bar));
    // The far edge first, then the near one: a window that still does not fit keeps its title bar on screen.
    frame.at.x = std::max(area.left, std::min(at.x, area.left + area.width - frame.width));
    frame.at.y = std::max(area.top, std::min(at.y, area.top + area.height - title_bar - frame.height));
    return frame;
}

}  // namespace corvane
