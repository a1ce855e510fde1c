// How a front end words a failure that ended a step (the manifest fetch, most often): the
// player's Indonesian reason, the same sentence a failed download gives, and the technical text
// behind it for whoever looks closer.
#pragma once

#include <exception>
#include <string>

namespace vel {

struct FailureWords {
    std::string reason;     // Indonesian; never empty
    std::string technical;  // the client's or parser's own text; empty when the reason says all
};

// A network failure: friendly_net_error's sentence, with the client's description. A manifest
// refused by the launcher's own rules (address, shape, signature): its Indonesian text alone.
// A manifest body that cannot be read: "isi manifest tidak bisa dibaca" with the parser's text.
// Anything else: its own text, as it was.
FailureWords failure_words(const std::exception& error);

}  // namespace vel
