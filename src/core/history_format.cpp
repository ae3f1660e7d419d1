/*
 * Builds the export in memory, repairing each entry's UTF-8 first because dump() by default throws
 * on ill-formed text.
 */
#include "core/history_format.h"

#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace corvane {

std::string dump_history(const std::vector<std::string>& texts) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& text : texts)
        array.push_back(to_valid_utf8(text));
    return array.dump(4, ' ', /*ensure_ascii=*/false);
}

}  // namespace corvane
