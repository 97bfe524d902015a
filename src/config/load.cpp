#include <string>

#include "config/config.h"
#include "platform/files.h"
#include "util/text.h"

namespace vove {

Result<Config> load_config(std::string_view path) {
    const std::string path_text(path);
    auto text = platform::read_file(std::filesystem::path(path_text));
    if (!text) return fail(std::move(text).error().context(cat("failed to read ", path_text)));
    if (to_valid_utf8(*text) != *text) {
        return fail(Error(cat("failed to read ", path_text), {"stream did not contain valid UTF-8"}));
    }
    Config config = VOVE_TRY(parse_config_text(*text));
    apply_network_presets(config);
    VOVE_CHECK(validate_config(config));
    return config;
}

}  // namespace vove
