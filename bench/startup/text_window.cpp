// A second floor for the start-up benchmark, for reference beside the bare window: the same fixed 600x700
// main window showing one line in each font the main window's first frame uses (the toolkit's default font,
// Arial 10 underlined, Arial 13 bold). The bare window draws no text, so it never reads the font
// configuration, opens a font file or shapes a line; this one pays for exactly that and nothing else.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QVBoxLayout>

namespace {

QLabel* line(const QString& text, const QFont& font) {
    auto* label = new QLabel(text);
    label->setFont(font);
    return label;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("bare text"));
    window.setFixedSize(600, 700);
    auto* frame = new QWidget;
    auto* lines = new QVBoxLayout(frame);
    lines->addWidget(new QLabel(QStringLiteral("Input Device (mic):")));
    QFont link(QStringLiteral("Arial"), 10);
    link.setUnderline(true);
    lines->addWidget(line(QStringLiteral("Hide Banner"), link));
    QFont button(QStringLiteral("Arial"), 13);
    button.setBold(true);
    lines->addWidget(line(QStringLiteral("Start Recording"), button));
    window.setCentralWidget(frame);
    window.show();
    return QApplication::exec();
}
