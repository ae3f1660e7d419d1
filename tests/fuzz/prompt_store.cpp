// The prompt store loader on any file, and the writer on any prompts. What the loader accepts, the writer
// writes back so that it loads as the same prompts in the same order; what the writer writes (ASCII only),
// the loader accepts.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "core/prompt_store_format.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace corvane;

std::vector<std::pair<std::string, std::string>> listed(const PromptMap& prompts) {
    return {prompts.begin(), prompts.end()};
}

PromptMap reloaded(const PromptMap& prompts) {
    const std::string bytes = dump_prompt_store(prompts);
    for (const unsigned char c : bytes)
        corvane::fuzz::require(c < 0x80, "the store was written with a byte above 0x7F");
    try {
        return parse_prompt_store(bytes);
    } catch (const PromptStoreError& e) {
        corvane::fuzz::fail(std::string("a written store does not load: ") + e.what());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    // Any file: loaded or refused with a sentence, never anything else.
    PromptMap loaded;
    bool loads = true;
    try {
        loaded = parse_prompt_store(bytes);
    } catch (const PromptStoreError& e) {
        fuzz::require(std::string(e.what()).size() > 0, "a store was refused without a reason");
        loads = false;
    }
    if (loads) fuzz::require(listed(reloaded(loaded)) == listed(loaded), "a loaded store did not round-trip");

    // The same bytes read as prompts the user typed: any text, ill-formed UTF-8 included, which is written
    // as U+FFFD.
    FuzzedDataProvider input(data, size);
    PromptMap typed;
    PromptMap expected;
    while (input.remaining_bytes() > 0) {
        const std::string name = input.ConsumeRandomLengthString(size);
        const std::string text = input.ConsumeRandomLengthString(size);
        typed[name] = text;
    }
    for (const auto& [name, text] : typed)
        expected[to_valid_utf8(name)] = to_valid_utf8(text);
    fuzz::require(listed(reloaded(typed)) == listed(expected), "typed prompts did not round-trip");
    return 0;
}
