#include "app/delivery.h"

#include <QGuiApplication>
#include <QRandomGenerator>
#include <QThread>

#include <chrono>

#include "app/clipboard_snapshot.h"
#include "base/console.h"
#include "platform/x11/clipboard_fetches.h"

namespace corvane {
namespace {

// How long a delivery keeps the clipboard for the pasting application at most.
constexpr std::chrono::milliseconds kFetchWait{2000};
// How long a paste's text stays on a clipboard whose fetch cannot be seen before the earlier content comes
// back; a focused application asks for it within milliseconds of the chord.
constexpr std::chrono::milliseconds kUnseenFetchWait{500};
// How long a copy chord's text may take to reach the clipboard; one that has not by then found nothing
// selected.
constexpr std::chrono::milliseconds kCopyWait{600};
// How long the focus may take to leave Corvane's window for the application it is given back to.
constexpr std::chrono::milliseconds kFocusWait{1000};

}  // namespace

Delivery::Delivery(const Settings& settings, const UiThread& ui, Boxes& boxes, bool is_mac,
                   Keyboards keyboards, QObject* parent)
    : QObject(parent),
      settings_(settings),
      ui_(ui),
      boxes_(boxes),
      is_mac_(is_mac),
      keyboards_(std::move(keyboards)) {}

Delivery::~Delivery() = default;

void Delivery::use(std::unique_ptr<DesktopClipboard> clipboard, PasteChain chain) {
    desktop_clipboard_ = std::move(clipboard);
    paste_chain_ = std::move(chain);
}

const PasteChain& Delivery::paste_chain() {
    make_delivery();
    return paste_chain_;
}

void Delivery::make_delivery() {
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!desktop_clipboard_) desktop_clipboard_ = make_desktop_clipboard(environment);
    if (paste_chain_.mechanisms().empty()) {
        paste_chain_ = make_paste_chain(environment, keyboards_.keyboard, keyboards_.remote_desktop_offered,
                                        keyboards_.remote_desktop);
    }
}

std::optional<QString> Delivery::selected_text() {
    make_delivery();
    return desktop_clipboard_->text(DesktopClipboard::Selection::Primary);
}

std::optional<QString> Delivery::copy_selection(const std::vector<std::string>& focused) {
    // A delivery under way owns the clipboard until its text is fetched.
    const std::lock_guard<std::mutex> delivery(delivery_mutex_);
    if (!ui_.run_and_wait([this] { make_delivery(); })) return std::nullopt;
    PasteMechanism* const route = paste_chain_.first_available();
    const std::optional<std::string> chord = copy_chord_for(focused, settings_.terminal_chords());
    if (!route || !chord) {
        console_line(route
                         ? "The selected text cannot be copied: no copy chord is known for " + focused.back()
                         : std::string("The selected text cannot be copied: this desktop offers no way of "
                                       "pressing keys in the focused application"));
        return std::nullopt;
    }
    // A text of our own goes on the clipboard first, so that the copy shows as the clipboard holding
    // anything else, even the text it held before; nothing selected leaves ours there.
    struct Copy {
        QString ours = QStringLiteral("corvane-copy-%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
        std::shared_ptr<ClipboardSnapshot> earlier;
        bool placed = false;
        QString now;
    };
    const auto copy = std::make_shared<Copy>();
    ui_.run_and_wait([this, copy] {
        copy->earlier =
            std::make_shared<ClipboardSnapshot>(ClipboardSnapshot::take(*desktop_clipboard_, false));
        try {
            desktop_clipboard_->set_text(copy->ours);
            copy->placed = true;
        } catch (const std::exception& e) {
            console_line(std::string("The selected text cannot be copied: ") + e.what());
        }
    });
    if (!copy->placed) return std::nullopt;
    std::optional<QString> selection;
    try {
        route->send(*chord);
        const auto deadline = std::chrono::steady_clock::now() + kCopyWait;
        copy->now = copy->ours;
        while (copy->now == copy->ours && std::chrono::steady_clock::now() < deadline) {
            QThread::msleep(20);
            if (!ui_.run_and_wait([this, copy] {
                    copy->now =
                        desktop_clipboard_->text(DesktopClipboard::Selection::Clipboard).value_or(copy->ours);
                })) {
                return std::nullopt;
            }
        }
        selection = copy->now == copy->ours ? QString() : copy->now;
    } catch (const std::exception& e) {
        console_line(std::string("The selected text could not be copied: ") + e.what());
    }
    const QString over = selection && !selection->isEmpty() ? *selection : copy->ours;
    ui_.run_and_wait([copy, over] { copy->earlier->put_back_over(over); });
    return selection;
}

std::vector<std::string> Delivery::focused_application() {
    if (!ui_.run_and_wait([this] { make_delivery(); })) return {};
    PasteMechanism* const route = paste_chain_.first_available();
    return route ? route->focused_application() : std::vector<std::string>();
}

void Delivery::auto_copy_text(const QString& text) {
    make_delivery();
    desktop_clipboard_->set_text(text);
}

bool Delivery::auto_paste_text(PasteMechanism* route, const PasteChord& paste) {
    if (!route) return false;
    route->send(is_mac_ ? "command+v" : paste.chord);
    return true;
}

std::optional<Delivery::Delivered> Delivery::deliver(
    const QString& output, const std::shared_ptr<const std::atomic<bool>>& cancelled, bool insert) {
    // The clipboard is written on the UI thread; the paste chord is sent from here, because on X11 the
    // pasting application asks us, the clipboard's owner, for the text, and the UI thread must be free
    // to answer.
    std::unique_lock<std::mutex> delivery(delivery_mutex_);
    // Asked before copying: some terminals paste the primary selection, which then needs the text too.
    // The way of pasting knows where its keys go, so the delivery is made and the route chosen first;
    // the paste then goes the same way (asking each way whether it is available may ask the desktop).
    ui_.run_and_wait([this] { make_delivery(); });
    PasteMechanism* const route = paste_chain_.first_available();
    const bool here = paste_here(route, insert);
    const std::vector<std::string> focused =
        route ? route->focused_application() : std::vector<std::string>();
    const std::optional<Copied> copied = copy_for_paste(cancelled, output, focused, insert, here);
    if (!copied) return std::nullopt;
    if (copied->copied && copied->earlier && cancelled->load()) {
        // Cancelled before the paste: nothing was delivered, so the user's own content comes back now.
        const auto earlier = copied->earlier;
        ui_.run_and_wait([earlier, output] { earlier->put_back_over(output); });
    }
    Delivered delivered;
    delivered.copied = copied->copied;
    delivered.no_way_to_paste = copied->paste_wanted && !here;
    if (copied->paste && !cancelled->load()) {
        const std::optional<Pasted> pasted = paste_copied(cancelled, route, *copied, output);
        if (!pasted) return std::nullopt;
        delivered.no_way_to_paste = *pasted == Pasted::no_way_to_paste;
        delivered.pasted = *pasted == Pasted::yes;
        if (!focused.empty()) delivered.application = focused.back();
    }
    return delivered;
}

bool Delivery::paste_here(PasteMechanism* route, bool insert) {
    const auto wanted = std::make_shared<std::atomic<bool>>(false);
    const auto ours = std::make_shared<std::atomic<bool>>(false);
    // The desktop tells at once whose window has the focus; the toolkit's idea of it follows a moment later.
    const auto check = [this, wanted, ours, insert] {
        wanted->store(insert || auto_paste_);
        ours->store(QGuiApplication::applicationState() == Qt::ApplicationActive);
    };
    if (!ui_.run_and_wait(check) || !wanted->load()) return true;
    // Where the way of pasting cannot tell (Wayland), the toolkit's own idea of the focus decides; on X11 a
    // facility that cannot tell cannot paste either, and says so when it tries.
    const std::optional<bool> told = route ? route->focus_is_ours() : std::nullopt;
    const bool wayland = session_type(QProcessEnvironment::systemEnvironment()) == SessionType::Wayland;
    if (!told.value_or(wayland && ours->load())) return true;
    if (!route || !route->focus_earlier_window()) {
        console_line("The focus is in Corvane's own window; the text waits on the clipboard.");
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kFocusWait;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::optional<bool> still = route->focus_is_ours();
        if (still && !*still) return true;
        if (!still) {
            if (!ui_.run_and_wait(check)) return false;
            if (!ours->load()) return true;
        }
        QThread::msleep(10);
    }
    return false;
}

std::optional<Delivery::Copied> Delivery::copy_for_paste(
    const std::shared_ptr<const std::atomic<bool>>& cancelled, const QString& output,
    const std::vector<std::string>& focused, bool insert, bool paste_here) {
    return ui_.unless_cancelled(cancelled, [this, output, focused, insert, paste_here] {
        if (!clipboard_fetches_) clipboard_fetches_ = std::make_unique<ClipboardFetches>();
        make_delivery();
        Copied d;
        d.paste_wanted = insert || auto_paste_;
        d.paste = d.paste_wanted && paste_here;
        d.chord = paste_chord_for(focused, settings_.terminal_chords());
        if (insert || auto_copy_) {
            try {
                if (settings_.is_on(Switch::restore_clipboard) && d.paste)
                    d.earlier = std::make_shared<ClipboardSnapshot>(
                        ClipboardSnapshot::take(*desktop_clipboard_, d.chord.primary));
                auto_copy_text(output);
                if (d.paste && d.chord.primary) desktop_clipboard_->set_primary_text(output);
                d.copied = true;
            } catch (const std::exception& e) {
                boxes_.ask(
                    BoxKind::Error, tr("Auto-Copy Error"),
                    tr("Failed to auto-copy the transcription: %1").arg(QString::fromStdString(e.what())));
            }
        }
        d.wait_for_fetch = desktop_clipboard_->served_by_this_process();
        return d;
    });
}

std::optional<Delivery::Pasted> Delivery::paste_copied(
    const std::shared_ptr<const std::atomic<bool>>& cancelled, PasteMechanism* route, const Copied& copied,
    const QString& output) {
    const std::uint64_t fetches = clipboard_fetches_->count();
    try {
        if (!auto_paste_text(route, copied.chord)) return Pasted::no_way_to_paste;
        if (copied.copied && copied.wait_for_fetch && !clipboard_fetches_->wait_past(fetches, kFetchWait)) {
            diagnostic_line("The application with the keyboard focus did not fetch the pasted text within " +
                            std::to_string(kFetchWait.count()) + " ms");
        }
        // Even when the run was cancelled meanwhile: the paste has gone out.
        if (copied.copied && copied.earlier) {
            // A clipboard served by a helper process shows us no fetch: the application gets a moment to
            // take the text before the earlier content replaces it.
            if (!copied.wait_for_fetch) QThread::msleep(kUnseenFetchWait.count());
            const auto earlier = copied.earlier;
            ui_.run_and_wait([earlier, output] { earlier->put_back_over(output); });
        }
    } catch (const std::exception& e) {
        const QString message = QString::fromStdString(e.what());
        if (!ui_.step_unless_cancelled(cancelled, [this, message] {
                boxes_.ask(BoxKind::Error, tr("Auto-Paste Error"),
                           tr("Failed to auto-paste the transcription: %1").arg(message));
            })) {
            return std::nullopt;
        }
        return Pasted::failed;
    }
    return Pasted::yes;
}

}  // namespace corvane
