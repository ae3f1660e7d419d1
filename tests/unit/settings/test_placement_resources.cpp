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
