/*
 * Turns starting at login on or off by writing or removing one desktop entry; the file's presence
 * is the whole state, looked up afresh on each call.
 */
#include "app/autostart.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "app/data_folders.h"
#include "core/desktop_entry.h"
#include "core/env_file.h"

namespace corvane {

namespace fs = std::filesystem;

std::string autostart_file() {
    const DataFolderInputs in = data_folder_inputs(std::nullopt);
    const fs::path value(in.xdg_config_home);
    const fs::path config = !value.empty() && value.is_absolute() ? value : fs::path(in.home) / ".config";
    return (config / "autostart" / "corvane.desktop").lexically_normal().string();
}

bool starts_at_login() {
    std::error_code ec;
    // With `ec` a failed lookup answers false instead of throwing.
    return fs::exists(autostart_file(), ec);
}

void set_start_at_login(bool on, const std::string& program) {
    const std::string file = autostart_file();
    if (on) {
        // The desktop reads it as any other entry: readable by all, as the installed one is.
        write_file_atomically(file, autostart_entry(program), false);
        return;
    }
    std::error_code ec;
    // Removing a missing file leaves `ec` clear, so switching off twice succeeds.
    fs::remove(file, ec);
    if (ec) throw std::runtime_error("Could not remove " + file + ": " + ec.message());
}

}  // namespace corvane
