// Error boxes that say what to do next, driven by real failures of the service, and the pages the program's
// links open.
#include <QDesktopServices>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <functional>

#include "core/failure_advice.h"
#include "gui/dialogs/adjust_models_dialog.h"
#include "gui/widgets/link_label.h"
#include "support/fake_openai_server.h"
#include "support/main_window_fixture.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

// Takes the URLs handed to the desktop's browser in place of the browser, while alive.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    // Qt calls the handler by the name "open", so the name given here and the method below must
    // stay the same. Shipped pages open under the file scheme and the service's pages under https,
    // so both are caught.
    UrlCatcher() {
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
    }
    ~UrlCatcher() override {
        // The handlers hold for the whole process, so they are taken off again for whatever runs
        // after this test.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }
    // Q_INVOKABLE is what lets Qt find the method by name; without it no URL would be recorded.
    Q_INVOKABLE void open(const QUrl& url) { opened.push_back(url); }
    std::vector<QUrl> opened;
};

// A file that cannot be opened reads as an empty string, just like an empty file, so a caller that
// needs the text must check for it, as LinksLeadToPagesThatExist does.
QString read_text(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// A tenth of a second of 16 kHz mono 16-bit silence, as a WAV file.
std::string short_recording() {
    // 16000 samples a second times 2 bytes times 0.1 s makes 3200 bytes.
    const std::uint32_t data_size = 3200;
    std::string wav = "RIFF";
    // WAV numbers are little-endian, so the low byte goes first: put(3200, 4) appends the bytes 80
    // 0C 00 00 in hex.
    const auto put = [&wav](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            wav += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    // The RIFF size counts what follows the field itself: 4 bytes of "WAVE", 24 of the format
    // chunk, 8 of the data chunk's header and the samples, 3236 in all.
    put(36 + data_size, 4);
    wav += "WAVEfmt ";
    // In order: the chunk's length, 1 for PCM, one channel, the sample rate, bytes per second
    // (16000 times 2), bytes per frame and bits per sample. A change of rate or sample width must
    // be carried into the two derived values.
    for (const auto& [value, bytes] :
         {std::pair{16u, 4}, {1u, 2}, {1u, 2}, {16000u, 4}, {32000u, 4}, {2u, 2}, {16u, 2}})
        put(value, bytes);
    wav += "data";
    put(data_size, 4);
    wav.append(data_size, '\0');
    return wav;
}

// Puts the real window in front of a fake service: the base address in the environment leads to
// the fake, and a recording lies ready on disk, so a test needs neither a microphone nor the
// network.
class FailureAdvice : public MainWindowTest {
  protected:
    // The base class goes first, so that nothing it sets up can replace the address and the
    // recording put in place here.
    void SetUp() override {
        MainWindowTest::SetUp();
        ::setenv("OPENAI_BASE_URL", fake.base_url().c_str(), 1);
        write_file(scratch.file(QStringLiteral("tmp/temp_recording.wav")), short_recording());
    }

    // Sends the recording in `mode` as "Retry Last Recording" does and waits for the run's end.
    void run(Corvane& w, const char* mode) {
        w.paste_checkbox()->setChecked(false);
        w.dictation().set_current_button_mode(mode_of(QString::fromLatin1(mode)));
        w.dictation().retry_last_recording();
        // A failed assertion here leaves only run(), not the test that called it. Both conditions
        // are needed: the worker threads must have ended and the window must have gone back to
        // idle, which shows that it has dealt with the result.
        ASSERT_TRUE(wait_until(
            [&] {
                return w.dictation().processing_threads_running() == 0 &&
                       w.status_label()->text() == QLatin1String("Status: Idle");
            },
            20000));
    }

    FakeOpenAIServer fake;
};

// Each case queues the fake's replies, sends the recording once and takes the one error box apart
// line by line: the lead with the error, the copy-edit hint where there is one, then the expected
// step.
TEST_F(FailureAdvice, EachFailureOfTheServiceAddsItsNextStep) {
    const QString network_step = QStringLiteral(
        "Check the network connection, and OPENAI_BASE_URL if the settings file sets one; Play > Retry Last "
        "Recording then sends the same recording again.");
    const struct {
        const char* name;
        const char* mode;
        // Taken in the order of the requests. The "edit" mode makes two, so its case first needs a
        // good transcript before the copy-edit can fail.
        std::vector<FakeReply> replies;
        std::string base_url;  // empty: the fake
        bool short_time_out;
        QString title;
        QString step;  // empty: no line is added
    } cases[] = {
        {"rejected key",
         "transcribe",
         {FakeReply::error(401, "Incorrect API key provided.", "invalid_request_error", "invalid_api_key")},
         {},
         false,
         "Transcription Error",
         "Check the API key, or enter a new one in Settings > Change API Key."},
        {"unknown model",
         "transcribe",
         {FakeReply::error(404, "The model `whisper-9` does not exist or you do not have access to it.",
                           "invalid_request_error", "model_not_found")},
         {},
         false,
         "Transcription Error",
         "The model whisper-9 is not available. Switch to gpt-transcribe, then Play > Retry Last Recording "
         "sends the recording again."},
        {"no quota left",
         "transcribe",
         {FakeReply::error(429,
                           "You exceeded your current quota, please check your plan and billing details.",
                           "insufficient_quota", "insufficient_quota")},
         {},
         false,
         "Transcription Error",
         "The OpenAI account has no quota left; check the account's billing settings."},
        {"no quota left for the copy-edit",
         "edit",
         {FakeReply::transcript("said"),
          FakeReply::error(429,
                           "You exceeded your current quota, please check your plan and billing details.",
                           "insufficient_quota", "insufficient_quota")},
         {},
         false,
         "GPT Processing Error",
         "The OpenAI account has no quota left; check the account's billing settings."},
        {"connection refused", "transcribe", {}, kNoServiceUrl, false, "Transcription Error", network_step},
        {"no answer in time",
         "transcribe",
         {FakeReply::transcript("too late").after(3s)},
         {},
         true,
         "Transcription Error",
         network_step},
        // A failure the user cannot act on gets no line.
        {"corrupt file",
         "transcribe",
         {FakeReply::error(400, "Audio file might be corrupted or unsupported", "invalid_request_error")},
         {},
         false,
         "Transcription Error",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Boxes pile up over the cases, so they are cleared for the count below to mean this run
        // alone.
        modals.boxes.clear();
        for (const FakeReply& reply : c.replies)
            fake.enqueue(reply);
        // Set before the window is made; after the run the variable goes back to the fake's
        // address, or the later cases would never reach their queued replies.
        if (!c.base_url.empty()) ::setenv("OPENAI_BASE_URL", c.base_url.c_str(), 1);
        Corvane& w = make_window(kFakeApiKey);
        // The same name as in the fake's "does not exist" reply, and the one the expected step
        // quotes.
        change_models(w, [&](ModelChoice& m) { m.transcription_model = QStringLiteral("whisper-9"); });
        if (c.short_time_out) {
            // The program's own limit is ten minutes; the same client with a shorter one meets it in time.
            OpenAIClientOptions options;
            // Half a second runs out well before the fake's three-second delay. Without retries
            // the one queued reply matches the one request.
            options.request_timeout = 500ms;
            options.max_retries = 0;
            w.dictation().use_client(make_openai_client(kFakeApiKey, options));
        }
        run(w, c.mode);
        ::setenv("OPENAI_BASE_URL", fake.base_url().c_str(), 1);

        // Fatal, because the first box is read right after.
        ASSERT_EQ(modals.boxes.size(), 1u);
        const SeenBox& box = modals.boxes[0];
        EXPECT_EQ(box.title, c.title);
        const QString lead = c.title == QLatin1String("Transcription Error")
                                 ? QStringLiteral("An error occurred while Transcribing: ")
                                 : QStringLiteral("An error occurred while processing with GPT: ");
        EXPECT_TRUE(box.text.startsWith(lead)) << box.text.toStdString();
        QStringList lines = box.text.split(QLatin1Char('\n'));
        // A failed copy-edit first says how to get the unedited text.
        if (c.title == QLatin1String("GPT Processing Error")) {
            // Guards the access to the second line and its removal below.
            ASSERT_GE(lines.size(), 2) << box.text.toStdString();
            EXPECT_EQ(lines[1],
                      QStringLiteral("Copy > Last Transcript puts the unedited text on the clipboard."));
            // With the hint gone, both kinds of failure have the same shape: a copy-edit box of
            // three lines becomes the lead and the step, as for a transcription.
            lines.removeAt(1);
        }
        if (c.step.isEmpty()) {
            // A box without a step must not even end in an empty line, which the split would count
            // as a second one.
            EXPECT_EQ(lines.size(), 1) << box.text.toStdString();
        } else {
            ASSERT_EQ(lines.size(), 2) << box.text.toStdString();
            EXPECT_EQ(lines[1], c.step);
        }
    }
}

// Calls the advice functions directly, without a window or a service.
TEST(FailureAdviceLines, OtherFailuresGetNoStep) {
    // Not an ApiError: a local failure that no change of key, model or network would cure.
    EXPECT_TRUE(next_step_after(std::runtime_error("Could not open the recording"), "m").isEmpty());
    EXPECT_TRUE(next_step_after(ApiError("Request cancelled."), "m").isEmpty());
    // Being an answer from the service is not enough to earn a step; the status counts too, and
    // 500 has none.
    EXPECT_TRUE(
        next_step_after(ApiError("Error code: 500 - boom", "", ApiError::Kind::answer, 500), "m").isEmpty());
    // An empty step leaves the text as it was, with no line break added.
    EXPECT_EQ(with_next_step(QStringLiteral("Text"), QString()), QStringLiteral("Text"));
}

TEST_F(FailureAdvice, KeyDialogLinkOpensTheShippedHelpPage) {
    UrlCatcher browser;
    Corvane& w = open_window();
    // Has to be registered before change_api_key(), which returns only once the dialog has been
    // closed from in here.
    modals.on_next_dialog([](QDialog* dialog) {
        auto* link = dialog->findChild<LinkLabel*>(QStringLiteral("api_key_help_link"));
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->text(), QStringLiteral("How to obtain an OpenAI API key"));
        QTest::mouseClick(link, Qt::LeftButton);
        // The keyboard reaches it too.
        link->setFocus();
        QTest::keyClick(link, Qt::Key_Return);
        dialog->reject();
    });
    w.change_api_key();
    // One URL from the click and one from the Return key.
    ASSERT_EQ(browser.opened.size(), 2u);
    for (const QUrl& url : browser.opened) {
        ASSERT_TRUE(url.isLocalFile()) << url.toString().toStdString();
        EXPECT_TRUE(QFileInfo(url.toLocalFile()).isFile()) << url.toString().toStdString();
        EXPECT_EQ(url.toLocalFile(), QString::fromStdString(w.resource_path(kApiKeyHelpPage)));
        const QString page = read_text(url.toLocalFile());
        EXPECT_TRUE(page.contains(QStringLiteral("href=\"https://platform.openai.com/api-keys\"")));
    }
}

// Every link the windows offer opens a shipped page that exists, or one of the service's own pages.
TEST_F(FailureAdvice, EveryLinkOpensAPageThatExists) {
    Corvane& w = open_window();
    QList<LinkLabel*> links = w.findChildren<LinkLabel*>();
    // This dialog stays open during the test, so its links can join the list and be checked at the
    // end; the key dialog's links are checked while that dialog is up.
    QWidget* models = w.adjust_models()->dialog();
    for (LinkLabel* link : models->findChildren<LinkLabel*>())
        links.push_back(link);
    modals.on_next_dialog([&](QDialog* dialog) {
        for (LinkLabel* link : dialog->findChildren<LinkLabel*>()) {
            if (link->url.isLocalFile()) {
                EXPECT_TRUE(QFileInfo(link->url.toLocalFile()).isFile()) << link->text().toStdString();
            }
            EXPECT_FALSE(link->url.isEmpty());
        }
        dialog->reject();
    });
    w.change_api_key();
    EXPECT_EQ(modals.dialogs_seen, 1);

    int pages = 0;
    for (LinkLabel* link : links) {
        SCOPED_TRACE(link->objectName().toStdString());
        if (link == w.hide_banner_link()) continue;  // a command, not a page
        ASSERT_TRUE(link->url.isValid());
        if (link->url.isLocalFile()) {
            EXPECT_TRUE(QFileInfo(link->url.toLocalFile()).isFile()) << link->url.toString().toStdString();
            ++pages;
        } else {
            // Compares the host alone, so the service may move a page's path without breaking the
            // test.
            EXPECT_EQ(link->url.host(), QStringLiteral("platform.openai.com"))
                << link->url.toString().toStdString();
        }
    }
    EXPECT_EQ(pages, 2) << "the banner and the \"Powered by\" line open the page about Corvane";
    models->close();
}

// The shipped pages link to each other and to the service's own pages only; no address in the sources is
// a stand-in for a page that does not exist.
TEST(ShippedPages, LinksLeadToPagesThatExist) {
    // Reads the pages from the source tree, not from where a build or an installation puts them.
    const QString source = QStringLiteral(CORVANE_SOURCE_DIR);
    const QRegularExpression href(QStringLiteral("href=\"([^\"]+)\""));
    int links = 0;
    for (const char* page : {"assets/about.html", "assets/api-key-help.html"}) {
        SCOPED_TRACE(page);
        const QString path = source + QLatin1Char('/') + QLatin1String(page);
        const QString text = read_text(path);
        ASSERT_FALSE(text.isEmpty());
        for (auto match = href.globalMatch(text); match.hasNext();) {
            const QUrl url(match.next().captured(1));
            ++links;
            // A link without a scheme is looked up next to the page that holds it. Only its path
            // is used, so a fragment after "#" does not count as part of the file name.
            if (url.isRelative()) {
                EXPECT_TRUE(QFileInfo(QFileInfo(path).dir().filePath(url.path())).isFile())
                    << url.toString().toStdString();
            } else {
                // The prefix is 28 characters long with its final slash, which keeps out a longer
                // host name that merely begins the same way.
                EXPECT_EQ(url.toString().left(28), QStringLiteral("https://platform.openai.com/"))
                    << url.toString().toStdString();
            }
        }
    }
    // Keeps the loop from passing because the pattern matched nothing.
    EXPECT_GE(links, 3);

    // Matches a web address whose host ends in ".example", with a slash, a quote or white space
    // right after it.
    const QRegularExpression placeholder(QStringLiteral("https?://[^\"\\s]*\\.example[/\"\\s]"));
    for (const char* folder : {"utils", "platform", "assets"}) {
        QDirIterator files(source + QLatin1Char('/') + QLatin1String(folder), QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString file = files.next();
            if (!file.endsWith(QLatin1String(".cpp")) && !file.endsWith(QLatin1String(".h")) &&
                !file.endsWith(QLatin1String(".html")))
                continue;
            const QRegularExpressionMatch found = placeholder.match(read_text(file));
            EXPECT_FALSE(found.hasMatch()) << file.toStdString() << ": " << found.captured().toStdString();
        }
    }
}

}  // namespace
}  // namespace corvane::test

#include "failure_advice_test.moc"
