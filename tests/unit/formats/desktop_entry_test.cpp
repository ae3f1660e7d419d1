// The autostart entry's Exec and TryExec values, quoted and escaped as the Desktop Entry format has them.
#include <gtest/gtest.h>

#include <string>

#include "core/desktop_entry.h"

namespace corvane {
namespace {

TEST(DesktopExecArgument, QuotesThePathAndEscapesWhatTheFormatReserves) {
    const struct {
        std::string path;
        std::string exec;
    } cases[] = {
        {"/usr/bin/corvane", R"("/usr/bin/corvane")"},
        {"/home/me/My Programs/corvane", R"("/home/me/My Programs/corvane")"},
        {R"(/opt/"quoted"/corvane)", R"("/opt/\\"quoted\\"/corvane")"},
        {"/opt/$HOME/`x`/corvane", R"("/opt/\\$HOME/\\`x\\`/corvane")"},
        // A backslash is escaped for the quoting, then each of the two for the string value: four.
        {R"(/opt/back\slash/corvane)", R"("/opt/back\\\\slash/corvane")"},
        // Not a field code.
        {"/opt/100%/corvane", R"("/opt/100%%/corvane")"},
        {"/opt/it's;(a)|b&c*?#~<>/corvane", R"("/opt/it's;(a)|b&c*?#~<>/corvane")"},
        {"/opt/line\nbreak/corvane", R"("/opt/line\nbreak/corvane")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(desktop_exec_argument(c.path), c.exec);
    }
}

TEST(AutostartEntry, StartsTheProgramAsTheInstalledEntryDescribesCorvane) {
    const std::string entry = autostart_entry("/home/me/My Programs/corvane");
    EXPECT_EQ(entry.rfind("[Desktop Entry]\nType=Application\nName=Corvane\n", 0), 0u) << entry;
    EXPECT_NE(entry.find("\nExec=\"/home/me/My Programs/corvane\"\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nTryExec=/home/me/My Programs/corvane\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=org.corvane.Corvane\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nStartupWMClass=Corvane\n"), std::string::npos) << entry;
    EXPECT_EQ(entry.back(), '\n');
}

}  // namespace
}  // namespace corvane
