/*
 * Decides where settings, state and history live and keeps that choice for the process.
 * data_folder_inputs() gathers the environment, choose_data_folders() turns it into paths, and
 * use_data_folders() stores them for data_folders() to return. Choosing creates nothing on disk;
 * prepare_data_folders() makes the config and state folders and proves that they can be written.
 */
#include "app/data_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Empty until use_data_folders() is called and again after forget_data_folders(). There is no
// lock, so the choice must not change while another thread reads it.
std::optional<DataFolders>& chosen() {
    static std::optional<DataFolders> folders;
    return folders;
}

// An absolute path ignores `working_dir`. Dots are resolved as text, without the disk, so the
// folder need not exist: "../data" from "/home/u/app" gives "/home/u/data".
std::string absolute_from(const std::string& path, const std::string& working_dir) {
    const fs::path p(path);
    return (p.is_absolute() ? p : fs::path(working_dir) / p).lexically_normal().string();
}

// The XDG rules ignore a value that is empty or relative.
std::string xdg_folder(const std::string& value, const std::string& home, const char* fallback) {
    if (!value.empty() && fs::path(value).is_absolute()) return fs::path(value).lexically_normal().string();
    // With an empty `home` the result stays relative, such as ".config", which is how has_home()
    // can tell later.
    return (fs::path(home) / fallback).lexically_normal().string();
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string without_trailing_slash(std::string path) {
    // Stops at one character so that the root "/" survives; "/srv/data//" becomes "/srv/data".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

}  // namespace

DataFolders DataFolders::under(const std::string& data_dir, Origin origin) {
    DataFolders folders;
    folders.origin = origin;
    const std::string base = without_trailing_slash(data_dir);
    folders.data_dir = base;
    folders.config_dir = (fs::path(base) / "config").string();
    folders.state_dir = (fs::path(base) / "tmp").string();
    folders.history_dir = (fs::path(base) / "history").string();
    return folders;
}

// The first source that applies wins: the option, the variable, a working directory that already
// holds a config, then the XDG folders. With no option, the variable "data" and the working
// directory "/home/u", the settings go to "/home/u/data/config".
DataFolders choose_data_folders(const DataFolderInputs& in) {
    if (in.data_dir_option && !in.data_dir_option->empty()) {
        return DataFolders::under(absolute_from(*in.data_dir_option, in.working_dir),
                                  DataFolders::Origin::Option);
    }
    if (!in.data_dir_variable.empty()) {
        return DataFolders::under(absolute_from(in.data_dir_variable, in.working_dir),
                                  DataFolders::Origin::Variable);
    }
    std::error_code ec;
    const fs::path config = fs::path(in.working_dir) / "config";
    // With `ec` a folder that cannot be looked into counts as holding no config instead of
    // throwing.
    if (fs::exists(config / ".env", ec) || fs::exists(config / "prompts.json", ec)) {
        return DataFolders::under(in.working_dir, DataFolders::Origin::WorkingDirectory);
    }
    DataFolders folders;
    folders.origin = DataFolders::Origin::Xdg;
    folders.config_dir = (fs::path(xdg_folder(in.xdg_config_home, in.home, ".config")) / "corvane").string();
    folders.state_dir =
        (fs::path(xdg_folder(in.xdg_state_home, in.home, ".local/state")) / "corvane").string();
    folders.history_dir =
        (fs::path(xdg_folder(in.xdg_data_home, in.home, ".local/share")) / "corvane").string();
    // The XDG folders have no common parent of ours, so the config folder stands for the whole
    // set.
    folders.data_dir = folders.config_dir;
    return folders;
}

DataFolderInputs data_folder_inputs(const std::optional<std::string>& data_dir_option) {
    DataFolderInputs in;
    in.data_dir_option = data_dir_option;
    in.data_dir_variable = environment("CORVANE_DATA_DIR");
    std::error_code ec;
    // On failure, as when the directory has been deleted, this is an empty string rather than an
    // exception.
    in.working_dir = fs::current_path(ec).string();
    in.xdg_config_home = environment("XDG_CONFIG_HOME");
    in.xdg_state_home = environment("XDG_STATE_HOME");
    in.xdg_data_home = environment("XDG_DATA_HOME");
    in.home = environment("HOME");
    // Without HOME (a service started with a bare environment), the account's own home folder.
    if (in.home.empty()) {
        // getpwuid() returns null for a user without an account entry, and `in.home` then stays
        // empty. Its result lives in shared storage, so the path is copied at once.
        if (const passwd* account = ::getpwuid(::geteuid()); account && account->pw_dir)
            in.home = account->pw_dir;
    }
    return in;
}

void use_data_folders(const DataFolders& folders) {
    chosen() = folders;
}

void forget_data_folders() {
    chosen().reset();
}

bool has_home(const DataFolders& folders) {
    return fs::path(folders.config_dir).is_absolute() && fs::path(folders.state_dir).is_absolute();
}

std::string env_file_as_named(const DataFolders& folders, const std::string& working_dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Compared as folders, not as text: the working directory may be named through a link.
    const fs::path here = fs::weakly_canonical(fs::path(working_dir) / "config", ec);
    const fs::path there = fs::weakly_canonical(fs::path(folders.config_dir), ec);
    if (!working_dir.empty() && here == there) return "config/.env";
    return folders.env_file();
}

DataFolders data_folders() {
    // Before a choice is stored, the working directory is used without checking that it holds a
    // config.
    if (chosen()) return *chosen();
    std::error_code ec;
    return DataFolders::under(fs::current_path(ec).string(), DataFolders::Origin::WorkingDirectory);
}

std::optional<FolderProblem> prepare_data_folders(const DataFolders& folders) {
    // Stops at the first folder that fails; one made before it stays.
    for (const std::string& folder : std::vector<std::string>{folders.config_dir, folders.state_dir}) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return FolderProblem{folder, ec.message()};
        if (!fs::is_directory(folder, ec)) return FolderProblem{folder, "it is not a folder"};
        // Permission bits alone do not tell (a read-only mount, another owner's folder, root's rights),
        // so the proof is a real file.
        std::string probe = folder + "/.corvane-write-test-XXXXXX";
        // mkstemp() replaces the X's inside `probe` and creates a new file, so no existing one is
        // touched and the unlink below gets the real name.
        const int fd = ::mkstemp(probe.data());
        if (fd < 0) return FolderProblem{folder, std::strerror(errno)};
        ::close(fd);
        ::unlink(probe.c_str());
    }
    return std::nullopt;
}

}  // namespace corvane
