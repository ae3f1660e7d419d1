#include "gui/application_style.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>

#include <dlfcn.h>

namespace corvane {
namespace {
bool shows_first = false;

// One of the style's own images, asked of the style the first time it is drawn or measured.
class StyleIconWhenDrawn : public QIconEngine {
  public:
    StyleIconWhenDrawn(QStyle* style, QStyle::StandardPixmap which) : style_(style), which_(which) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return icon().pixmap(size, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return icon().availableSizes(mode, state);
    }
    // Answered without reading the image: a style has an image for each of its standard pixmaps.
    bool isNull() override { return false; }
    QString key() const override { return QStringLiteral("corvane-style-icon-when-drawn"); }
    QIconEngine* clone() const override { return new StyleIconWhenDrawn(*this); }

  private:
    const QIcon& icon() {
        if (!read_) {
            // The style may have been replaced since; the application's current one then draws it.
            QStyle* style = style_ ? style_.data() : QApplication::style();
            if (style != nullptr) icon_ = style->standardIcon(which_);
            read_ = true;
        }
        return icon_;
    }

    QPointer<QStyle> style_;
    QStyle::StandardPixmap which_;
    QIcon icon_;
    bool read_ = false;
};

class OverflowArrowWhenDrawn : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;

    QIcon standardIcon(StandardPixmap which, const QStyleOption* option,
                       const QWidget* widget) const override {
        if (which == SP_ToolBarHorizontalExtensionButton || which == SP_ToolBarVerticalExtensionButton)
            return QIcon(new StyleIconWhenDrawn(baseStyle(), which));
        return QProxyStyle::standardIcon(which, option, widget);
    }
};

}  // namespace

bool window_shows_first() {
    return shows_first;
}

void set_window_shows_first(bool on) {
    shows_first = on;
}

FontConfigurationPreload::FontConfigurationPreload() {
    // Looked up rather than linked: the toolkit's own fontconfig, loaded with it, is the one to prepare.
    using FontConfigInit = int (*)();
    const auto init = reinterpret_cast<FontConfigInit>(::dlsym(RTLD_DEFAULT, "FcInit"));
    if (init != nullptr) thread_ = std::thread([init] { init(); });
}

FontConfigurationPreload::~FontConfigurationPreload() {
    wait();
}

void FontConfigurationPreload::wait() {
    if (thread_.joinable()) thread_.join();
}

void install_application_style() {
    // The style the application would use: the desktop's, or the user's choice (QT_STYLE_OVERRIDE).
    const QString name = QApplication::style()->name();
    if (name.isEmpty()) return;
    QApplication::setStyle(new OverflowArrowWhenDrawn(name));
}

void prepare_application() {
    set_window_shows_first(true);
    // The desktop matches the window to its desktop entry (name, icon, launcher) by this id on Wayland and
    // by the window class ("Corvane", the application name) on X11.
    QGuiApplication::setDesktopFileName(QStringLiteral(CORVANE_APP_ID));
#ifndef Q_OS_MACOS
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
#endif
}

}  // namespace corvane
