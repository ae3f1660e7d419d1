// Locating the resources shipped with the program.
#pragma once

#include <string>

namespace corvane {

// `relative_path` ("assets/pop.wav") joined to `base_dir`; on macOS every ".ico" becomes ".png" first when
// the path ends in ".ico". Existence is not checked.
std::string resource_path_in(const std::string& base_dir, const std::string& relative_path, bool is_mac);

// The first of `exe_dir`, `exe_dir`/../share/corvane and `install_datadir` that holds an "assets" directory;
// `exe_dir` when none does.
std::string find_resource_base(const std::string& exe_dir, const std::string& install_datadir);

// Where the resources live: beside the running executable (its real location, however it was started), or,
// for an installed program, the installed data directory (<prefix>/share/corvane). Needs a
// QCoreApplication.
std::string resource_base_dir();

// resource_path_in(resource_base_dir(), ...).
std::string resource_path(const std::string& relative_path, bool is_mac);

bool running_on_mac();

}  // namespace corvane
