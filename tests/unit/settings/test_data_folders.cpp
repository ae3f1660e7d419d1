/*
 * Checks where settings and state are kept. choose_data_folders picks the two folders from plain
 * inputs, prepare_data_folders makes them ready or reports the one that fails, and
 * env_file_as_named gives the name of the settings file. Each test builds a real tree in its own
 * ScratchDir and puts that root before the paths of its cases. The preparation cases depend on
 * file modes, which root is not bound by, so their checks run through as_ordinary_user.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "app/data_folders.h"
#include "support/scratch_dir.h"

using corvane::choose_data_folders;
using corvane::DataFolderInputs;
using corvane::DataFolders;
using corvane::FolderProblem;
using corvane::prepare_data_folders;
using corvane::test::ScratchDir;
using corvane::test::write_file;
namespace fs = std::filesystem;

namespace {

// The working directory of every case: "/work/plain" holds nothing, "/work/with-env" holds config/.env and
// "/work/with-prompts" holds config/prompts.json, "/work/empty-config" an empty config/ folder.
struct ChoiceCase {
    // Also ends the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::optional<std::string> option;
    std::string variable;
    std::string working_dir;  // under the scratch folder
    std::string xdg_config_home;
    std::string xdg_state_home;
    DataFolders::Origin origin;
    std::string config_dir;  // expected, "~" for the scratch folder
    std::string state_dir;
};

// GoogleTest finds this through the type's namespace; without it a failing case would be shown as
// raw bytes.
void PrintTo(const ChoiceCase& c, std::ostream* out) {
    *out << c.name;
}

class DataFolderChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(DataFolderChoice, PicksTheFoldersByTheRules) {
    const ScratchDir scratch;
    const std::string root = scratch.path().toStdString();
    write_file(root + "/work/with-env/config/.env", "A=1\n");
    write_file(root + "/work/with-prompts/config/prompts.json", "{}");
    fs::create_directories(root + "/work/empty-config/config");
    fs::create_directories(root + "/work/plain");
    // Puts the scratch root in place of a leading "~", so "~/mine" becomes root + "/mine". Other
    // text is returned unchanged, which keeps "mine/" and "cfg" relative and "" empty.
    const auto expand = [&](std::string path) {
        if (path.rfind('~', 0) == 0) path = root + path.substr(1);
        return path;
    };

    const ChoiceCase& c = GetParam();
    DataFolderInputs in;
    if (c.option) in.data_dir_option = expand(*c.option);
    in.data_dir_variable = c.variable.empty() ? "" : expand(c.variable);
    in.working_dir = root + c.working_dir;
    in.xdg_config_home = expand(c.xdg_config_home);
    in.xdg_state_home = expand(c.xdg_state_home);
    // Named but not created, so the last check can tell whether choosing made anything there.
    in.home = root + "/home";
    const DataFolders folders = choose_data_folders(in);
    EXPECT_EQ(folders.origin, c.origin);
    EXPECT_EQ(folders.config_dir, expand(c.config_dir));
    EXPECT_EQ(folders.state_dir, expand(c.state_dir));
    EXPECT_FALSE(fs::exists(root + "/home")) << "choosing must create nothing";
}

using Origin = DataFolders::Origin;
// Rows set several sources at once to show which wins: the option, then the variable, then a
// working directory with settings or prompts, then XDG. The first three put config and tmp side by
// side in one folder. XDG adds corvane to each base, and an unset or relative base falls back to
// .config or .local/state under home.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataFolderChoice,
    ::testing::Values(
        ChoiceCase{"option", "~/mine", "~/from-variable", "/work/with-env", "", "", Origin::Option,
                   "~/mine/config", "~/mine/tmp"},
        ChoiceCase{"relative_option_from_working_dir", "mine/", "", "/work/plain", "", "", Origin::Option,
                   "~/work/plain/mine/config", "~/work/plain/mine/tmp"},
        ChoiceCase{"variable", std::nullopt, "~/from-variable", "/work/with-env", "", "", Origin::Variable,
                   "~/from-variable/config", "~/from-variable/tmp"},
        ChoiceCase{"working_dir_with_settings", std::nullopt, "", "/work/with-env", "~/xdg-config", "",
                   Origin::WorkingDirectory, "~/work/with-env/config", "~/work/with-env/tmp"},
        ChoiceCase{"working_dir_with_prompts", std::nullopt, "", "/work/with-prompts", "", "",
                   Origin::WorkingDirectory, "~/work/with-prompts/config", "~/work/with-prompts/tmp"},
        ChoiceCase{"empty_config_folder_is_not_a_user", std::nullopt, "", "/work/empty-config", "", "",
                   Origin::Xdg, "~/home/.config/corvane", "~/home/.local/state/corvane"},
        ChoiceCase{"xdg_defaults", std::nullopt, "", "/work/plain", "", "", Origin::Xdg,
                   "~/home/.config/corvane", "~/home/.local/state/corvane"},
        ChoiceCase{"xdg_set", std::nullopt, "", "/work/plain", "~/cfg", "~/state", Origin::Xdg,
                   "~/cfg/corvane", "~/state/corvane"},
        ChoiceCase{"xdg_relative_values_ignored", std::nullopt, "", "/work/plain", "cfg", "state",
                   Origin::Xdg, "~/home/.config/corvane", "~/home/.local/state/corvane"}),
    [](const ::testing::TestParamInfo<ChoiceCase>& param) { return param.param.name; });

// Runs `check` as an ordinary user: root writes into read-only folders regardless of their mode, which is
// not what a user's start meets. Returns the check's result.
bool as_ordinary_user(const std::function<bool()>& check) {
    // There are no root rights to give up, so the check runs in this process.
    if (::geteuid() != 0) return check();
    // Giving up root this way cannot be undone, so a child does it and the test program keeps its
    // rights for later cases.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first, since after setuid the process may no longer change it. The child
        // has to end here with _exit; by returning it would run on through the remaining tests as
        // a second copy.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal, or with any code but 0 such as the 3 above, counts as a failed
    // check.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct PrepareCase {
    const char* name;
    // Sets up the scratch folder `root` and returns the inputs of the start.
    std::function<DataFolderInputs(const std::string& root)> situation;
    std::string failing_folder;  // relative to the scratch folder; empty when both folders must be usable
    std::string cause;
};

void PrintTo(const PrepareCase& c, std::ostream* out) {
    *out << c.name;
}

class DataFolderPreparation : public ::testing::TestWithParam<PrepareCase> {};

TEST_P(DataFolderPreparation, ReportsTheFolderThatCannotBeWritten) {
    const ScratchDir scratch;
    const std::string root = scratch.path().toStdString();
    // Everyone may pass through the scratch folder; what a case closes, it closes itself.
    ::chmod(root.c_str(), 0755);
    const PrepareCase& c = GetParam();
    // Runs before rights are dropped, so under root it can make and close folders that the check's
    // user does not own.
    const DataFolderInputs in = c.situation(root);
    // May run in the child, where an added failure is printed but not recorded in this process, so
    // the returned bool has to carry the verdict.
    const bool as_expected = as_ordinary_user([&] {
        const DataFolders folders = choose_data_folders(in);
        const std::optional<FolderProblem> problem = prepare_data_folders(folders);
        if (c.failing_folder.empty()) {
            if (problem) ADD_FAILURE() << problem->folder << ": " << problem->cause;
            // Both folders must exist and be empty: a file written to try them has to be gone
            // again.
            return !problem && fs::is_directory(folders.config_dir) && fs::is_directory(folders.state_dir) &&
                   fs::is_empty(folders.config_dir) && fs::is_empty(folders.state_dir);
        }
        if (!problem) return false;
        if (problem->folder != root + c.failing_folder || problem->cause != c.cause)
            ADD_FAILURE() << problem->folder << ": " << problem->cause;
        return problem->folder == root + c.failing_folder && problem->cause == c.cause;
    });
    EXPECT_TRUE(as_expected);
}

// The home is made here and given to id 65534, which as_ordinary_user switches to; under a home
// owned by root the child could create nothing. Without root it belongs to the caller already.
DataFolderInputs inputs(const std::string& root, const std::string& working_dir) {
    DataFolderInputs in;
    in.working_dir = root + working_dir;
    in.home = root + "/home";
    fs::create_directories(in.home);
    ::chown(in.home.c_str(), 65534, 65534);
    return in;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataFolderPreparation,
    ::testing::Values(PrepareCase{"xdg_folders_are_created",
                                  [](const std::string& root) { return inputs(root, "/home"); }, "", ""},
                      PrepareCase{"read_only_working_dir_leaves_it_for_xdg",
                                  [](const std::string& root) {
                                      // Holds no settings, so it is not chosen and its mode must
                                      // not matter: the folders are made under home.
                                      fs::create_directories(root + "/read-only");
                                      ::chmod((root + "/read-only").c_str(), 0555);
                                      return inputs(root, "/read-only");
                                  },
                                  "", ""},
                      PrepareCase{"read_only_working_dir_with_settings",
                                  [](const std::string& root) {
                                      // Written before the modes are closed, as an ordinary user
                                      // could not add it afterwards. The .env makes this the
                                      // chosen place, so its config folder must be reported, with
                                      // no fallback to XDG.
                                      write_file(root + "/read-only/config/.env", "A=1\n");
                                      ::chmod((root + "/read-only/config").c_str(), 0555);
                                      ::chmod((root + "/read-only").c_str(), 0555);
                                      return inputs(root, "/read-only");
                                  },
                                  "/read-only/config", "Permission denied"},
                      PrepareCase{"unwritable_xdg_folder",
                                  [](const std::string& root) {
                                      DataFolderInputs in = inputs(root, "/home");
                                      // The folder exists beforehand, so what fails is writing
                                      // into it, not making it.
                                      fs::create_directories(root + "/locked/corvane");
                                      ::chmod((root + "/locked/corvane").c_str(), 0555);
                                      in.xdg_config_home = root + "/locked";
                                      return in;
                                  },
                                  "/locked/corvane", "Permission denied"},
                      PrepareCase{"xdg_folder_under_a_file",
                                  [](const std::string& root) {
                                      DataFolderInputs in = inputs(root, "/home");
                                      // With a plain file as the base, no folder can be made
                                      // beneath it. The config folder under home stays usable, so
                                      // the state folder is the one reported.
                                      write_file(root + "/a-file", "");
                                      in.xdg_state_home = root + "/a-file";
                                      return in;
                                  },
                                  "/a-file/corvane", "Not a directory"}),
    [](const ::testing::TestParamInfo<PrepareCase>& param) { return param.param.name; });

}  // namespace

namespace {

TEST(SettingsFileName, ConfigEnvOnlyWhereTheFoldersAreTheWorkingDirectorys) {
    ScratchDir scratch;
    const std::string root = scratch.path().toStdString();
    fs::create_directories(root + "/work/config");
    // Gives the working directory a second path, so comparing paths as text would not be enough.
    fs::create_directory_symlink(root + "/work", root + "/linked");
    const DataFolders here = DataFolders::under(root + "/work", DataFolders::Origin::WorkingDirectory);
    DataFolders xdg;
    xdg.origin = DataFolders::Origin::Xdg;
    xdg.config_dir = root + "/home/.config/corvane";
    // The short name is expected where the chosen folder is the working directory's own config,
    // also with Origin::Option, so the origin does not decide. Otherwise, or with an empty
    // working_dir, the full path is expected, since a relative name would point elsewhere.
    const struct {
        DataFolders folders;
        std::string working_dir;
        std::string named;
    } cases[] = {
        {here, root + "/work", "config/.env"},
        {here, root + "/linked", "config/.env"},  // the same folder through a link
        {DataFolders::under(root + "/work", DataFolders::Origin::Option), root + "/work", "config/.env"},
        {here, root + "/elsewhere", root + "/work/config/.env"},
        {xdg, root + "/work", root + "/home/.config/corvane/.env"},
        {xdg, "", root + "/home/.config/corvane/.env"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(corvane::env_file_as_named(c.folders, c.working_dir), c.named) << c.working_dir;
}

}  // namespace
