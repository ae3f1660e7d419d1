// Blue link text with a hand cursor; a left click opens a web page in the default browser.
#pragma once

#include <QLabel>
#include <QUrl>

namespace corvane {

class LinkLabel : public QLabel {
    Q_OBJECT
  public:
    LinkLabel(const QString& text, const QUrl& url, QWidget* parent = nullptr);
    QUrl url;

  signals:
    void clicked();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// The maker's web address as shown in the title, and the pages the program links to.
inline constexpr const char* kMakerAddress = "corvane.example";
inline constexpr const char* kContactUrl = "https://corvane.example/contact";
inline constexpr const char* kApiKeyHelpUrl = "https://corvane.example/openai-api-key";
inline constexpr const char* kModelsPricingUrl = "https://platform.openai.com/docs/pricing";

}  // namespace corvane
