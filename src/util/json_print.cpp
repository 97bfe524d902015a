#include "util/json_print.h"

#include <cstdio>
#include <exception>
#include <string>

#include "util/text.h"

namespace vove {

Status print_json(const nlohmann::json& value) {
    std::string text;
    try {
        text = value.dump(2);
    } catch (const std::exception& e) {
        return fail(cat("cannot write JSON output: ", e.what()));
    }
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    return {};
}

}  // namespace vove
