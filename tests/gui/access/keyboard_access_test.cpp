// The whole program by keyboard and for screen readers: Tab order, access keys, Escape, accessible names,
// tips on keyboard focus, and a focus mark that can be seen.
#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <functional>

#include "gui/dialogs/adjust_models_dialog.h"
#include "gui/dialogs/manage_prompts_dialog.h"
#include "gui/widgets/link_label.h"
#include "gui/widgets/tooltip.h"
#include "support/main_window_fixture.h"

namespace corvane::test {
namespace {

// Prefers the object name, then a button's label, then the class name. This is why the expected
// orders below mix names such as "api_key_entry" with labels such as "Save": those buttons have no
// object name.
QString name_of(const QWidget* widget) {
    if (!widget) return QStringLiteral("(none)");
    if (!widget->objectName().isEmpty()) return widget->objectName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
    return QString::fromLatin1(widget->metaObject()->className());
}

// The controls Tab visits from `first` on, in order, until it comes back to `first`.
QStringList tab_walk(QWidget* window, QWidget* first) {
    // The keyboard focus reason matters, since widgets may treat focus by Tab and by mouse
    // differently, as the tips do.
    first->setFocus(Qt::TabFocusReason);
    // Records the widget that really got the focus, so a first control that cannot take it shows
    // up as a wrong first entry.
    QStringList visited{name_of(window->focusWidget())};
    // The longest order expected here has 11 controls, so 30 steps leave room to spare and still
    // end the walk if Tab gets stuck or circles without reaching the first control.
    for (int step = 0; step < 30; ++step) {
        QTest::keyClick(window->focusWidget(), Qt::Key_Tab);
        // The first control is not listed again, so the result is one full round.
        if (window->focusWidget() == first) return visited;
        visited << name_of(window->focusWidget());
    }
    // Makes an endless walk differ from every expected order and say why.
    visited << QStringLiteral("(Tab never came back)");
    return visited;
}

// Compares the whole label, including a "&" that marks an access key, and gives null if no button
// has it.
QWidget* button_labelled(QWidget* window, const QString& text) {
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (button->text() == text) return button;
    }
    return nullptr;
}

// Activation comes from the window system some time after the request. Without the wait, focus
// might not have settled when the first key is sent.
void show_and_activate(QWidget* window) {
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window)) << window->windowTitle().toStdString();
}

using KeyboardAccess = MainWindowTest;

// Starts at the device list and covers the full round, so a control that is added, lost or moved
// in the Tab order changes the result.
TEST_F(KeyboardAccess, TabWalksTheMainWindowInReadingOrder) {
    Corvane& w = open_window();
    // Somewhere in the middle of the history, so every history button can be used.
    for (const char* text : {"one", "two", "three"})
        w.add_to_history(QString::fromLatin1(text));
    // One step from the newest of three entries shows "two", with a newer and an older entry on
    // either side.
    w.navigate_right();
    show_and_activate(&w);
    EXPECT_EQ(
        tab_walk(&w, w.device_combo()),
        (QStringList{"device_combo", "button_first_page", "button_arrow_left", "button_arrow_right",
                     "transcription_text", "Copy to clipboard when done", "Paste from clipboard when done",
                     "record_button_transcribe", "record_button_edit", "banner_label", "hide_banner_link"}));
    // Tab from the text area moves on rather than typing a tab into the text.
    EXPECT_FALSE(w.transcription_text()->toPlainText().contains(QLatin1Char('\t')));
}

TEST_F(KeyboardAccess, TabWalksEachDialogInReadingOrder) {
    Corvane& w = open_window();
    // Gives the prompt list an entry of the user's own, which the Prompt Management case selects.
    w.settings().put_prompt(QStringLiteral("Mine"), QStringLiteral("Be brief."));
    show_and_activate(&w);
    const struct {
        const char* title;
        // Called only when the case's turn comes, so just one of these dialogs is open at a time.
        std::function<QWidget*()> open;
        QStringList order;
    } cases[] = {
        {"Keyboard Shortcuts Status",
         [&] { return w.check_keyboard_shortcuts(); },
         {"refresh_status_button", "Close"}},
        {"Terms of Use", [&] { return w.show_terms_of_use(); }, {"licence_text", "Close"}},
        {"Adjust AI Models",
         [&] { return w.adjust_models()->dialog(); },
         {"language_combo", "more_languages_entry", "transcription_entry", "live_transcription_check",
          "ai_entry", "vocabulary_entry", "replacements_edit", "save_changes_button", "models_pricing_link"}},
        {"Prompt Management",
         [&] {
             QWidget* dialog = w.manage_prompts()->dialog();
             // The user's own prompt selected, so that Delete and Save Changes can be used.
             auto* list = dialog->findChild<QListWidget*>(QStringLiteral("prompt_list"));
             // The stored prompt is expected in the last row; the row is picked by position, not
             // by name.
             list->setCurrentRow(list->count() - 1);
             return dialog;
         },
         {"prompt_list", "New Prompt", "Delete", "content_text", "applications_entry",
          "transcript_only_entry", "Save Changes", "save_and_exit_button"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Turns null when the dialog is deleted, which the wait at the end of the loop relies on.
        QPointer<QWidget> opened = c.open();
        ASSERT_TRUE(opened);
        show_and_activate(opened);
        QWidget* first = opened->findChild<QWidget*>(c.order.first());
        if (!first) first = button_labelled(opened, c.order.first());
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(tab_walk(opened, first), c.order);
        opened->close();
        // Waits for the deletion, not just for the window to hide, so the next case starts without
        // this dialog.
        ASSERT_TRUE(wait_until([&] { return opened.isNull(); }));
    }
}

// The key dialog is modal and has to be walked from inside the callback; the new prompt window can
// be walked directly.
TEST_F(KeyboardAccess, TabWalksTheKeyDialogAndTheNewPromptWindow) {
    Corvane& w = open_window();
    show_and_activate(&w);
    QStringList key_order;
    modals.on_next_dialog([&](QDialog* dialog) {
        // Only collected here. The comparison follows once the dialog is closed, so a wrong order
        // cannot keep it open.
        key_order = tab_walk(dialog, dialog->findChild<QWidget*>(QStringLiteral("api_key_entry")));
        dialog->reject();
    });
    w.change_api_key();
    EXPECT_EQ(key_order, (QStringList{"api_key_entry", "api_key_help_link", "Save", "Cancel"}));

    ManagePromptsDialog* prompts = w.manage_prompts();
    prompts->create_new_prompt();
    QPointer<QWidget> create = prompts->new_prompt_window();
    ASSERT_TRUE(create);
    show_and_activate(create);
    // Cancel comes before Save here, the other way round from the key dialog.
    EXPECT_EQ(tab_walk(create, prompts->new_prompt_name_entry()),
              (QStringList{"new_prompt_name_entry", "new_prompt_text", "Cancel", "Save"}));
    // The inner window is closed before the one it was opened from.
    create->close();
    prompts->dialog()->close();
}

// The expected titles contain the "&", so each case checks both the letter that opens the menu and
// the letter that is marked in it.
TEST_F(KeyboardAccess, AltWithTheMarkedLetterOpensEachMenu) {
    Corvane& w = open_window();
    show_and_activate(&w);
    const struct {
        Qt::Key key;
        const char* menu;
    } cases[] = {{Qt::Key_F, "&File"},
                 {Qt::Key_S, "&Settings"},
                 {Qt::Key_P, "&Play"},
                 {Qt::Key_C, "&Copy"},
                 {Qt::Key_H, "&Help"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.menu);
        QTest::keyClick(&w, c.key, Qt::AltModifier);
        // The menu may open a little after the key press, so the popup is waited for.
        ASSERT_TRUE(wait_until([] { return QApplication::activePopupWidget() != nullptr; }));
        auto* opened = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(opened, nullptr);
        EXPECT_EQ(opened->title(), QString::fromLatin1(c.menu));
        opened->close();
        // An open menu would take the next Alt combination itself, so it has to be gone before the
        // next case.
        ASSERT_TRUE(wait_until([] { return QApplication::activePopupWidget() == nullptr; }));
    }
}

TEST_F(KeyboardAccess, EachMenuHasOneAccessKeyPerEntry) {
    Corvane& w = open_window();
    // Gives the letter after the first "&" in lower case, so "&File" gives "f" and two keys
    // differing only in case count as the same. Without a marked letter the result is a null
    // character.
    const auto access_key = [](const QString& text) {
        const int at = text.indexOf(QLatin1Char('&'));
        return at >= 0 && at + 1 < text.size() ? text.at(at + 1).toLower() : QChar();
    };
    QSet<QChar> bar_keys;
    for (QAction* item : w.menubar()->actions()) {
        SCOPED_TRACE(item->text().toStdString());
        const QChar key = access_key(item->text());
        ASSERT_FALSE(key.isNull());
        EXPECT_FALSE(bar_keys.contains(key));
        bar_keys.insert(key);
        // A new set for each menu: a letter may be used again in another menu, but not twice
        // within one.
        QSet<QChar> entry_keys;
        for (QAction* entry : item->menu()->actions()) {
            // Separators cannot be chosen and so need no key.
            if (entry->isSeparator()) continue;
            const QChar entry_key = access_key(entry->text());
            EXPECT_FALSE(entry_key.isNull()) << entry->text().toStdString();
            EXPECT_FALSE(entry_keys.contains(entry_key)) << entry->text().toStdString();
            entry_keys.insert(entry_key);
        }
    }
    // The banner entry keeps its own letter under both of its labels.
    w.toggle_banner();
    // The loop saw the entry under its label from before the switch; this checks the other one.
    EXPECT_EQ(w.hide_banner_action()->text(), QStringLiteral("&Show Banner"));
}

// Each window is opened, given an unsaved change where it has something to edit, and closed by
// Escape. Files and settings are compared only at the end, so a leak from any one of the windows
// is caught.
TEST_F(KeyboardAccess, EscapeClosesEachWindowAndSavesNothing) {
    const std::string env = "OPENAI_API_KEY=sk-file\nAI_MODEL=gpt-4o\n";
    Corvane& w = open_window(env);
    w.settings().put_prompt(QStringLiteral("Mine"), QStringLiteral("Be brief."));
    // Taken after the prompt was added, so that addition does not count as a change made by
    // Escape.
    const std::string store = prompt_store();
    show_and_activate(&w);
    const struct {
        const char* title;
        std::function<QWidget*()> open;
        // Runs after the window is active and before Escape; it does nothing where there is
        // nothing to edit.
        std::function<void(QWidget*)> change;
    } cases[] = {
        {"Keyboard Shortcuts Status", [&] { return w.check_keyboard_shortcuts(); }, [](QWidget*) {}},
        {"Terms of Use", [&] { return w.show_terms_of_use(); }, [](QWidget*) {}},
        {"App Version", [&] { return w.show_version(); }, [](QWidget*) {}},
        {"Adjust AI Models", [&] { return w.adjust_models()->dialog(); },
         [](QWidget* opened) {
             opened->findChild<QLineEdit*>(QStringLiteral("ai_entry"))->setText(QStringLiteral("gpt-typed"));
         }},
        {"Prompt Management", [&] { return w.manage_prompts()->dialog(); },
         [](QWidget* opened) {
             auto* list = opened->findChild<QListWidget*>(QStringLiteral("prompt_list"));
             list->setCurrentRow(list->count() - 1);
             opened->findChild<QPlainTextEdit*>(QStringLiteral("content_text"))
                 ->setPlainText(QStringLiteral("Edited, never saved."));
         }},
        {"Create New Prompt",
         [&] {
             // The fields are filled in here, while the dialog that gives access to them is at
             // hand, so the case's change step is empty.
             ManagePromptsDialog* prompts = w.manage_prompts();
             prompts->create_new_prompt();
             prompts->new_prompt_name_entry()->setText(QStringLiteral("Typed"));
             prompts->new_prompt_text()->setPlainText(QStringLiteral("Never saved."));
             return prompts->new_prompt_window();
         },
         [](QWidget*) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        QPointer<QWidget> opened = c.open();
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->windowTitle(), QString::fromLatin1(c.title));
        show_and_activate(opened);
        c.change(opened);
        // Sent to the control with the focus, as a real key press would be, so a text field that
        // kept Escape for itself would fail the test. The window is the target only when nothing
        // in it has the focus.
        QTest::keyClick(opened->focusWidget() ? opened->focusWidget() : opened.data(), Qt::Key_Escape);
        // A window that was merely hidden would keep the pointer set and fail here.
        EXPECT_TRUE(wait_until([&] { return opened.isNull(); })) << "Escape must close the window for good";
    }
    // The Prompt Management window under the new prompt's stays open; it closes on its own Escape.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->windowTitle() == QLatin1String("Prompt Management")) {
            QPointer<QWidget> opened = top;
            show_and_activate(top);
            QTest::keyClick(top, Qt::Key_Escape);
            EXPECT_TRUE(wait_until([&] { return opened.isNull(); }));
        }
    }
    EXPECT_EQ(env_file(), env);
    EXPECT_EQ(prompt_store(), store);
    // Checked in memory as well as in the file: the typed "gpt-typed" must not have been taken
    // over for the session either.
    EXPECT_EQ(w.settings().models().ai_model, QStringLiteral("gpt-4o"));
    // Selecting another prompt in the list must not make it the current one.
    EXPECT_EQ(w.settings().current_prompt_name(), QStringLiteral("Default"));
    // Escape drops the edits without asking and without a notice, unlike in the key dialog.
    EXPECT_TRUE(boxes.empty());
}

TEST_F(KeyboardAccess, EscapeInTheKeyDialogCancelsAsCancelDoes) {
    const std::string env = "OPENAI_API_KEY=sk-file\n";
    Corvane& w = open_window(env);
    modals.on_next_dialog([](QDialog* dialog) {
        dialog->findChild<QLineEdit*>(QStringLiteral("api_key_entry"))->setText(QStringLiteral("sk-typed"));
        // The field already holds a typed key when Escape comes, so there is something that could
        // be saved by mistake.
        QTest::keyClick(dialog->findChild<QLineEdit*>(QStringLiteral("api_key_entry")), Qt::Key_Escape);
    });
    w.change_api_key();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Update Cancelled"));
    // The key in use differs from the one in the file, so each is checked on its own, and neither
    // may have become the typed one.
    EXPECT_EQ(w.settings().api_key(), QStringLiteral("sk-test"));
    EXPECT_EQ(env_file(), env);
}

// These controls show no text, so a screen reader has only the name and description to go by. The
// left arrow leads to newer entries and the right one to older entries.
TEST_F(KeyboardAccess, ImageOnlyControlsHaveAccessibleNamesAndTheirTipsAsDescriptions) {
    Corvane& w = open_window();
    const struct {
        QWidget* widget;
        const char* name;
        const char* description;
    } cases[] = {
        {w.button_first_page(), "Latest entry", "Go to the latest entry"},
        {w.button_arrow_left(), "More recent entry", "Navigate to the more recent entry"},
        {w.button_arrow_right(), "Older entry", "Navigate to the older entry"},
        {w.banner_label(), "Corvane banner", "Opens the page about Corvane"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Asks through Qt's accessibility layer, which is what assistive tools read, not the
        // widget's own properties.
        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(c.widget);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->text(QAccessible::Name), QString::fromLatin1(c.name));
        EXPECT_EQ(reader->text(QAccessible::Description), QString::fromLatin1(c.description));
    }
}

// Focus starts on the neighbouring button, so the tip has to come from a real Tab press and go
// with the next one.
TEST_F(KeyboardAccess, TipShowsWhileTabHoldsTheFocusAndGoesWithIt) {
    Corvane& w = open_window();
    for (const char* text : {"one", "two", "three"})
        w.add_to_history(QString::fromLatin1(text));
    w.navigate_right();
    show_and_activate(&w);
    ToolTip* tip = w.button_arrow_left()->findChild<ToolTip*>();
    ASSERT_NE(tip, nullptr);

    w.button_first_page()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(w.button_first_page(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), w.button_arrow_left());
    // Fatal, because the tip window is used right after; it exists only while the tip is shown.
    ASSERT_TRUE(tip->tooltip_window);
    EXPECT_EQ(tip->tooltip_window->text(), QStringLiteral("Navigate to the more recent entry"));
    EXPECT_TRUE(tip->tooltip_window->isVisible());

    QTest::keyClick(w.button_arrow_left(), Qt::Key_Tab);
    EXPECT_FALSE(tip->tooltip_window) << "the tip goes when the focus moves on";

    // A click gives the focus too, but the pointer already shows the tip there; focus alone by mouse adds
    // none.
    w.button_arrow_left()->setFocus(Qt::MouseFocusReason);
    EXPECT_FALSE(tip->tooltip_window);
}

// Compares two pictures of the same button, one without and one with the focus.
TEST_F(KeyboardAccess, RoundedButtonShowsAMarkWhileItHasTheFocus) {
    Corvane& w = open_window();
    show_and_activate(&w);
    RoundedButton* button = w.record_button_edit();
    // Moves the focus away first, in case the button got it when the window became active.
    w.device_combo()->setFocus(Qt::TabFocusReason);
    const QImage without = button->grab().toImage();
    button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(button->hasFocus());
    const QImage with = button->grab().toImage();
    // A light ring just inside the top edge, over the middle of the button where no text is.
    const auto light_band = [](const QImage& image, int band) {
        // Looks down the middle column from the top edge. Grey runs from 0 to 255, so above 200 is
        // clearly light.
        for (int y = 0; y < band; ++y) {
            if (qGray(image.pixel(image.width() / 2, y)) > 200) return true;
        }
        return false;
    };
    // Six logical pixels in the picture's own pixels: on a screen with a ratio of 2 that is 12
    // rows.
    const int band = static_cast<int>(6 * button->devicePixelRatioF());
    // Shows that the light pixels come from the focus mark and not from the button's usual look.
    EXPECT_FALSE(light_band(without, band));
    EXPECT_TRUE(light_band(with, band));
}

}  // namespace
}  // namespace corvane::test
