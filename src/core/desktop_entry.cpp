#include "core/desktop_entry.h"

namespace corvane {

std::string desktop_string_value(const std::string& value) {
    std::string escaped;
    escaped.reserve(value.size());
    for (const char c : value) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\r':
                escaped += "\\r";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::string desktop_exec_argument(const std::string& argument) {
    // Always quoted: a path may hold any of the reserved characters, and a quoted plain one reads the same.
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        // A field code's percent sign, even inside quotes.
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return desktop_string_value(quoted);
}

std::string autostart_entry(const std::string& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Corvane\n"
           "GenericName=Dictation\n"
           "Comment=Speak anywhere, get clean text where your cursor is\n"
           "Icon=org.corvane.Corvane\n"
           "Exec=" +
           desktop_exec_argument(program) +
           "\n"
           // A program moved or removed since is not started.
           "TryExec=" +
           desktop_string_value(program) +
           "\n"
           "Terminal=false\n"
           "StartupWMClass=Corvane\n"
           "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace corvane
