// The command line, read before any window or display connection exists.
#pragma once

#include <optional>

namespace corvane {

// Handles --help, --version and the commands for a running instance (--toggle-edit, ...), and chooses the
// data folders (--data-dir). Returns the exit code when this process is done; nothing when Corvane starts.
std::optional<int> handle_command_line(int argc, char** argv);

}  // namespace corvane
