#include "base/placement.h"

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

}  // namespace corvane
