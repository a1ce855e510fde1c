// The player's sentences: the order of the rows decides, and the two failure-text helpers.
#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>

#include "net/download.hpp"

namespace vel {
namespace {

using Kind = HttpError::Kind;
using Cause = HttpError::Cause;

// One row of the table: a label printed when the row fails, the error fed in, and the sentence
// expected back.
struct FriendlyCase {
    const char* name;
    HttpError error;
    std::string_view sentence;
};

// Builds a status failure with the fixed message "HTTP Error", so only the code and the reason
// differ between rows. For example, status(404, "Timeout certificate") still expects the
// missing-file sentence, which shows that 404 is decided before any word in the reason.
HttpError status(int code, std::string reason) {
    return HttpError(Kind::Status, "HTTP Error", code, std::move(reason));
}
// Builds a failure that came before any response, with status 0 and the same text as both message
// and reason. The rows then show that a Timeout or Tls cause, or a "timeout" or "certificate" word
// in that text, each lead to the same sentences.
HttpError before(Cause cause, std::string text) {
    return HttpError(Kind::BeforeResponse, text, 0, text, cause);
}

TEST(FriendlyNetError, RowsApplyInOrder) {
    // Row order matters where the rules overlap. "certificate TIMEOUT" under 499 gives the
    // time-out sentence, so the word match ignores case and time-out is checked first. A Broken
    // kind keeps the broken-connection sentence even when its text names both timeout and
    // certificate.
    const FriendlyCase cases[] = {
        {"404 whatever its reason", status(404, "Timeout certificate"),
         "berkasnya tidak ada di server"},
        {"403", status(403, "Forbidden"), "server menolak aksesnya"},
        {"401", status(401, "Unauthorized"), "server meminta login"},
        {"500", status(500, "Internal Server Error"), "server sedang bermasalah"},
        {"502", status(502, "Bad Gateway"), "server sedang bermasalah"},
        {"503", status(503, "Service Unavailable"), "server sedang bermasalah"},
        {"504 reason holds Timeout", status(504, "Gateway Timeout"), "server sedang bermasalah"},
        {"408 Request Timeout", status(408, "Request Timeout"), "server tidak menjawab"},
        {"timeout wins over certificate", status(499, "certificate TIMEOUT"),
         "server tidak menjawab"},
        {"certificate in a reason", status(495, "SSL Certificate Error"),
         "sertifikat HTTPS server bermasalah"},
        {"400", status(400, "Bad Request"), "tidak bisa menghubungi server"},
        {"429", status(429, "Too Many Requests"), "server sedang sibuk"},
        {"redirect loop", status(302, "Found"), "tidak bisa menghubungi server"},
        {"HTTP/2 without reason", status(418, ""), "tidak bisa menghubungi server"},
        {"connect time-out", before(Cause::Timeout, "Connection timed out after 30001 ms"),
         "server tidak menjawab"},
        {"cause text says timeout", before(Cause::Other, "resolve Timeout"),
         "server tidak menjawab"},
        {"TLS failure", before(Cause::Tls, "SSL routines::wrong version number"),
         "sertifikat HTTPS server bermasalah"},
        {"certificate in the cause text", before(Cause::Other, "bad certificate"),
         "sertifikat HTTPS server bermasalah"},
        {"refused", before(Cause::Other, "Connection refused"), "tidak bisa menghubungi server"},
        {"unresolved host", before(Cause::Other, "Could not resolve host: nowhere"),
         "tidak bisa menghubungi server"},
        {"time-out after the request", HttpError(Kind::ResponseTimeout, "timed out"),
         "server tidak menjawab"},
        {"reset", HttpError(Kind::Broken, "Connection reset by peer"), "koneksi terputus"},
        {"broken even when its text says timeout", HttpError(Kind::Broken, "timeout certificate"),
         "koneksi terputus"},
    };
    for (const auto& c : cases) {
        // The row name is streamed after the check so that a failing check points to its case.
        EXPECT_EQ(friendly_net_error(c.error), c.sentence) << c.name;
        // Through the base class as well: the download catches std::exception.
        EXPECT_EQ(friendly_net_error(static_cast<const std::exception&>(c.error)), c.sentence)
            << c.name;
    }
}

TEST(FriendlyNetError, AnythingElseIsABrokenConnection) {
    // A plain runtime_error whose text holds "timeout" still gets the broken-connection sentence,
    // so words in the text only count for an HttpError.
    EXPECT_EQ(friendly_net_error(std::runtime_error("timeout")), "koneksi terputus");
    EXPECT_EQ(
        friendly_net_error(std::system_error(std::make_error_code(std::errc::no_space_on_device))),
        "koneksi terputus");
}

TEST(FailureText, FriendlyPartAndDisplay) {
    // friendly_part keeps what follows the first '|': "a|b|c" gives "b|c", and a text with no '|'
    // comes back whole.
    EXPECT_EQ(friendly_part("unduhan gagal (x)|koneksi terputus"), "koneksi terputus");
    EXPECT_EQ(friendly_part("a|b|c"), "b|c");
    EXPECT_EQ(friendly_part("dibatalkan"), "dibatalkan");
    // display_failure shows the '|' between the technical part and the sentence as " — ". A text
    // without '|' is returned unchanged.
    EXPECT_EQ(display_failure("ukuran tidak cocok (1 != 2)|berkas di server tidak lengkap"),
              "ukuran tidak cocok (1 != 2) — berkas di server tidak lengkap");
    EXPECT_EQ(display_failure("gagal menimpa (busy)"), "gagal menimpa (busy)");
}

}  // namespace
}  // namespace vel
