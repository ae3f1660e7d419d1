// The main window's contents: device chooser, transcription area, status and model lines, options and the
// record buttons.
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>

#include "base/console.h"
#include "core/failure_advice.h"
#include "gui/application_style.h"
#include "gui/main_window/corvane.h"
#include "gui/widgets/elided_label.h"
#include "gui/widgets/first_frame.h"
#include "gui/widgets/tooltip.h"

namespace corvane {
namespace {

QPushButton* make_nav_button(QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setIconSize(QSize(20, 20));
    // Flat, and no larger than the image with a little room either side: no frame or background, only the
    // image (a style sheet would cost the window's start).
    button->setFlat(true);
    button->setFixedSize(30, 20);
    button->setEnabled(false);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

bool Corvane::fill_device_list() {
    const DeviceMap devices = app_->recorder().get_input_devices();
    if (devices.empty()) {
        message_box(BoxKind::Error, tr("No Input Devices"),
                    with_next_step(tr("No input audio devices found."), no_input_device_step()));
        close();
        return false;
    }
    QStringList names;
    for (const auto& device : devices)
        names << QString::fromStdString(device.first);
    device_combo_->addItems(names);
    device_combo_->addItems(app_->recorder().offer_input_sources(names));
    int chosen = 0;
    const QString stored = qEnvironmentVariable("INPUT_DEVICE");
    if (!stored.isEmpty()) {
        const int found = device_combo_->findText(stored, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (found >= 0) {
            chosen = found;
        } else {
            console_line(QStringLiteral("Selected input device '%1' not found. Using '%2'.")
                             .arg(stored, device_combo_->itemText(0)));
        }
    }
    app_->settings().set_input_device(device_combo_->itemText(chosen));
    device_combo_->setCurrentIndex(chosen);
    return true;
}

bool Corvane::create_widgets() {
    auto* frame = new QWidget(this);
    setCentralWidget(frame);
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(0);

    grid->addWidget(new QLabel(tr("Input Device (mic):")), 0, 0);

    device_combo_ = new QComboBox;
    device_combo_->setObjectName(QStringLiteral("device_combo"));
    if (window_shows_first()) {
        // The device list waits for PortAudio's start, which takes longer than building the window: the
        // window shows first, and the list follows as soon as the first frame is on screen.
        after_first_frame(this, [this] {
            if (!fill_device_list()) QCoreApplication::exit(1);
        });
    } else if (!fill_device_list()) {
        return false;
    }
    connect(device_combo_, &QComboBox::currentTextChanged, this,
            [this](const QString& name) { app_->settings().set_input_device(name); });
    // Only the user's own choice is kept; filling the list changes the text too.
    connect(device_combo_, &QComboBox::activated, this,
            [this](int index) { save_input_device(device_combo_->itemText(index)); });
    grid->addWidget(device_combo_, 0, 1);
    grid->setRowMinimumHeight(0, device_combo_->sizeHint().height() + 10);
    grid->setAlignment(device_combo_, Qt::AlignTop);

    grid->addWidget(create_history_header(), 1, 0, 1, 2);

    transcription_text_ = new QPlainTextEdit;
    transcription_text_->setObjectName(QStringLiteral("transcription_text"));
    transcription_text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    transcription_text_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Tab moves on to the next control rather than into the text, so the keyboard reaches every control.
    transcription_text_->setTabChangesFocus(true);
    const QFontMetrics metrics(transcription_text_->font());
    transcription_text_->setMinimumHeight(metrics.lineSpacing() * 10 + 12);
    grid->addWidget(transcription_text_, 2, 0, 1, 2);
    grid->setRowStretch(2, 1);
    grid->addItem(new QSpacerItem(0, 5), 3, 0);

    create_status_and_controls(grid);
    create_banner(grid, 10);

    for (int column : {0, 1}) {
        grid->setColumnStretch(column, 1);
        grid->setColumnMinimumWidth(column, 280);
    }
    return true;
}

QWidget* Corvane::create_history_header() {
    // Transcription header: the label takes the spare width, the three history buttons sit at the right.
    auto* transcription_frame = new QWidget;
    auto* header = new QGridLayout(transcription_frame);
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(new QLabel(tr("Transcription:")), 0, 0, Qt::AlignLeft);
    header->setColumnStretch(0, 1);
    button_first_page_ = make_nav_button(transcription_frame);
    button_arrow_left_ = make_nav_button(transcription_frame);
    button_arrow_right_ = make_nav_button(transcription_frame);
    // Disabled, flat and empty until there is history: the images can wait for the first frame.
    const auto show_nav_images = [this] {
        const auto icon = [this](const char* file) {
            return QIcon(QPixmap(QString::fromStdString(resource_path(file))));
        };
        button_first_page_->setIcon(icon("assets/first-page.png"));
        button_arrow_left_->setIcon(icon("assets/arrow-left.png"));
        button_arrow_right_->setIcon(icon("assets/arrow-right.png"));
    };
    if (window_shows_first()) {
        // A clear image of the same size keeps the buttons' size, so nothing moves when the images come.
        QPixmap clear(20, 20);
        clear.fill(Qt::transparent);
        for (QPushButton* button : {button_first_page_, button_arrow_left_, button_arrow_right_})
            button->setIcon(QIcon(clear));
        after_first_frame(this, show_nav_images);
    } else {
        show_nav_images();
    }
    button_first_page_->setObjectName(QStringLiteral("button_first_page"));
    button_arrow_left_->setObjectName(QStringLiteral("button_arrow_left"));
    button_arrow_right_->setObjectName(QStringLiteral("button_arrow_right"));
    connect(button_first_page_, &QPushButton::clicked, this, [this] { go_to_first_page(); });
    connect(button_arrow_left_, &QPushButton::clicked, this, [this] { navigate_left(); });
    connect(button_arrow_right_, &QPushButton::clicked, this, [this] { navigate_right(); });
    header->addWidget(button_first_page_, 0, 1);
    header->addWidget(button_arrow_left_, 0, 2);
    header->addWidget(button_arrow_right_, 0, 3);
    new ToolTip(button_first_page_, tr("Go to the latest entry"));
    new ToolTip(button_arrow_left_, tr("Navigate to the more recent entry"));
    new ToolTip(button_arrow_right_, tr("Navigate to the older entry"));
    // The buttons show only images; screen readers read these names, and the tips as descriptions.
    button_first_page_->setAccessibleName(tr("Latest entry"));
    button_arrow_left_->setAccessibleName(tr("More recent entry"));
    button_arrow_right_->setAccessibleName(tr("Older entry"));
    return transcription_frame;
}

void Corvane::create_status_and_controls(QGridLayout* grid) {
    // Elided, side by side: a long status or model name (the service may list any) shares the line.
    status_label_ = new ElidedLabel;
    status_label_->setObjectName(QStringLiteral("status_label"));
    set_status(tr("Status: Idle"), QStringLiteral("blue"));
    model_label_ = new ElidedLabel(QStringLiteral("%1, %2").arg(app_->settings().models().transcription_model,
                                                                app_->settings().models().ai_model));
    model_label_->setObjectName(QStringLiteral("model_label"));
    {
        QPalette palette = model_label_->palette();
        palette.setColor(QPalette::WindowText, QColor(QStringLiteral("grey")));
        model_label_->setPalette(palette);
    }
    model_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(status_label_);
    line->addStretch(1);
    line->addWidget(model_label_);
    grid->addLayout(line, 4, 0, 1, 2);
    grid->addItem(new QSpacerItem(0, 20), 5, 0);

    copy_checkbox_ = new QCheckBox(tr("Copy to clipboard when done"));
    paste_checkbox_ = new QCheckBox(tr("Paste from clipboard when done"));
    copy_checkbox_->setChecked(app_->delivery().auto_copy());
    paste_checkbox_->setChecked(app_->delivery().auto_paste());
    connect(copy_checkbox_, &QCheckBox::toggled, this,
            [this](bool on) { app_->delivery().set_auto_copy(on); });
    connect(paste_checkbox_, &QCheckBox::toggled, this,
            [this](bool on) { app_->delivery().set_auto_paste(on); });
    grid->addWidget(copy_checkbox_, 6, 0, Qt::AlignLeft);
    grid->addWidget(paste_checkbox_, 6, 1, Qt::AlignLeft);
    grid->addItem(new QSpacerItem(0, 20), 7, 0);

    record_button_transcribe_ = new RoundedButton(tr("Record + Transcript (%1)").arg(ctrl_shortcut_text()));
    record_button_edit_ = new RoundedButton(tr("Record + AI Edit (%1)").arg(shortcut_text()));
    record_button_transcribe_->setObjectName(QStringLiteral("record_button_transcribe"));
    record_button_edit_->setObjectName(QStringLiteral("record_button_edit"));
    connect(record_button_transcribe_, &QPushButton::clicked, this,
            [this] { app_->dictation().toggle_recording(Mode::transcribe); });
    connect(record_button_edit_, &QPushButton::clicked, this,
            [this] { app_->dictation().toggle_recording(Mode::edit); });
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(5, 0, 5, 0);
    buttons->setSpacing(10);
    buttons->addWidget(record_button_transcribe_, 1);
    buttons->addWidget(record_button_edit_, 1);
    grid->addLayout(buttons, 8, 0, 1, 2);
    grid->addItem(new QSpacerItem(0, 10), 9, 0);
}

void Corvane::update_model_label() {
    const ModelChoice& models = app_->settings().models();
    const QString language_display = models.whisper_language == QLatin1String("auto")
                                         ? tr("Auto Detect")
                                         : models.whisper_language.toUpper();
    model_label_->setText(QStringLiteral("%1 (%2), %3, %4")
                              .arg(models.transcription_model, language_display, models.ai_model,
                                   app_->settings().current_prompt_name()));
}

void Corvane::set_status(const QString& text, const QString& colour) {
    status_label_->setText(text);
    QPalette palette = status_label_->palette();
    palette.setColor(QPalette::WindowText, QColor(colour));
    status_label_->setPalette(palette);
    status_icons_->update_indicator();
}

}  // namespace corvane
