// vel_manifest's signing options that need more than a copy into the request: the expiry as a
// time or as a span from now, the channel, and the warning for a manifest that never expires.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vel::publish {

// `--expires`: "YYYY-MM-DDTHH:MM:SSZ" (UTC) as it stands, or a span from `now` (Unix seconds)
// written as a whole number of days or hours, "30d" or "12h". Throws PublishError for anything
// else and for a time that is not after `now`.
std::string expiry_time(std::string_view text, std::int64_t now);

// `--channel`: a name of letters, digits, '.', '_' and '-' (as a launcher build can pin it).
// Throws PublishError otherwise.
void check_channel_name(std::string_view name);

// Printed when a manifest is signed without an expiry.
inline constexpr const char* NO_EXPIRY_WARNING =
    "vel_manifest: warning: signed without --expires: launchers take this manifest for as long "
    "as it is served, so a content server that is frozen or taken over can keep every launcher "
    "on it (and off every later fix) without anyone noticing; sign with --expires 30d and "
    "publish again before then\n";

}  // namespace vel::publish
