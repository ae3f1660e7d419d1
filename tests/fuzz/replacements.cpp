// The replacements file's parser on any text, and the rules it gives on any transcript. Every line that is
// not blank is a rule or a problem; the rules written back as lines parse as the same rules; a rule whose
// right side is its left side changes nothing, a transcript without any left side stays as it is, and no
// rules make a transcript longer than its growth limit.
#include <fuzzer/FuzzedDataProvider.h>

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/replacements.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    FuzzedDataProvider input(data, size);
    const QString file = QString::fromStdString(input.ConsumeRandomLengthString(size));
    const QString transcript = QString::fromStdString(input.ConsumeRemainingBytesAsString());

    const ReplacementRules parsed = parse_replacements(file);
    int lines = 0;
    for (const QString& line : file.split(QLatin1Char('\n')))
        lines += line.trimmed().isEmpty() ? 0 : 1;
    fuzz::require(parsed.rules.size() + parsed.problems.size() == static_cast<std::size_t>(lines),
                  "a line that is not blank was neither a rule nor a problem");

    QString written;
    bool any_found = false;
    std::vector<Replacement> same;
    for (const Replacement& rule : parsed.rules) {
        fuzz::require(!rule.from.isEmpty() && rule.from == rule.from.trimmed() &&
                          !rule.from.contains(QLatin1String("=>")),
                      "a left side that cannot be written back");
        written += rule.from + QStringLiteral(" => ") + rule.to + QLatin1Char('\n');
        any_found = any_found || transcript.contains(rule.from);
        same.push_back({rule.from, rule.from});
    }
    const ReplacementRules reread = parse_replacements(written);
    fuzz::require(reread.problems.empty() && reread.rules == parsed.rules, "the rules did not round-trip");

    // Each rule is a pass over the transcript: thousands of one-letter rules over a megabyte would be a slow
    // input, not a fault, so the passes are bounded here.
    if (parsed.rules.size() > 64) return 0;
    bool stopped = false;
    const QString applied = apply_replacements(transcript, parsed.rules, &stopped);
    fuzz::require(applied.size() <= replacement_growth_limit(transcript.size()),
                  "the replacements grew the text past its limit");
    if (stopped) fuzz::require(any_found, "the replacements stopped on a text no rule matched");
    if (!any_found) fuzz::require(applied == transcript, "a transcript without any left side was changed");
    fuzz::require(apply_replacements(transcript, same) == transcript, "a rule to itself changed the text");
    return 0;
}
