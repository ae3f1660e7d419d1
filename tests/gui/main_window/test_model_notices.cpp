// The service's model list against the loopback fake: notices about models in use that the service retires
// or no longer offers, and the models dialog's completions.
#include <QAbstractItemModel>
#include <QCompleter>
#include <QCoreApplication>
#include <QPointer>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>

#include "app/data_folders.h"
#include "core/openai_wire.h"
#include "gui/dialogs/adjust_models_dialog.h"
#include "support/fake_openai_server.h"
#include "support/main_window_fixture.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

// Runs real main windows against a fake service and checks what they tell the user about the
// models in use. A test writes the settings file and sets the fake's reply before it makes a
// window, since the window asks for the list soon after it is up. settle() then lets the check
// finish, and the test reads the recorded boxes, the colour and tooltip of the model line, and the
// saved settings. Windows made in one test share its data folder, so a notice recorded by one is
// known to the next.
std::string in_days(int days) {
    return QDate::currentDate().addDays(days).toString(Qt::ISODate).toStdString();
}

// Reads the completer's whole source model, not the rows matching a typed prefix, so the result
// does not depend on what the entry holds. The strings are the display texts, which may carry a
// shutdown date after the id.
QStringList completions(QCompleter* completer) {
    QStringList shown;
    const QAbstractItemModel* list = completer->model();
    for (int row = 0; row < list->rowCount(); ++row)
        shown << list->index(row, 0).data().toString();
    return shown;
}

class ModelNoticesTest : public MainWindowTest {
  protected:
    // The address goes into the environment after the base set-up and before a test body can make
    // a window. Tests that need an unreachable service overwrite it afterwards.
    void SetUp() override {
        MainWindowTest::SetUp();
        ::setenv("OPENAI_BASE_URL", fake.base_url().c_str(), 1);
    }

    // Waits until every model-list request has been answered and its answer handled (boxes included).
    static void settle(Corvane& w) {
        // A timeout here ends only this helper, not the test that called it, so the checks after a
        // failed settle() still run and may fail as well.
        ASSERT_TRUE(wait_until([&] { return !w.model_checks().busy(); }, 15000));
        QCoreApplication::processEvents();
    }

    // The warning colour is set on the label's palette, so the palette is compared rather than any
    // drawn pixels.
    static bool orange(const Corvane& w) {
        return w.model_label()->palette().color(QPalette::WindowText) == QColor("orange");
    }

    FakeOpenAIServer fake;
    // A user who chose the models of an earlier year and keeps them.
    static constexpr const char* kOldModels = "# mine\nTRANSCRIPTION_MODEL=whisper-1\nAI_MODEL=gpt-4o\n";
};

// The first case sets the bounds of "soon": whisper-1 at 30 days brings a box, gpt-4o at 400 days
// neither a box nor a word in the tooltip. In the second case no model has a date, and the box
// comes from gpt-4o being absent from the list.
TEST_F(ModelNoticesTest, ModelShuttingDownSoonOrMissingTurnsTheLineOrangeWithOneBox) {
    const struct {
        const char* label;
        std::vector<FakeModel> models;
        QString title;
        QString text;
        QString tooltip;
        QString offered;  // the switch the box offers, if any
    } cases[] = {
        {"near shutdown, with nothing else listed to offer",
         {{"whisper-1", in_days(30)}, {"gpt-4o", in_days(400)}},
         "Model Retirement",
         QString::fromStdString("The service shuts down the model whisper-1 on " + in_days(30) +
                                "; requests to it will then fail.\n\nTo choose another model, use Settings > "
                                "Adjust AI Models."),
         QString::fromStdString("whisper-1 shuts down on " + in_days(30)),
         ""},
        {"missing from the list",
         {{"whisper-1", ""}, {"gpt-4o-mini", ""}},
         "Model Not Available",
         "The service does not offer the model gpt-4o; requests to it will fail.\n\nTo choose another model, "
         "use Settings > Adjust AI Models.",
         "gpt-4o is not offered by the service",
         "gpt-4o-mini"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts with no record of earlier notices, or the limit of one box per model
        // per day could carry over from the case before. Removing a file that does not exist is no
        // error.
        std::filesystem::remove(data_folders().model_notices_file());
        write_file(scratch.file(QStringLiteral("config/.env")), kOldModels);
        modals.boxes.clear();
        fake.set_models(c.models);
        // Kept: the line stays marked.
        if (!c.offered.isEmpty()) modals.answer_next_box(QMessageBox::No);
        Corvane& w = make_window(kFakeApiKey);
        EXPECT_FALSE(orange(w)) << "the window is up before the list is asked for";
        settle(w);

        // Stops the test here when the count is wrong, because the lines below index the first
        // box.
        ASSERT_EQ(modals.boxes.size(), 1u);
        EXPECT_EQ(modals.boxes[0].title, c.title);
        EXPECT_EQ(modals.boxes[0].text, c.text);
        EXPECT_EQ(modals.boxes[0].icon, QMessageBox::Information);
        if (!c.offered.isEmpty()) {
            // Enter takes the switch and Escape keeps the model. The kept name is fixed as gpt-4o
            // because only the second case has a successor to offer.
            EXPECT_EQ(modals.boxes[0].default_button, "Switch to " + c.offered);
            EXPECT_EQ(modals.boxes[0].escape_button, QStringLiteral("Keep gpt-4o"));
        }
        EXPECT_EQ(env_file(), kOldModels) << "kept: the settings file is left alone";
        EXPECT_TRUE(orange(w));
        EXPECT_EQ(w.model_label()->toolTip(), c.tooltip);
        // The label's text stays the plain list of models and language; only its colour and
        // tooltip carry the warning.
        EXPECT_EQ(w.model_label()->text(), QStringLiteral("whisper-1 (Auto Detect), gpt-4o, Default"));
    }
}

// No answer is queued here, so both boxes are closed with their default button, which is the
// switch.
TEST_F(ModelNoticesTest, DefaultAnswerSwitchesToTheSuccessorAndRewritesOnlyThatSetting) {
    // The quotes around gpt-4o and the unrelated language line are there for the rewrite: the new
    // value is written without quotes, and WHISPER_LANGUAGE must come through unchanged.
    write_file(scratch.file(QStringLiteral("config/.env")),
               "TRANSCRIPTION_MODEL=whisper-1\nAI_MODEL='gpt-4o'\nWHISPER_LANGUAGE=de\n");
    // Both models in use are close to shutdown and the successors have no date. gpt-5.4 and
    // gpt-5.4-mini are both listed, and the box for gpt-4o must pick the mini one.
    fake.set_models({{"whisper-1", in_days(30)},
                     {"gpt-4o", in_days(20)},
                     {"gpt-transcribe", ""},
                     {"gpt-5.4", ""},
                     {"gpt-5.4-mini", ""}});
    Corvane& w = make_window(kFakeApiKey);
    settle(w);

    // The transcription model is asked about first, the AI model second; the indexes below rely on
    // that order.
    ASSERT_EQ(modals.boxes.size(), 2u);
    EXPECT_EQ(modals.boxes[0].default_button, QStringLiteral("Switch to gpt-transcribe"));
    EXPECT_EQ(modals.boxes[0].escape_button, QStringLiteral("Keep whisper-1"));
    EXPECT_EQ(modals.boxes[1].default_button, QStringLiteral("Switch to gpt-5.4-mini"));
    EXPECT_EQ(modals.boxes[1].escape_button, QStringLiteral("Keep gpt-4o"));
    EXPECT_EQ(env_file(), "TRANSCRIPTION_MODEL=gpt-transcribe\nAI_MODEL=gpt-5.4-mini\nWHISPER_LANGUAGE=de\n");
    // The switch must reach the settings in memory as well as the file, otherwise the running
    // window would go on using the old models until a restart.
    EXPECT_EQ(w.settings().models().transcription_model, QStringLiteral("gpt-transcribe"));
    EXPECT_EQ(w.settings().models().ai_model, QStringLiteral("gpt-5.4-mini"));
    EXPECT_EQ(w.model_label()->text(), QStringLiteral("gpt-transcribe (DE), gpt-5.4-mini, Default"));
    EXPECT_FALSE(orange(w));
    EXPECT_EQ(w.model_label()->toolTip(), QString());
}

TEST_F(ModelNoticesTest, OneBoxPerModelPerDayAlsoAcrossRestarts) {
    write_file(scratch.file(QStringLiteral("config/.env")), kOldModels);
    // Nothing but the two old models is listed, so the boxes have no successor to offer and both
    // models stay in use for the later checks.
    fake.set_models({{"whisper-1", in_days(10)}, {"gpt-4o", in_days(20)}});
    Corvane& first = make_window(kFakeApiKey);
    settle(first);
    ASSERT_EQ(modals.boxes.size(), 2u) << "one box for each model";

    // A second check in the same window finds the same two models due. It must add no box, yet the
    // line stays orange, as the colour follows the state of the models and not the boxes.
    first.model_checks().check_models_in_background();
    settle(first);
    EXPECT_EQ(modals.boxes.size(), 2u) << "shown again the same day";
    EXPECT_TRUE(orange(first));

    Corvane& second = make_window(kFakeApiKey);
    settle(second);
    EXPECT_EQ(modals.boxes.size(), 2u) << "shown again after a restart the same day";
    EXPECT_TRUE(orange(second));

    // Moves only the window's idea of today. The shutdown dates come from the real date, so they
    // are now 9 and 19 days away, still near, and two new boxes bring the count from 2 to 4.
    second.model_checks().today = [] { return QDate::currentDate().addDays(1); };
    second.model_checks().check_models_in_background();
    settle(second);
    EXPECT_EQ(modals.boxes.size(), 4u) << "not shown the next day";
}

TEST_F(ModelNoticesTest, RecordIsKeptInTheStateFolderNotTheWorkingDirectory) {
    // A data folder away from the working directory, as for a start from the home folder.
    QTemporaryDir data;
    const DataFolders folders = DataFolders::under(data.path().toStdString(), DataFolders::Origin::Option);
    use_data_folders(folders);
    // The other tests' folders follow their working directory.
    struct Forget {
        // A destructor undoes the override however the test ends. It is declared after the
        // temporary directory and so runs before that directory is deleted.
        ~Forget() { forget_data_folders(); }
    } forget;
    write_file(folders.env_file(), kOldModels);
    fake.set_models({{"whisper-1", in_days(10)}, {"gpt-4o", in_days(20)}});
    settle(make_window(kFakeApiKey));
    EXPECT_EQ(modals.boxes.size(), 2u);
    EXPECT_NE(read_file(folders.model_notices_file()), "");
    EXPECT_FALSE(std::filesystem::exists(scratch.file(QStringLiteral("config"))))
        << "nothing is written under the working directory";

    // Read from there too: the same day, no box again.
    settle(make_window(kFakeApiKey));
    EXPECT_EQ(modals.boxes.size(), 2u);
}

TEST_F(ModelNoticesTest, NoBoxWhenTheListCannotBeHad) {
    // Longer than the list that is read: the model in use could be listed past any cut.
    std::string long_list = R"({"object":"list","data":[{"id":"whisper-1"})";
    // With whisper-1 in front, the list holds kMaxListedModels + 1 entries, one more than is read.
    for (std::size_t i = 0; i < kMaxListedModels; ++i)
        long_list += R"(,{"id":"model-)" + std::to_string(i) + R"("})";
    long_list += "]}";
    const struct {
        const char* label;
        // Without a value the fake keeps the reply of the case before, which does not matter
        // because that window is pointed at an address where nothing listens.
        std::optional<FakeReply> reply;
        bool listening;
    } cases[] = {
        {"service without a model list", FakeReply::error(404, "Not Found", "invalid_request_error"), true},
        {"garbage", FakeReply::raw(200, "<html>Sign in to the proxy</html>", "text/html"), true},
        {"empty list", FakeReply::raw(200, R"({"object":"list","data":[]})", "application/json"), true},
        {"a list longer than is read", FakeReply::raw(200, long_list, "application/json"), true},
        {"nothing listening", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.reply) fake.set_models_reply(*c.reply);
        ::setenv("OPENAI_BASE_URL", c.listening ? fake.base_url().c_str() : kNoServiceUrl, 1);
        // Would be due if the list could be had.
        Corvane& w = make_window(kFakeApiKey);
        // whisper-0 is in none of the replies, so a list taken at face value would report it as
        // not offered. The check is then started by hand, as the one made at start may have looked
        // at the earlier model.
        change_models(w, [&](ModelChoice& m) { m.transcription_model = QStringLiteral("whisper-0"); });
        w.model_checks().check_models_in_background();
        settle(w);
        EXPECT_TRUE(modals.boxes.empty());
        EXPECT_FALSE(orange(w));
        EXPECT_EQ(w.model_label()->toolTip(), QString());
    }
}

TEST_F(ModelNoticesTest, SaveChangesChecksTheModelsNowInUse) {
    Corvane& w = make_window(kFakeApiKey);
    settle(w);
    ASSERT_TRUE(modals.boxes.empty()) << "the fake lists the default models";

    AdjustModelsDialog* dialog = w.adjust_models();
    dialog->ai_entry()->setText(QStringLiteral("gpt-9"));
    // Queued before the save, because the box appears while settle() waits for the new check. "No"
    // keeps gpt-9, so the line stays marked.
    modals.answer_next_box(QMessageBox::No);
    ASSERT_TRUE(dialog->save_model_settings());
    settle(w);
    ASSERT_EQ(modals.boxes.size(), 1u);
    EXPECT_EQ(modals.boxes[0].title, QStringLiteral("Model Not Available"));
    EXPECT_EQ(w.settings().models().ai_model, QStringLiteral("gpt-9")) << "kept";
    EXPECT_TRUE(orange(w));
    EXPECT_EQ(w.model_label()->toolTip(), QStringLiteral("gpt-9 is not offered by the service"));

    dialog = w.adjust_models();
    dialog->ai_entry()->setText(QStringLiteral("gpt-4o-mini"));
    ASSERT_TRUE(dialog->save_model_settings());
    settle(w);
    // Still the one box from before: a listed model brings no notice, and the check after the save
    // also clears the colour and tooltip.
    EXPECT_EQ(modals.boxes.size(), 1u);
    EXPECT_FALSE(orange(w));
    EXPECT_EQ(w.model_label()->toolTip(), QString());
}

TEST_F(ModelNoticesTest, DialogOpensAtOnceAndOffersTheListedModels) {
    fake.set_models({{"whisper-1", "2031-02-26"},
                     {"gpt-transcribe", ""},
                     {"gpt-4o", "2031-01-14"},
                     {"gpt-5", ""},
                     {"tts-1", ""},
                     {"text-embedding-3-small", ""}});
    // Holds the list back for 1.5 seconds, so the dialog is open and can be seen with empty
    // completions before the answer arrives.
    fake.set_models_reply(FakeReply{}.after(1500ms));
    write_file(scratch.file(QStringLiteral("config/.env")), kOldModels);
    Corvane& w = make_window(kFakeApiKey);
    AdjustModelsDialog* dialog = w.adjust_models();
    EXPECT_TRUE(dialog->dialog()->isVisible());
    EXPECT_TRUE(completions(dialog->transcription_completer()).isEmpty()) << "the list came first";

    ASSERT_TRUE(wait_until([&] { return !completions(dialog->ai_completer()).isEmpty(); }, 10000));
    // Each entry gets only models of its own kind, in sorted order: whisper-1 was sent first but
    // comes after gpt-transcribe. tts-1 and the embedding model fit neither entry and appear in
    // neither list.
    EXPECT_EQ(completions(dialog->transcription_completer()),
              (QStringList{"gpt-transcribe", "whisper-1 (shuts down 2031-02-26)"}));
    EXPECT_EQ(completions(dialog->ai_completer()), (QStringList{"gpt-4o (shuts down 2031-01-14)", "gpt-5"}));

    // A chosen completion puts the bare id in the entry.
    dialog->transcription_completer()->setCompletionPrefix(QStringLiteral("WHIS"));
    // "WHIS" finds whisper-1, so case does not count, and "4o" below finds gpt-4o, so the match
    // may lie inside the id. The completion is the id without the date that the list shows.
    EXPECT_EQ(dialog->transcription_completer()->currentCompletion(), QStringLiteral("whisper-1"));
    dialog->ai_completer()->setCompletionPrefix(QStringLiteral("4o"));
    EXPECT_EQ(dialog->ai_completer()->currentCompletion(), QStringLiteral("gpt-4o"));
    settle(w);
    EXPECT_TRUE(modals.boxes.empty());
}

TEST_F(ModelNoticesTest, DialogWorksWithoutTheList) {
    for (const bool listening : {true, false}) {
        SCOPED_TRACE(listening ? "service without a model list" : "nothing listening");
        fake.without_models_endpoint();
        ::setenv("OPENAI_BASE_URL", listening ? fake.base_url().c_str() : kNoServiceUrl, 1);
        Corvane& w = make_window(kFakeApiKey);
        AdjustModelsDialog* dialog = w.adjust_models();
        EXPECT_TRUE(dialog->dialog()->isVisible());
        settle(w);
        EXPECT_TRUE(completions(dialog->transcription_completer()).isEmpty());
        EXPECT_TRUE(completions(dialog->ai_completer()).isEmpty());
        // Without a list there is nothing to check a name against, so any id can be saved, and the
        // check that follows the save must stay silent.
        dialog->transcription_entry()->setText(QStringLiteral("my-local-whisper"));
        ASSERT_TRUE(dialog->save_model_settings());
        EXPECT_EQ(w.settings().models().transcription_model, QStringLiteral("my-local-whisper"));
        settle(w);
        EXPECT_TRUE(modals.boxes.empty());
    }
}

}  // namespace
}  // namespace corvane::test
