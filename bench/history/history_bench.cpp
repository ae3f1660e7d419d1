// The History window over a long history: how long it takes to show, and each keystroke in its search box,
// from the call to the list painted again.
//
//   history_bench [ENTRIES]      (default 100000)
//
// The floor, measured in the same run and painted the same way, is a bare QListView showing a page of the
// same rows from a QStringListModel (linked with Qt only, nothing of the store): showing it, and giving it
// another page for each keystroke. Goals: the window shows in under 100 ms and a keystroke takes under 50 ms.
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QLineEdit>
#include <QListView>
#include <QStringListModel>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/data_folders.h"
#include "gui/dialogs/history_window.h"
#include "gui/main_window/corvane.h"
#include "platform/history_store.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Lets the window system map the window, then paints it: the same end for the window and the floor.
void painted(QWidget* window) {
    QApplication::processEvents();
    window->repaint();
    QApplication::processEvents();
}

const char* const kWords[] = {"meeting", "notes", "the",   "quarterly", "report",   "shopping", "list",
                              "call",    "Anna",  "about", "budget",    "tomorrow", "draft",    "email"};

QString sentence(int seed) {
    QStringList words;
    for (int i = 0; i < 30; ++i)
        words << QLatin1String(kWords[(seed * 7 + i * 13) % 14]);
    return words.join(QLatin1Char(' ')) + QStringLiteral(" %1.").arg(seed);
}

void fill(const QString& path, int entries) {
    corvane::HistoryStore store(path);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < entries; ++i) {
        corvane::HistoryEntry e;
        e.time_ms = now - (entries - i) * 1000LL;
        e.mode = QStringLiteral("edit");
        e.transcript = sentence(i);
        e.edit = sentence(i + 1);
        e.delivered = true;
        e.delivered_to = QStringLiteral("firefox");
        store.add(e);
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
    QTemporaryDir data;
    QDir::setCurrent(data.path());
    ::setenv("OPENAI_API_KEY", "sk-bench", 1);
    ::setenv("OPENAI_BASE_URL", "http://127.0.0.1:9/v1", 1);
    ::setenv("HIDE_BANNER", "True", 1);
    QApplication app(argc, argv);
    const corvane::DataFolders folders =
        corvane::DataFolders::under(data.path().toStdString(), corvane::DataFolders::Origin::Option);
    corvane::use_data_folders(folders);
    const auto filling = Clock::now();
    fill(QString::fromStdString(folders.history_store()), entries);
    std::printf("store of %d entries made in %.0f ms\n", entries, ms_since(filling));

    corvane::Corvane main_window;
    main_window.show();
    painted(&main_window);

    std::vector<double> floor_show, show, floor_keys, keys;
    const QString typed = QStringLiteral("meeting notes the");
    for (int round = 0; round < 7; ++round) {
        // The floor: a bare list of one page of the same rows.
        QStringList page;
        for (int i = 0; i < 200; ++i)
            page << sentence(i);
        auto start = Clock::now();
        auto* bare = new QListView;
        auto* model = new QStringListModel(page, bare);
        bare->setModel(model);
        bare->resize(640, 560);
        bare->show();
        painted(bare);
        floor_show.push_back(ms_since(start));
        for (int k = 1; k <= typed.size(); ++k) {
            start = Clock::now();
            model->setStringList(page.mid(k % 7));
            painted(bare);
            floor_keys.push_back(ms_since(start));
        }
        delete bare;

        start = Clock::now();
        QWidget* window = main_window.show_history();
        painted(window);
        show.push_back(ms_since(start));
        auto* search = window->findChild<QLineEdit*>();
        for (int k = 1; k <= typed.size(); ++k) {
            start = Clock::now();
            search->setText(typed.left(k));
            painted(window);
            keys.push_back(ms_since(start));
        }
        window->close();
        QApplication::processEvents();
    }
    std::printf("show:      window %.1f ms, floor %.1f ms, ratio %.1f (goal: under 100 ms)\n", median(show),
                median(floor_show), median(show) / median(floor_show));
    std::printf("keystroke: window %.1f ms (worst %.1f ms), floor %.1f ms, ratio %.1f (goal: under 50 ms)\n",
                median(keys), *std::max_element(keys.begin(), keys.end()), median(floor_keys),
                median(keys) / median(floor_keys));
    return 0;
}
