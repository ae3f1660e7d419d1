// Progress lines on standard output, written whole even when several threads report at once.
#pragma once

#include <QString>

#include <string>

namespace corvane {

void console_line(const std::string& line);
inline void console_line(const char* line) {
    console_line(std::string(line));
}
inline void console_line(const QString& line) {
    console_line(line.toStdString());
}
// A diagnostic of our own on standard error (never a secret).
void diagnostic_line(const std::string& line);

}  // namespace corvane
