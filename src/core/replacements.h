// Replacements the user keeps for words the speech model gets wrong: "wrong => right" lines, applied to every
// transcript before it is shown, kept or copy-edited.
#pragma once

#include <QString>

#include <string>
#include <vector>

namespace corvane {

struct Replacement {
    QString from;  // one or more words, never empty
    QString to;    // may be empty: the words are dropped

    bool operator==(const Replacement& other) const { return from == other.from && to == other.to; }
};

// A line that is not a replacement. `line` counts from 1.
struct ReplacementProblem {
    int line = 0;
    QString text;
    QString reason;
};

struct ReplacementRules {
    std::vector<Replacement> rules;
    std::vector<ReplacementProblem> problems;
};

// One rule per line: the left side is everything before the first "=>", the right side everything after
// it, both without white space at either end. Blank lines are skipped; a line without "=>" or with nothing
// before it is a problem, and the other lines still give their rules.
ReplacementRules parse_replacements(const QString& text);

// The most characters replacements may make of a transcript of `length` characters: rules whose right
// side holds their left side double the text with each line, and what they made would be pasted.
qsizetype replacement_growth_limit(qsizetype length);

// `transcript` with each rule applied in order, each to the text the rules before it left. A rule matches
// its left side exactly as written (case included) as whole words: it is not replaced inside a longer
// word. The right side is put in as written. A rule that would take the text past
// replacement_growth_limit is not applied, nor any rule after it; `stopped`, when given, then says so.
QString apply_replacements(const QString& transcript, const std::vector<Replacement>& rules,
                           bool* stopped = nullptr);

// "Line 3: \"teh the\" has no \"=>\"": one line per problem, for boxes and the console.
QString describe_problem(const ReplacementProblem& problem);
// The same line in the user's language, for the box that names the lines to correct.
QString describe_problem_for_user(const ReplacementProblem& problem);

// The largest replacements file read, in bytes.
constexpr long long kReplacementsFileLimit = 1024 * 1024;

// The file's text. A missing file is empty. Throws std::runtime_error "Could not read {path}: {cause}" when
// it cannot be read, also when it is not UTF-8 text, since writing it back from what it showed would lose
// what it holds, when it is not a regular file (a FIFO would wait for a writer, a device never ends) or
// when it is larger than kReplacementsFileLimit.
QString read_replacements_file(const std::string& path);

}  // namespace corvane
