/*
 * Checks what changes when the main window's banner is hidden or shown: its height, labels, link
 * and menu text, but neither its position nor the files in config. What holds in each state sits
 * in one helper, which the tests call after opening the window and after each toggle. One test
 * goes through the three ways to toggle, the other through values of HIDE_BANNER at startup.
 */
#include <QAction>
#include <QTest>

#include <filesystem>

#include "gui/widgets/link_label.h"
#include "support/main_window_fixture.h"

namespace corvane::test {
namespace {

using BannerTest = MainWindowTest;

void expect_banner_state(Corvane& main, bool shown) {
    EXPECT_EQ(main.banner_visible(), shown);
    EXPECT_EQ(main.height(), shown ? 700 : 440);
    EXPECT_EQ(main.width(), 600);
    EXPECT_EQ(main.banner_label()->isHidden(), !shown);
    EXPECT_EQ(main.hide_banner_link()->isHidden(), !shown);
    EXPECT_EQ(main.powered_by_label()->isHidden(), shown);
    EXPECT_EQ(main.hide_banner_action()->text(),
              shown ? QStringLiteral("&Hide Banner") : QStringLiteral("&Show Banner"));
}

TEST_F(BannerTest, HidingAndShowingChangesHeightLabelsAndMenuEntryOnly) {
    const std::string env = "OPENAI_API_KEY=sk-file\nHIDE_BANNER=False\n";
    Corvane& main = open_window(env);
    // Kept to show that the height change, 700 to 440 and back, does not move the window.
    const QPoint at = main.pos();
    expect_banner_state(main, true);
    EXPECT_EQ(main.powered_by_label()->text(), QStringLiteral("Powered by corvane.example"));
    const QUrl about_page = QUrl::fromLocalFile(QString::fromStdString(main.resource_path(kAboutPage)));
    EXPECT_EQ(main.banner_label()->url, about_page);
    EXPECT_EQ(main.powered_by_label()->url, about_page);
    EXPECT_FALSE(main.banner_photo().isNull());

    // The link, the menu entry and the command all toggle.
    QTest::mouseClick(main.hide_banner_link(), Qt::LeftButton);
    expect_banner_state(main, false);
    EXPECT_EQ(main.pos(), at);
    main.hide_banner_action()->trigger();
    expect_banner_state(main, true);
    main.toggle_banner();
    expect_banner_state(main, false);
    main.toggle_banner();
    expect_banner_state(main, true);
    EXPECT_EQ(main.pos(), at);

    // A toggle lasts only as long as the window: the file still says HIDE_BANNER=False, and .env
    // stays the single entry in config.
    EXPECT_EQ(env_file(), env);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.file(QStringLiteral("config"))),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(BannerTest, HideBannerSettingOpensWithoutBanner) {
    // Of these values only "true", in either case, hides the banner; "1" and an empty value leave
    // it shown.
    const struct {
        const char* value;
        bool hidden;
    } cases[] = {{"true", true}, {"TRUE", true}, {"1", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Run again for each case, since the HIDE_BANNER of the window before would otherwise
        // still be set and hide what this file says.
        SetUp();
        Corvane& main = open_window(std::string("HIDE_BANNER=") + c.value + "\n");
        expect_banner_state(main, !c.hidden);
        if (c.hidden) {
            main.toggle_banner();
            expect_banner_state(main, true);
        }
    }
}

}  // namespace
}  // namespace corvane::test
