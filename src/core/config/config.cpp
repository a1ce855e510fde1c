#include "core/config/config.hpp"

#include <fstream>
#include <iterator>

#include "core/config/constants.hpp"
#include "core/files/whole_file.hpp"
#include "core/text/utf8.hpp"
#include "platform/platform.hpp"
#include "vel/build_links.hpp"

namespace vel {

namespace fs = std::filesystem;

namespace {

Config defaults() {
    Config cfg;
    for (const auto& [key, value] : DEFAULT_CONFIG) cfg.emplace(key, value);
    // A studio's build may carry its community links; the file still overrides them.
    cfg["discord_url"] = build::DISCORD_URL;
    cfg["facebook_url"] = build::FACEBOOK_URL;
    return cfg;
}

bool is_known_key(std::string_view key) {
    for (const auto& entry : DEFAULT_CONFIG)
        if (entry.first == key) return true;
    return false;
}

}  // namespace

Config load_config(const fs::path& base_dir) {
    Config cfg = defaults();
    // An unknown folder must not turn into the working directory.
    if (base_dir.empty()) return cfg;

    std::ifstream in(base_dir / CONFIG_NAME, std::ios::binary);
    if (!in) return cfg;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return cfg;
    // The JSON parser would skip a byte-order mark silently; the file format refuses it.
    if (has_utf8_bom(bytes) || !is_valid_utf8(bytes)) return cfg;

    Json doc = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_object()) return cfg;
    for (auto it = doc.begin(); it != doc.end(); ++it)
        if (is_known_key(it.key())) cfg[it.key()] = it.value();
    return cfg;
}

void save_config(const fs::path& base_dir, const Config& cfg) {
    // Top level in the order of the defaults; nested values keep the parser's order.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [key, fallback] : DEFAULT_CONFIG) {
        const Json* value = config_value(cfg, key);
        const Json& chosen = value ? *value : fallback;
        out[key] = nlohmann::ordered_json::parse(
            chosen.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    const std::string text =
        out.dump(2, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);

    // Through a temporary and a rename: a failed or interrupted write leaves the old file
    // whole instead of a truncated one. A failure is ignored, as the contract says.
    (void)write_whole_file(base_dir / CONFIG_NAME, text);
}

fs::path app_dir() {
    const fs::path exe = platform::executable_path();
    if (exe.empty()) return {};
    return exe.parent_path();
}

const Json* config_value(const Config& cfg, std::string_view key) {
    const auto it = cfg.find(key);
    return it == cfg.end() ? nullptr : &it->second;
}

bool config_flag(const Config& cfg, std::string_view key) {
    return is_set(config_value(cfg, key));
}

}  // namespace vel
