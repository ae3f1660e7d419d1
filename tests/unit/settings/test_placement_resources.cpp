#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "app/resources.h"
#include "base/placement.h"

namespace {

TEST(Placement, MainWindowCentredWithTruncation) {
    struct Case {
        int sw, sh, x, y;
    };
    for (const Case& c : {Case{1920, 1080, 660, 190}, Case{601, 700, 0, 0}, Case{1366, 768, 383, 34},
                          Case{599, 699, 0, 0}, Case{500, 600, -50, -50}}) {
        const corvane::Point p = corvane::centred_on_screen(c.sw, c.sh, 600, 700);
        EXPECT_EQ(p.x, c.x) << c.sw;
        EXPECT_EQ(p.y, c.y) << c.sh;
    }
}

TEST(Placement, ChildCentredOverParentRoundingDown) {
    // Main window at (660, 190), 600x700.
    struct Case {
        int w, h, x, y;
    };
    for (const Case& c : {Case{400, 200, 760, 440}, Case{800, 700, 560, 190}, Case{450, 600, 735, 240},
                          Case{801, 651, 559, 214}}) {
        const corvane::Point p = corvane::centred_over(660, 190, 600, 700, c.w, c.h);
        EXPECT_EQ(p.x, c.x) << c.w;
        EXPECT_EQ(p.y, c.y) << c.h;
    }
}

TEST(Placement, KeptInsideTheWorkArea) {
    // 1366 x 768 with a 40-pixel top panel, and with a bottom taskbar too; a title bar 30 high.
    const corvane::Area top{0, 40, 1366, 728};
    const corvane::Area both{0, 40, 1366, 688};
    struct Case {
        corvane::Area area;
        corvane::Point at;
        int w, h;
        corvane::Frame frame;
    };
    for (const Case& c : {
             // Already inside: left where it is.
             Case{top, {383, 50}, 600, 440, {{383, 50}, 600, 440}},
             // Under the top panel: moved down below it.
             Case{top, {383, 34}, 600, 440, {{383, 40}, 600, 440}},
             // Terms of Use centred over the main window, its title bar above the screen.
             Case{both, {283, 0}, 800, 700, {{283, 40}, 800, 658}},
             // Over the bottom taskbar: moved up.
             Case{both, {400, 300}, 450, 600, {{400, 98}, 450, 600}},
             // Off the right and the left edge.
             Case{both, {1000, 100}, 450, 300, {{916, 100}, 450, 300}},
             Case{both, {-60, 100}, 450, 300, {{0, 100}, 450, 300}},
             // Wider than the screen: made narrower.
             Case{both, {-100, 100}, 1500, 300, {{0, 100}, 1366, 300}},
             // A work area that does not start at the screen's corner (a left dock, a second screen).
             Case{{1366, 0, 1920, 1040}, {1300, 500}, 600, 700, {{1366, 310}, 600, 700}},
         }) {
        const corvane::Frame f = corvane::kept_inside(c.area, c.at, c.w, c.h, 30);
        EXPECT_EQ(f.at.x, c.frame.at.x) << c.at.x << "," << c.at.y;
        EXPECT_EQ(f.at.y, c.frame.at.y) << c.at.x << "," << c.at.y;
        EXPECT_EQ(f.width, c.frame.width) << c.at.x << "," << c.at.y;
        EXPECT_EQ(f.height, c.frame.height) << c.at.x << "," << c.at.y;
    }
}

TEST(ResourcePath, IcoBecomesPngOnlyOnMac) {
    EXPECT_EQ(corvane::resource_path_in("/opt/c", "assets/icon.ico", true), "/opt/c/assets/icon.png");
    EXPECT_EQ(corvane::resource_path_in("/opt/c", "assets/icon.ico", false), "/opt/c/assets/icon.ico");
    EXPECT_EQ(corvane::resource_path_in("/opt/c", "assets/pop.wav", true), "/opt/c/assets/pop.wav");
}

TEST(ResourcePath, FindsAssetsBesideExecutableOrInInstalledDataDir) {
    QTemporaryDir root;
    const QDir dir(root.path());
    dir.mkpath(QStringLiteral("portable/assets"));
    dir.mkpath(QStringLiteral("prefix/bin"));
    dir.mkpath(QStringLiteral("prefix/share/corvane/assets"));
    dir.mkpath(QStringLiteral("bare/bin"));
    dir.mkpath(QStringLiteral("data/assets"));
    const std::string base = root.path().toStdString();
    EXPECT_EQ(corvane::find_resource_base(base + "/portable", ""), base + "/portable");
    EXPECT_EQ(corvane::find_resource_base(base + "/prefix/bin", ""), base + "/prefix/share/corvane");
    EXPECT_EQ(corvane::find_resource_base(base + "/bare/bin", base + "/data"), base + "/data");
    EXPECT_EQ(corvane::find_resource_base(base + "/bare/bin", base + "/nowhere"), base + "/bare/bin");
}

TEST(ResourcePath, ThisProgramFindsTheAssetsBesideIt) {
    // Independent of the working directory: the test runs from wherever ctest started it.
    const QString original = QDir::currentPath();
    QTemporaryDir elsewhere;
    QDir::setCurrent(elsewhere.path());
    const std::string path = corvane::resource_path("assets/LICENSE.md", false);
    QDir::setCurrent(original);
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(path))) << path;
}

}  // namespace
