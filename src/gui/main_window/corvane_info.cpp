// The two read-only Help windows: the licence and the version.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/licence_text.h"
#include "gui/main_window/corvane.h"
#include "gui/widgets/child_window.h"
#include "gui/widgets/link_label.h"

namespace corvane {

// Builds the licence and version windows, which share one pattern: get a window from
// make_child_window(), place it over the main window, fill a vertical layout, then show it and
// return it to the caller. Each has a Close button wired to its own window's close().
QWidget* Corvane::show_terms_of_use() {
    QWidget* window = make_child_window(this, tr("Terms of Use"), Qt::Window);
    window->setObjectName(QStringLiteral("terms_of_use_window"));
    place_centred_over(window, this, 800, 700);

    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(0);
    // Created without a parent: adding it to the layout makes the window its owner.
    auto* text = new QPlainTextEdit;
    text->setObjectName(QStringLiteral("licence_text"));
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Words too long for a line are broken as well, so no text runs past the right edge.
    text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text->setPlainText(read_licence_text(resource_path("assets/LICENSE.md")));
    text->setReadOnly(true);
    // Tab moves on to the Close button instead of being kept by the text.
    text->setTabChangesFocus(true);
    // The stretch of 1 gives the text all spare height when the window grows.
    layout->addWidget(text, 1);
    layout->addSpacing(10);
    auto* close_button = new QPushButton(tr("Close"));
    connect(close_button, &QPushButton::clicked, window, &QWidget::close);
    layout->addWidget(close_button, 0, Qt::AlignHCenter);

    show_untransient(window);
    return window;
}

QWidget* Corvane::show_version() {
    QWidget* window = make_child_window(this, tr("App Version"), Qt::Window);
    window->setObjectName(QStringLiteral("version_window"));
    place_centred_over(window, this, 300, 150);

    auto* layout = new QVBoxLayout(window);
    // No margin at the sides or top, because the label brings its own 10 pixels.
    layout->setContentsMargins(0, 0, 0, 10);
    layout->setSpacing(0);
    auto* label = new QLabel(tr("Version %1\n\n App by %2").arg(version(), QLatin1String(kMakerAddress)));
    label->setObjectName(QStringLiteral("version_label"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setContentsMargins(10, 10, 10, 10);
    // 300 wide less the padding: lines wrap at 280 pixels.
    layout->addWidget(label);
    layout->addSpacing(10);
    auto* close_button = new QPushButton(tr("Close"));
    connect(close_button, &QPushButton::clicked, window, &QWidget::close);
    layout->addWidget(close_button, 0, Qt::AlignHCenter);
    // Takes the height left over, so the label and button stay together at the top.
    layout->addStretch();

    show_untransient(window);
    return window;
}

}  // namespace corvane
