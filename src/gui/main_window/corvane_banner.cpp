// The maker's banner under the record buttons, and hiding it for a smaller window.
#include <QAction>
#include <QGridLayout>

#include "gui/application_style.h"
#include "gui/main_window/corvane.h"
#include "gui/widgets/first_frame.h"
#include "gui/widgets/link_label.h"

namespace corvane {
namespace {

// Height the window gives up while the banner is hidden.
constexpr int kBannerHeight = 260;
// assets/banner-00-560.png's height, so the window keeps the banner's place before the image is read.
constexpr int kBannerImageHeight = 220;

}  // namespace

QAction* Corvane::make_hide_banner_action() {
    auto* action = new QAction(tr("&Hide Banner"), this);
    action->setObjectName(QStringLiteral("hide_banner_action"));
    connect(action, &QAction::triggered, this, &Corvane::toggle_banner);
    return action;
}

void Corvane::create_banner(QGridLayout* grid, int row) {
    const QUrl about_page = QUrl::fromLocalFile(QString::fromStdString(resource_path(kAboutPage)));
    banner_label_ = new LinkLabel(QString(), about_page);
    // An image alone says nothing to a screen reader.
    banner_label_->setAccessibleName(tr("Corvane banner"));
    banner_label_->setAccessibleDescription(tr("Opens the page about Corvane"));
    banner_label_->setObjectName(QStringLiteral("banner_label"));
    banner_label_->setAlignment(Qt::AlignCenter);
    // The image is as wide as the window's content: at its sides it runs under the focus frame.
    banner_label_->set_margins(QMargins(-1, 10, -1, 0));
    const auto show_photo = [this] {
        banner_photo_ = banner_image_.valid()
                            ? QPixmap::fromImage(banner_image_.get())
                            : QPixmap(QString::fromStdString(resource_path("assets/banner-00-560.png")));
        banner_label_->setPixmap(banner_photo_);
    };
    if (window_shows_first()) {
        // The first image read makes Qt look through its image format plugins, and the banner is the largest
        // decode at start: both wait for the first frame, which keeps the banner's place.
        // Only the height is held: the width is the window's, which the image's width then fits.
        const QMargins margins = banner_label_->contentsMargins();
        banner_label_->setMinimumHeight(kBannerImageHeight + margins.top() + margins.bottom());
        after_first_frame(this, show_photo);
    } else {
        show_photo();
    }
    grid->addWidget(banner_label_, row, 0, 1, 2);

    // Both lines share one cell; the row keeps the link's height so the window's content does not move when
    // they swap.
    hide_banner_link_ = new LinkLabel(tr("Hide Banner"), QUrl());
    hide_banner_link_->setObjectName(QStringLiteral("hide_banner_link"));
    QFont link_font(QStringLiteral("Arial"), 10);
    link_font.setUnderline(true);
    hide_banner_link_->setFont(link_font);
    hide_banner_link_->set_margins(QMargins(0, 5, 0, 0));
    connect(hide_banner_link_, &LinkLabel::clicked, this, &Corvane::toggle_banner);

    powered_by_label_ = new LinkLabel(tr("Powered by %1").arg(QLatin1String(kMakerAddress)), about_page);
    powered_by_label_->setObjectName(QStringLiteral("powered_by_label"));
    {
        QPalette colours = powered_by_label_->palette();
        colours.setColor(QPalette::WindowText, Qt::black);
        powered_by_label_->setPalette(colours);
    }
    QFont powered_font(QStringLiteral("Arial"), 8);
    powered_font.setUnderline(true);
    powered_by_label_->setFont(powered_font);
    powered_by_label_->set_margins(QMargins(0, 5, 0, 0));
    powered_by_label_->hide();

    grid->addWidget(hide_banner_link_, row + 1, 0, 1, 2, Qt::AlignHCenter | Qt::AlignTop);
    grid->addWidget(powered_by_label_, row + 1, 0, 1, 2, Qt::AlignHCenter | Qt::AlignTop);
    grid->setRowMinimumHeight(row + 1, hide_banner_link_->sizeHint().height());
}

void Corvane::toggle_banner() {
    const int new_height = banner_visible_ ? height() - kBannerHeight : height() + kBannerHeight;
    if (banner_visible_) {
        if (banner_label_) banner_label_->hide();
        if (hide_banner_link_) hide_banner_link_->hide();
        if (powered_by_label_) powered_by_label_->show();
        hide_banner_action_->setText(tr("&Show Banner"));
    } else {
        if (banner_label_) banner_label_->show();
        if (hide_banner_link_) hide_banner_link_->show();
        hide_banner_action_->setText(tr("&Hide Banner"));
        if (powered_by_label_) powered_by_label_->hide();
    }
    // The window has a fixed size; changing it keeps the top-left corner where it is.
    setFixedSize(width(), new_height);
    banner_visible_ = !banner_visible_;
}

}  // namespace corvane
