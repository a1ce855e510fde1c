// The chunk index a server sends: decode_index accepts only a well-formed index, and what it
// accepts encodes back to the very same bytes (one index, one form) with chunks back to back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "delta/chunk_index.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto index = vel::delta::decode_index(bytes);
    if (!index) return 0;
    if (vel::delta::encode_index(*index) != bytes) std::abort();
    std::uint64_t at = 0;
    for (const auto& chunk : index->chunks) {
        if (chunk.offset != at || chunk.length == 0 || chunk.length > index->params.max)
            std::abort();
        at += chunk.length;
    }
    if (at != index->file_size) std::abort();
    return 0;
}
