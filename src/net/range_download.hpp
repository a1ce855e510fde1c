// One stretch of a file fetched with HTTP Range into the same place of a file being built (a
// delta update's partial file): the piece a batch of transfers drives for a range, beside the
// verified whole-file download. The file must exist; it is written in place, never created,
// renamed or removed here, and never through a link. Checking what arrived is the caller's
// business (the chunk digests and the whole file's SHA-256).
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "net/download.hpp"

namespace vel {

struct ByteRange {
    std::uint64_t from = 0;
    std::uint64_t length = 0;
};

// The technical part of the failure of a range the server did not serve as asked: the whole
// file (200) or another Content-Range. The caller then downloads the file whole instead.
inline constexpr std::string_view RANGE_REFUSED_TEXT = "server tidak melayani Range";
bool range_refused(std::string_view failure_text);

class RangeDownload : public BatchTransfer {
  public:
    // `file_size`: the size of the whole file at `url`, which the answer's Content-Range must
    // name. Only on_bytes, cancel and timeout of `options` are used.
    RangeDownload(std::string_view url, const std::filesystem::path& file, ByteRange range,
                  std::uint64_t file_size, DownloadOptions options);
    ~RangeDownload() override;

    const std::string& url() const override;
    const std::filesystem::path& part() const override;
    StreamCallbacks callbacks() override;
    DownloadEnd finish(bool complete, std::exception_ptr error) override;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vel
