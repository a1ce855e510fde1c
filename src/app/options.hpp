// The command line's options, parsed with the wording and rules of Python's argparse
// (maintainers' scripts read its messages): unique long-option prefixes, "--opt=value" and
// "--opt value", the last value wins, -h/--help and --version, status 2 on usage errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vel {

inline constexpr const char* PROG_NAME = "vel_launcher";

struct CliOptions {
    bool check = false;
    bool update = false;
    std::optional<std::string> manifest_url;  // given, possibly empty
    std::optional<std::string> game_dir;
    bool delete_extra = false;
    bool full = false;
    bool urls = false;
    std::optional<unsigned> jobs;             // --jobs: transfers at once
    std::optional<std::uint64_t> limit_rate;  // --limit-rate: bytes a second for the whole run
};

struct ParseResult {
    enum class Kind { Ok, Help, Version, Error };
    Kind kind = Kind::Ok;
    CliOptions options;  // Kind::Ok
    std::string error;   // Kind::Error: the message after "vel_launcher: error: "
};

// Never prints and never exits; the caller shows help or the error and picks the status.
ParseResult parse_options(const std::vector<std::string>& args);

// "usage: vel_launcher [-h] ..." wrapped at 80 columns, with a final line break.
std::string usage_text();
// Usage, a blank line and the option list, as -h prints it.
std::string help_text();
// "vel_launcher 1.0.0" and a line break: this build's version, as --version prints it.
std::string version_text();
// Usage and "vel_launcher: error: {message}", as printed on standard error for status 2.
std::string error_text(const std::string& message);

}  // namespace vel
