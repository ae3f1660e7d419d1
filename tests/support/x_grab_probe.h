// Another client of the test display asking whether it could take a global chord: while a program holds
// a chord, the X server refuses every other client's grab of it.
#pragma once

#include <string>

namespace corvane::test {

// Whether another X client could grab `chord` (a facility chord such as "win+ctrl+j") on the root window
// now, in every lock variant; a grab it gets is released at once. Throws std::runtime_error without a
// display.
bool another_client_can_grab(const std::string& chord);

}  // namespace corvane::test
