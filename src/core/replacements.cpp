#include "core/replacements.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/utf8.h"

namespace corvane {
namespace {

const QString kArrow = QStringLiteral("=>");

constexpr QRegularExpression::PatternOptions kUnicode = QRegularExpression::UseUnicodePropertiesOption;

// The expression for one left side. A word boundary is asked for only where the left side has a word
// character at its edge: "e.g." or ":)" next to a letter is still a whole match, while "Ng" inside "Ngozi"
// is not. Patterns are made per call, since one expression object is not to be shared between threads.
QRegularExpression whole_words(const QString& from) {
    const bool word_first = QRegularExpression(QStringLiteral("\\A\\w"), kUnicode).match(from).hasMatch();
    const bool word_last = QRegularExpression(QStringLiteral("\\w\\z"), kUnicode).match(from).hasMatch();
    // QRegularExpression::escape writes a NUL as "\0", which a digit after it turns into another octal
    // escape ("\00" is one NUL), so NULs are written as "\x{0}" between escaped pieces.
    QStringList pieces = from.split(QChar(u'\0'));
    for (QString& piece : pieces)
        piece = QRegularExpression::escape(piece);
    QString pattern = pieces.join(QStringLiteral("\\x{0}"));
    if (word_first) pattern.prepend(QStringLiteral("\\b"));
    if (word_last) pattern.append(QStringLiteral("\\b"));
    return QRegularExpression(pattern, kUnicode);
}

}  // namespace

ReplacementRules parse_replacements(const QString& text) {
    ReplacementRules parsed;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        if (line.trimmed().isEmpty()) continue;
        const int arrow = line.indexOf(kArrow);
        if (arrow < 0) {
            parsed.problems.push_back(
                {i + 1, line, QString::fromUtf8(QT_TRANSLATE_NOOP("Replacements", "has no \"=>\""))});
            continue;
        }
        const QString from = line.left(arrow).trimmed();
        if (from.isEmpty()) {
            parsed.problems.push_back(
                {i + 1, line,
                 QString::fromUtf8(QT_TRANSLATE_NOOP("Replacements", "has nothing before \"=>\""))});
            continue;
        }
        parsed.rules.push_back({from, line.mid(arrow + kArrow.size()).trimmed()});
    }
    return parsed;
}

qsizetype replacement_growth_limit(qsizetype length) {
    return 4 * length + 10000;
}

QString apply_replacements(const QString& transcript, const std::vector<Replacement>& rules, bool* stopped) {
    if (stopped) *stopped = false;
    const qsizetype limit = replacement_growth_limit(transcript.size());
    QString text = transcript;
    for (const Replacement& rule : rules) {
        const QRegularExpression expression = whole_words(rule.from);
        if (!expression.isValid()) continue;
        // Built by hand: QString::replace would read "\1" in the right side as a back-reference.
        QRegularExpressionMatchIterator matches = expression.globalMatch(text);
        if (!matches.hasNext()) continue;
        QString replaced;
        qsizetype done = 0;
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            replaced += QStringView(text).mid(done, match.capturedStart() - done);
            replaced += rule.to;
            done = match.capturedEnd();
            if (replaced.size() > limit) break;
        }
        replaced += QStringView(text).mid(done);
        if (replaced.size() > limit) {
            if (stopped) *stopped = true;
            return text;
        }
        text = replaced;
    }
    return text;
}

QString describe_problem(const ReplacementProblem& problem) {
    return QStringLiteral("Line %1: \"%2\" %3").arg(problem.line).arg(problem.text, problem.reason);
}

QString describe_problem_for_user(const ReplacementProblem& problem) {
    const QByteArray reason = problem.reason.toUtf8();
    return QCoreApplication::translate("Replacements", "Line %1: \"%2\" %3")
        .arg(problem.line)
        .arg(problem.text, QCoreApplication::translate("Replacements", reason.constData()));
}

QString read_replacements_file(const std::string& path) {
    const auto fail = [&path](const std::string& cause) {
        throw std::runtime_error("Could not read " + path + ": " + cause);
    };
    // Without O_NONBLOCK, opening a FIFO waits for a writer; the file type is checked before any read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        fail(std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int err = errno;
        ::close(fd);
        fail(std::strerror(err));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        fail(S_ISDIR(info.st_mode) ? "it is a folder" : "it is not a regular file");
    }
    const auto too_large = [&] {
        ::close(fd);
        fail("it is larger than 1 MB");
    };
    if (info.st_size > kReplacementsFileLimit) too_large();
    std::string bytes;
    char buffer[16384];
    for (;;) {
        // The file may grow after fstat: the cap holds for what is read too.
        if (bytes.size() > static_cast<std::size_t>(kReplacementsFileLimit)) too_large();
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            fail(std::strerror(err));
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (valid_utf8_prefix_length(bytes) != bytes.size()) fail("it is not UTF-8 text");
    return QString::fromStdString(bytes);
}

}  // namespace corvane
