/*
 * Parses the command line into CliOptions in two passes: each argument is first classified against
 * a static table of option strings, then a second walk stores values and throws small internal
 * exception types for help, version and usage errors, which parse_options turns into a
 * ParseResult. The same table also drives the usage line and the help listing, both wrapped to a
 * 78-column width. Nothing here prints or exits; the text builders only return strings.
 */
#include "app/options.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "net/rate_limit.hpp"
#include "update/apply.hpp"
#include "vel/build_config.hpp"

namespace vel {

namespace {

enum class Opt {
    Help,
    Version,
    Check,
    Update,
    ManifestUrl,
    GameDir,
    DeleteExtra,
    Full,
    Urls,
    Jobs,
    LimitRate
};

// One option: its strings in the order they are listed, a metavar that both marks the option as
// taking one value and names that value in usage and help, and optional help text.
struct OptionDef {
    Opt id;
    std::vector<std::string_view> strings;
    const char* metavar;  // nullptr: a flag
    const char* help;     // nullptr: no help text
};

// Built once on first use and never changed, so the OptionDef pointers kept by option_strings stay
// valid for the whole run. Its order is the order of the usage line, the help listing and
// ambiguity messages.
const std::vector<OptionDef>& option_table() {
    static const std::vector<OptionDef> table = {
        {Opt::Help, {"-h", "--help"}, nullptr, "show this help message and exit"},
        {Opt::Version, {"--version"}, nullptr, "show program's version number and exit"},
        {Opt::Check, {"--check"}, nullptr, "periksa saja"},
        {Opt::Update, {"--update"}, nullptr, "periksa lalu perbaiki"},
        {Opt::ManifestUrl, {"--manifest-url"}, "MANIFEST_URL", nullptr},
        {Opt::GameDir, {"--game-dir"}, "GAME_DIR", nullptr},
        {Opt::DeleteExtra, {"--delete-extra"}, nullptr, nullptr},
        {Opt::Full, {"--full"}, nullptr, "abaikan cache, hitung ulang hash semua berkas"},
        {Opt::Urls,
         {"--urls"},
         nullptr,
         "cetak semua URL yang akan dipakai lalu berhenti; berguna untuk memastikan base_url dan "
         "nama bundel benar"},
        {Opt::Jobs, {"--jobs"}, "N", "unduh N berkas sekaligus (bawaan 16; 1: satu per satu)"},
        {Opt::LimitRate,
         {"--limit-rate"},
         "RATE",
         "batasi kecepatan unduh seluruhnya, misalnya 500K atau 4M per detik"},
    };
    return table;
}

// Every option string in declaration order, as argparse lists candidates of a prefix.
struct OptionString {
    std::string_view text;
    const OptionDef* def;
};

// Flattens the table so "-h" and "--help" are separate entries that point back to the same
// OptionDef.
const std::vector<OptionString>& option_strings() {
    static const std::vector<OptionString> list = [] {
        std::vector<OptionString> out;
        for (const auto& def : option_table())
            for (auto s : def.strings) out.push_back({s, &def});
        return out;
    }();
    return list;
}

const OptionDef* find_exact(std::string_view text) {
    for (const auto& os : option_strings())
        if (os.text == text) return os.def;
    return nullptr;
}

// Joins the option strings with "/" for messages, for example "-h/--help".
std::string action_name(const OptionDef& def) {
    std::string out;
    for (auto s : def.strings) {
        if (!out.empty()) out += '/';
        out += s;
    }
    return out;
}

// Python's repr() of a text, for "ignored explicit argument %r".
std::string py_repr(std::string_view text) {
    // Picks double quotes only when the text holds a single quote and no double quote, so "it's"
    // prints as "it's" and anything else is single-quoted.
    const bool has_single = text.find('\'') != std::string_view::npos;
    const bool has_double = text.find('"') != std::string_view::npos;
    const char quote = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, quote);
    for (unsigned char c : text) {
        if (c == '\\' || c == static_cast<unsigned char>(quote)) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += quote;
    return out;
}

struct UsageError {
    std::string message;
};

// One argument read as an option: the option (nullptr when unknown), the option string it
// matched and a value given after "=" (or glued to a short option).
struct OptionMatch {
    const OptionDef* def = nullptr;
    std::string option_string;
    std::optional<std::string> explicit_arg;
};

// True for "-5", "-.5" and "-1.5"; false for "-", "-1." and "-x". Such a text counts as an
// argument, so "--jobs -5" reaches the int check and reports an invalid int value instead of
// "expected one argument".
bool looks_negative_number(std::string_view s) {
    // ^-\d+$|^-\d*\.\d+$
    if (s.size() < 2 || s[0] != '-') return false;
    std::string_view rest = s.substr(1);
    const auto digits = [](std::string_view t) {
        return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!rest.empty() && digits(rest)) return true;
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos) return false;
    const auto frac = rest.substr(dot + 1);
    return digits(rest.substr(0, dot)) && !frac.empty() && digits(frac);
}

// argparse's _parse_optional: nothing for a positional argument.
std::optional<OptionMatch> parse_optional(const std::string& arg) {
    if (arg.empty() || arg[0] != '-') return std::nullopt;
    if (const auto* def = find_exact(arg)) return OptionMatch{def, arg, std::nullopt};
    // A lone "-" is an argument, not an option.
    if (arg.size() == 1) return std::nullopt;
    const auto eq = arg.find('=');
    if (eq != std::string::npos) {
        const std::string head = arg.substr(0, eq);
        // An exact name before "=" wins before any prefix search, so "--game-dir=" yields an empty
        // explicit value.
        if (const auto* def = find_exact(head)) return OptionMatch{def, head, arg.substr(eq + 1)};
    }

    std::vector<OptionMatch> candidates;
    // Long form: every option string starting with the text before "=" is a candidate, so "--up"
    // picks --update while "--u" matches both --update and --urls and is rejected as ambiguous.
    if (arg[1] == '-') {
        std::string prefix = arg;
        std::optional<std::string> explicit_arg;
        if (eq != std::string::npos) {
            prefix = arg.substr(0, eq);
            explicit_arg = arg.substr(eq + 1);
        }
        for (const auto& os : option_strings())
            if (os.text.substr(0, prefix.size()) == prefix)
                candidates.push_back({os.def, std::string(os.text), explicit_arg});
    } else {
        // Short form: an exact two-character option takes the rest as a glued value, so "-hh"
        // yields -h with explicit "h".
        const std::string short_prefix = arg.substr(0, 2);
        for (const auto& os : option_strings()) {
            if (os.text == short_prefix)
                candidates.push_back({os.def, std::string(os.text), arg.substr(2)});
            else if (os.text.substr(0, arg.size()) == arg)
                candidates.push_back({os.def, std::string(os.text), std::nullopt});
        }
    }
    if (candidates.size() > 1) {
        std::string matches;
        for (const auto& c : candidates) {
            if (!matches.empty()) matches += ", ";
            matches += c.option_string;
        }
        throw UsageError{"ambiguous option: " + arg + " could match " + matches};
    }
    if (candidates.size() == 1) return candidates.front();

    // An unmatched text that looks like a negative number or contains a blank stays an argument;
    // any other leading-dash text becomes an unknown option that later lands among the
    // unrecognized arguments.
    if (looks_negative_number(arg)) return std::nullopt;
    if (arg.find(' ') != std::string::npos) return std::nullopt;
    return OptionMatch{nullptr, arg, std::nullopt};
}

// `value` is read only for options with a metavar; flags pass nullptr. A repeated option
// overwrites the earlier value, so the last one wins.
void store(CliOptions& out, Opt id, const std::string* value) {
    switch (id) {
        case Opt::Check:
            out.check = true;
            break;
        case Opt::Update:
            out.update = true;
            break;
        case Opt::ManifestUrl:
            out.manifest_url = *value;
            break;
        case Opt::GameDir:
            out.game_dir = *value;
            break;
        case Opt::DeleteExtra:
            out.delete_extra = true;
            break;
        case Opt::Full:
            out.full = true;
            break;
        case Opt::Urls:
            out.urls = true;
            break;
        case Opt::Jobs: {
            const std::string& text = *value;
            // At most nine digits keep std::stoul within range, so only the bounds check below can
            // reject a well-formed number.
            const bool digits =
                !text.empty() && text.size() <= 9 &&
                std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (!digits) throw UsageError{"argument --jobs: invalid int value: " + py_repr(text)};
            const unsigned long n = std::stoul(text);
            if (n < 1 || n > MAX_DOWNLOAD_JOBS) {
                throw UsageError{"argument --jobs: harus antara 1 dan " +
                                 std::to_string(MAX_DOWNLOAD_JOBS)};
            }
            out.jobs = static_cast<unsigned>(n);
            break;
        }
        case Opt::LimitRate: {
            const auto rate = parse_rate(*value);
            if (!rate) {
                throw UsageError{"argument --limit-rate: invalid rate value: " + py_repr(*value)};
            }
            out.limit_rate = *rate;
            break;
        }
        // Help and version never reach here as values: the parse loop throws for them first.
        case Opt::Help:
        case Opt::Version:
            break;
    }
}

struct HelpRequested {};
struct VersionRequested {};

ParseResult parse_or_throw(const std::vector<std::string>& args) {
    // Classify every argument first, as argparse does: 'O' option, 'A' argument, '-' for "--"
    // (everything after it is an argument). Ambiguous prefixes fail here, before anything runs.
    std::string pattern;
    // Entries after "--" stay empty and are marked 'A', so the loop below never dereferences them;
    // the "--" itself, marked '-', is also collected as a leftover.
    std::vector<std::optional<OptionMatch>> matches(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--") {
            pattern += '-';
            pattern.append(args.size() - i - 1, 'A');
            break;
        }
        matches[i] = parse_optional(args[i]);
        pattern += matches[i] ? 'O' : 'A';
    }

    ParseResult result;
    std::vector<std::string> extras;
    std::size_t i = 0;
    while (i < args.size()) {
        if (pattern[i] != 'O') {
            // No positional arguments exist: whatever is not an option is left over.
            extras.push_back(args[i]);
            ++i;
            continue;
        }
        const OptionMatch& m = *matches[i];
        if (!m.def) {
            extras.push_back(args[i]);
            ++i;
            continue;
        }
        const OptionDef& def = *m.def;
        // Flags take no value; an explicit one is an error.
        if (!def.metavar) {
            if (m.explicit_arg) {
                std::string rest = *m.explicit_arg;
                // A short flag may carry more short flags glued to it ("-hh").
                if (def.id == Opt::Help && m.option_string == "-h") {
                    while (!rest.empty() && rest[0] == 'h') rest.erase(0, 1);
                    if (rest.empty()) throw HelpRequested{};
                }
                throw UsageError{"argument " + action_name(def) + ": ignored explicit argument " +
                                 py_repr(rest)};
            }
            // Help and version stop parsing at once, but only when reached: an error from an
            // earlier argument in the list is raised first.
            if (def.id == Opt::Help) throw HelpRequested{};
            if (def.id == Opt::Version) throw VersionRequested{};
            store(result.options, def.id, nullptr);
            ++i;
            continue;
        }
        if (m.explicit_arg) {
            store(result.options, def.id, &*m.explicit_arg);
            ++i;
            continue;
        }
        // One value, which must be the very next argument: argparse allows no "--" here.
        if (i + 1 >= args.size() || pattern[i + 1] != 'A')
            throw UsageError{"argument " + action_name(def) + ": expected one argument"};
        store(result.options, def.id, &args[i + 1]);
        i += 2;
    }
    // All leftovers are reported together, joined by blanks, after every option has been stored.
    if (!extras.empty()) {
        std::string joined;
        for (std::size_t k = 0; k < extras.size(); ++k) {
            if (k) joined += ' ';
            joined += extras[k];
        }
        throw UsageError{"unrecognized arguments: " + joined};
    }
    return result;
}

// argparse's usage wrapping: parts joined by blanks, continuation lines indented under the
// first part after the program name.
constexpr std::size_t TEXT_WIDTH = 78;  // 80 columns less argparse's margin of 2

std::vector<std::string> usage_parts() {
    std::vector<std::string> parts;
    for (const auto& def : option_table()) {
        // Appended, not "[" + std::string(...): GCC 12 warns falsely (-Wrestrict) on the latter.
        std::string part = "[";
        part += def.strings.front();
        if (def.metavar) part += std::string(" ") + def.metavar;
        parts.push_back(part + "]");
    }
    return parts;
}

// Splits on whitespace and greedily packs words into lines of at most `width` characters; a word
// longer than `width` sits alone on its own line.
std::vector<std::string> wrap_words(std::string_view text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
        std::size_t stop = pos;
        while (stop < text.size() && !std::isspace(static_cast<unsigned char>(text[stop]))) ++stop;
        if (stop == pos) break;
        const std::string_view word = text.substr(pos, stop - pos);
        pos = stop;
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

// Converts the three internal exception types into a ParseResult kind; options are only meaningful
// when the kind is Ok.
ParseResult parse_options(const std::vector<std::string>& args) {
    try {
        return parse_or_throw(args);
    } catch (const HelpRequested&) {
        ParseResult r;
        r.kind = ParseResult::Kind::Help;
        return r;
    } catch (const VersionRequested&) {
        ParseResult r;
        r.kind = ParseResult::Kind::Version;
        return r;
    } catch (const UsageError& e) {
        ParseResult r;
        r.kind = ParseResult::Kind::Error;
        r.error = e.message;
        return r;
    }
}

std::string usage_text() {
    const std::string prefix = "usage: ";
    const std::string prog = PROG_NAME;
    std::vector<std::string> parts = usage_parts();
    std::string one_line = prog;
    for (const auto& p : parts) one_line += " " + p;
    // The whole usage fits on one line when "usage: " plus every part is at most 78 characters.
    if (prefix.size() + one_line.size() <= TEXT_WIDTH) return prefix + one_line + "\n";

    // Continuation lines start under the first option part: 7 for "usage: ", 12 for the program
    // name and 1 blank, 20 spaces in all.
    const std::string indent(prefix.size() + prog.size() + 1, ' ');
    parts.insert(parts.begin(), prog);
    std::vector<std::string> lines;
    std::string line;
    // line_len counts printed columns including the prefix; starting one short offsets the blank
    // added before each part, so after the program name it is 6 + 1 + 12 = 19 = 7 + 12.
    std::size_t line_len = prefix.size() - 1;
    for (const auto& part : parts) {
        // An empty line always takes the part, even one too wide to fit.
        if (line_len + 1 + part.size() > TEXT_WIDTH && !line.empty()) {
            lines.push_back(line);
            line.clear();
            line_len = indent.size() - 1;
        }
        if (!line.empty()) line += ' ';
        line += part;
        line_len += part.size() + 1;
    }
    if (!line.empty()) lines.push_back(line);

    std::string out = prefix + lines.front() + "\n";
    for (std::size_t k = 1; k < lines.size(); ++k) out += indent + lines[k] + "\n";
    return out;
}

std::string help_text() {
    // Help text starts at column 24; an invocation of up to 20 characters shares its line, leaving
    // 78 - 24 = 54 columns for help.
    constexpr std::size_t help_position = 24;
    constexpr std::size_t action_width = help_position - 2 - 2;
    const std::size_t help_width = TEXT_WIDTH - help_position;

    std::string out = usage_text() + "\noptions:\n";
    for (const auto& def : option_table()) {
        std::string invocation;
        for (auto s : def.strings) {
            if (!invocation.empty()) invocation += ", ";
            invocation += s;
            // The metavar follows each string of the option, as in "--jobs N".
            if (def.metavar) invocation += std::string(" ") + def.metavar;
        }
        std::string head = "  " + invocation;
        if (!def.help) {
            out += head + "\n";
            continue;
        }
        const auto lines = wrap_words(def.help, help_width);
        // "--jobs N" is 8 characters, so its head "  --jobs N" (10) is padded with 14 spaces to
        // column 24; a longer invocation puts its help on the next line, indented 24.
        if (invocation.size() <= action_width) {
            head.append(help_position - head.size(), ' ');
            out += head + lines.front() + "\n";
        } else {
            out += head + "\n" + std::string(help_position, ' ') + lines.front() + "\n";
        }
        for (std::size_t k = 1; k < lines.size(); ++k)
            out += std::string(help_position, ' ') + lines[k] + "\n";
    }
    return out;
}

std::string version_text() {
    return std::string(PROG_NAME) + " " + build::LAUNCHER_VERSION + "\n";
}

// Usage first, then the error line, matching what is printed for status 2.
std::string error_text(const std::string& message) {
    return usage_text() + PROG_NAME + ": error: " + message + "\n";
}

}  // namespace vel
