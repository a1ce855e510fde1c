/*
 * Picks a failure's wording by the exception's dynamic type: HTTP errors get friendly_net_error's
 * sentence, manifest errors are sorted by their text, and anything else keeps its text.
 */
#include "net/failure_words.hpp"

#include <string_view>

#include "net/download.hpp"
#include "net/http.hpp"
#include "net/manifest.hpp"
#include "net/signed_manifest.hpp"

namespace vel {

FailureWords failure_words(const std::exception& error) {
    const std::string text = error.what();
    if (const auto* http = dynamic_cast<const HttpError*>(&error))
        return {friendly_net_error(*http), text};
    if (dynamic_cast<const ManifestError*>(&error)) {
        const std::string_view view(text);
        // These already are the player's words.
        if (view == MANIFEST_URL_TEXT || view == MANIFEST_SHAPE_TEXT ||
            view.starts_with(MANIFEST_REFUSED))
            return {text, {}};
        // Any other manifest text is the parser's own, so it becomes the technical detail.
        return {"isi manifest tidak bisa dibaca", text};
    }
    return {text, {}};
}

}  // namespace vel
