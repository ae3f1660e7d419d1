// The recording indicator: a dark pill near the bottom of the screen with a dot, the state, the time and a
// level bar, and under them, with live transcription, the latest words. Sizes are logical pixels, so the
// window scales with the screen.
#include "gui/recording_indicator.h"

#include <QBitmap>
#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <algorithm>

namespace corvane {

namespace {

constexpr int kWidth = 240;
constexpr int kHeight = 40;
constexpr int kPadding = 16;
constexpr int kDot = 10;
constexpr int kBarWidth = 48;
constexpr int kBarHeight = 6;
// The words line below the top row; it overlaps the row's lower padding, so the window grows less.
constexpr int kWordsHeight = 18;
constexpr int kWordsOverlap = 6;
// Above the panel or dock most desktops keep along the bottom edge.
constexpr int kBottomMargin = 56;
// How much of the shown level is kept per update when the input gets quieter.
constexpr float kFallBack = 0.8f;

const QColor kBackground(30, 30, 32, 235);
const QColor kRecordingDot(255, 59, 48);
const QColor kProcessingDot(255, 159, 10);
const QColor kBarTrack(255, 255, 255, 60);
const QColor kBarFill(52, 199, 89);
const QColor kWords(255, 255, 255, 200);

// Round ends as high as the top row, so the words line only makes the window taller.
QPainterPath pill(const QRectF& rect) {
    QPainterPath path;
    path.addRoundedRect(rect, kHeight / 2.0, kHeight / 2.0);
    return path;
}

}  // namespace

QString elapsed_text(long long milliseconds) {
    const long long seconds = std::max(0LL, milliseconds) / 1000;
    const long long hours = seconds / 3600;
    const long long minutes = seconds / 60 % 60;
    const QString rest = QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (hours > 0)
        return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(rest);
    return QStringLiteral("%1:%2").arg(minutes).arg(rest);
}

RecordingIndicator::RecordingIndicator()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput) {
    setObjectName(QStringLiteral("recording_indicator"));
    setWindowTitle(tr("Corvane Recording Indicator"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    // The main window alone decides when the program ends.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFocusPolicy(Qt::NoFocus);
    fit_height(kHeight);
}

void RecordingIndicator::fit_height(int height) {
    fit(kWidth, height);
}

void RecordingIndicator::fit(int width, int height) {
    if (size() == QSize(width, height)) return;
    // The window keeps the centre it was placed at; it grows or shrinks around it.
    if (width != this->width()) move(x() + (this->width() - width) / 2, y());
    setFixedSize(width, height);
    // Without a compositor the translucent corners would show as a black box; the shape keeps them out.
    QBitmap shape(size());
    shape.fill(Qt::color0);
    QPainter shape_painter(&shape);
    shape_painter.fillPath(pill(QRectF(rect())), Qt::color1);
    shape_painter.end();
    setMask(shape);
}

QString RecordingIndicator::recording_text(Mode mode) {
    switch (mode) {
        case Mode::edit:
            return tr("Recording — AI Edit");
        case Mode::command:
            return tr("Recording — Voice Command");
        case Mode::transcribe:
            break;
    }
    return tr("Recording — Transcript");
}

void RecordingIndicator::show_recording(Mode mode, long long elapsed_milliseconds, float input_level) {
    if (!recording) level = 0.0f;
    recording = true;
    note = false;
    state_text = recording_text(mode);
    // Room for the state, a time of minutes and the bar; a state that fits leaves the window as it is.
    QFont time_font = state_font();
    time_font.setWeight(QFont::Normal);
    const int wanted = kPadding + kDot + 10 + QFontMetrics(state_font()).horizontalAdvance(state_text) + 10 +
                       QFontMetrics(time_font).horizontalAdvance(QStringLiteral("00:00")) + 10 + kBarWidth +
                       kPadding;
    fit(std::max(kWidth, wanted), height());
    time_text = elapsed_text(elapsed_milliseconds);
    level = std::max(std::clamp(input_level, 0.0f, 1.0f), level * kFallBack);
    show();
    update();
}

void RecordingIndicator::show_processing() {
    recording = false;
    note = false;
    fit_height(height());
    state_text = tr("Processing");
    time_text.clear();
    level = 0.0f;
    show_words(QString());
    show();
    update();
}

void RecordingIndicator::show_note(const QString& text) {
    recording = false;
    note = true;
    state_text = text;
    time_text.clear();
    level = 0.0f;
    show_words(QString());
    const int text_left = kPadding + kDot + 10;
    fit(std::max(kWidth, text_left + QFontMetrics(state_font()).horizontalAdvance(text) + kPadding), kHeight);
    show();
    update();
}

QFont RecordingIndicator::state_font() const {
    QFont state = font();
    state.setPixelSize(13);
    state.setWeight(QFont::DemiBold);
    return state;
}

void RecordingIndicator::show_words(const QString& words) {
    // Line breaks in what was heard would push the newest words out of the one line.
    const QString line = words.simplified();
    if (line == words_text) return;
    words_text = line;
    const int wanted = line.isEmpty() ? kHeight : kHeight + kWordsHeight - kWordsOverlap;
    if (height() != wanted) fit(width(), wanted);
    update();
}

QFont RecordingIndicator::words_font() const {
    QFont words = font();
    words.setPixelSize(12);
    return words;
}

QString RecordingIndicator::words_line() const {
    return QFontMetrics(words_font()).elidedText(words_text, Qt::ElideLeft, width() - 2 * kPadding);
}

void RecordingIndicator::place_at_pointer() {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    move(area.x() + (area.width() - width()) / 2, area.y() + area.height() - height() - kBottomMargin);
}

void RecordingIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.fillPath(pill(QRectF(rect())), kBackground);

    const qreal mid = kHeight / 2.0;
    painter.setBrush(recording ? kRecordingDot : kProcessingDot);
    painter.drawEllipse(QRectF(kPadding, mid - kDot / 2.0, kDot, kDot));

    QFont font = state_font();
    painter.setFont(font);
    painter.setPen(Qt::white);
    const int text_left = kPadding + kDot + 10;
    // A note has the whole row: no time and no bar follow it.
    const int bar_left = note ? width() - kPadding : width() - kPadding - kBarWidth;
    painter.drawText(QRect(text_left, 0, bar_left - text_left, kHeight), Qt::AlignVCenter | Qt::AlignLeft,
                     state_text);
    if (!words_text.isEmpty()) {
        painter.setFont(words_font());
        painter.setPen(kWords);
        painter.drawText(QRect(kPadding, kHeight - kWordsOverlap, width() - 2 * kPadding, kWordsHeight),
                         Qt::AlignVCenter | Qt::AlignLeft, words_line());
        painter.setPen(Qt::white);
    }
    if (!recording) return;

    font.setWeight(QFont::Normal);
    painter.setFont(font);
    painter.drawText(QRect(text_left, 0, bar_left - 10 - text_left, kHeight),
                     Qt::AlignVCenter | Qt::AlignRight, time_text);

    painter.setPen(Qt::NoPen);
    const QRectF track(bar_left, mid - kBarHeight / 2.0, kBarWidth, kBarHeight);
    painter.setBrush(kBarTrack);
    painter.drawRoundedRect(track, kBarHeight / 2.0, kBarHeight / 2.0);
    if (level > 0.0f) {
        painter.setBrush(kBarFill);
        QRectF fill = track;
        fill.setWidth(std::max<qreal>(kBarHeight, kBarWidth * static_cast<qreal>(level)));
        painter.drawRoundedRect(fill, kBarHeight / 2.0, kBarHeight / 2.0);
    }
}

}  // namespace corvane
