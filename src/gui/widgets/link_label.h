// Blue link text with a hand cursor; a left click, or Enter or Space while it has the keyboard focus, opens
// a web page in the default browser.
#pragma once

#include <QLabel>
#include <QUrl>

namespace corvane {

class LinkLabel : public QLabel {
    Q_OBJECT
  public:
    LinkLabel(const QString& text, const QUrl& url, QWidget* parent = nullptr);
    QUrl url;

    // Space around the text or image, inside the one-pixel frame that shows the keyboard focus; the frame
    // is always there, so the label keeps its size when it takes the focus.
    void set_margins(const QMargins& margins);

  signals:
    void clicked();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    static constexpr int kFrame = 1;
    void activate();
};

// The maker's web address as shown in the title, and the pages the program links to: the service's own
// page, and pages shipped with Corvane (resource paths), so that no link leads nowhere.
inline constexpr const char* kMakerAddress = "corvane.example";
inline constexpr const char* kAboutPage = "assets/about.html";
inline constexpr const char* kApiKeyHelpPage = "assets/api-key-help.html";
inline constexpr const char* kModelsPricingUrl = "https://platform.openai.com/docs/pricing";

}  // namespace corvane
