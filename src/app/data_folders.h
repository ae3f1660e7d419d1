// Where Corvane keeps its files. Decided once at start; everything that reads or writes a settings file,
// the prompt store or the recording asks here, and nothing builds those paths from the working directory.
#pragma once

#include <optional>
#include <string>

namespace corvane {

struct DataFolders {
    // How the folders were chosen, for the README's rules and the tests of them.
    enum class Origin { Option, Variable, WorkingDirectory, Xdg };

    Origin origin = Origin::WorkingDirectory;
    // Names the choice to the user and tells instances apart: the chosen data folder, or under the XDG
    // rules the settings folder.
    std::string data_dir;
    std::string config_dir;   // the settings file and the prompt store
    std::string state_dir;    // the recording
    std::string history_dir;  // the history store and the takes it keeps; made only when used

    std::string env_file() const { return config_dir + "/.env"; }
    std::string prompt_store() const { return config_dir + "/prompts.json"; }
    std::string replacements_file() const { return config_dir + "/replacements.txt"; }
    std::string recording_file() const { return state_dir + "/temp_recording.wav"; }
    std::string history_store() const { return history_dir + "/history.sqlite"; }
    std::string history_takes_dir() const { return history_dir + "/takes"; }
    // Which model notices were shown today: state, not a setting.
    std::string model_notices_file() const { return state_dir + "/model-notices"; }
    // Present once the note that closing the window hides Corvane in the tray has been shown.
    std::string tray_note_file() const { return state_dir + "/tray-note-shown"; }

    // The layout under one data folder: config/.env, config/prompts.json, tmp/temp_recording.wav,
    // history/.
    static DataFolders under(const std::string& data_dir, Origin origin);
};

// Everything the choice depends on, so it can be made for any situation, not only this process's.
struct DataFolderInputs {
    std::optional<std::string> data_dir_option;  // --data-dir
    std::string data_dir_variable;               // CORVANE_DATA_DIR
    std::string working_dir;
    std::string xdg_config_home;
    std::string xdg_state_home;
    std::string xdg_data_home;
    std::string home;
};

// In order: --data-dir, CORVANE_DATA_DIR, the working directory when it already holds config/.env or
// config/prompts.json, else $XDG_CONFIG_HOME/corvane, $XDG_STATE_HOME/corvane and, for the history,
// $XDG_DATA_HOME/corvane (each defaulting under
// the home folder, as the XDG rules say, also when set to a relative path). Creates nothing.
DataFolders choose_data_folders(const DataFolderInputs& inputs);
// The inputs of this process: its environment and working directory.
DataFolderInputs data_folder_inputs(const std::optional<std::string>& data_dir_option);

// Whether the folders are absolute: XDG folders chosen without any home folder (no HOME, no XDG variables
// and no account home) would land under the working directory.
bool has_home(const DataFolders& folders);

// The settings file as the user is told where to put the key: "config/.env" where the folders are the
// working directory's (`working_dir`), as the file has always been named there; elsewhere its whole path.
std::string env_file_as_named(const DataFolders& folders, const std::string& working_dir);

// Makes `folders` the ones the program uses from now on.
void use_data_folders(const DataFolders& folders);
// Undoes the choice: the folders follow the working directory again, as before any choice (tests).
void forget_data_folders();
// The folders in use. A process that never chose (a test building a window) works under its working
// directory as it is at the call.
DataFolders data_folders();

struct FolderProblem {
    std::string folder;
    std::string cause;
};
// Creates both folders, with missing parents, and proves each writable by creating and removing a file
// in it; the first folder that fails, with the cause.
std::optional<FolderProblem> prepare_data_folders(const DataFolders& folders);

}  // namespace corvane
