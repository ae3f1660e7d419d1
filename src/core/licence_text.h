// Reading the licence text shown by the "Terms of Use" window.
#pragma once

#include <QString>

#include <string>

namespace corvane {

// The whole file at `path` as UTF-8 text, or, when it cannot be read, the sentence that tells the user why:
// missing, not readable, not valid UTF-8 (checked strictly: no overlong forms, surrogates or code points
// above U+10FFFF), or any other failure.
QString read_licence_text(const std::string& path);

}  // namespace corvane
