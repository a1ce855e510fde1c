#include "support/zero_zip.hpp"

#include <zlib.h>

#include <fstream>
#include <stdexcept>
#include <string>

namespace vel::test {

namespace {

constexpr std::uint32_t PIECE = 1u << 20;

void put16(std::string& b, std::uint16_t v) {
    b += static_cast<char>(v & 0xff);
    b += static_cast<char>(v >> 8);
}
void put32(std::string& b, std::uint32_t v) {
    put16(b, static_cast<std::uint16_t>(v & 0xffff));
    put16(b, static_cast<std::uint16_t>(v >> 16));
}

// Raw deflate of `input`, ended by a full flush: byte-aligned and independent of what came
// before, so the same bytes can be repeated to deflate the input many times over.
std::string deflate_piece(const std::string& input, int flush) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(input.size() + 1024, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, flush);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

void write_zero_zip(const std::filesystem::path& path, std::string_view name, std::uint32_t size) {
    const std::string zeros(PIECE, '\0');
    const std::string full_piece = deflate_piece(zeros, Z_FULL_FLUSH);
    const std::string tail_piece = deflate_piece(std::string(size % PIECE, '\0'), Z_FINISH);
    const std::uint32_t pieces = size / PIECE;
    const auto compressed =
        static_cast<std::uint32_t>(full_piece.size() * pieces + tail_piece.size());

    const uLong piece_crc = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), PIECE);
    uLong crc = crc32(0, nullptr, 0);
    for (std::uint32_t i = 0; i < pieces; ++i) crc = crc32_combine(crc, piece_crc, PIECE);
    const std::string rest(size % PIECE, '\0');
    crc = crc32(crc, reinterpret_cast<const Bytef*>(rest.data()), static_cast<uInt>(rest.size()));

    auto header = [&](bool central) {
        std::string h;
        put32(h, central ? 0x02014b50 : 0x04034b50);
        if (central) put16(h, 20);  // made by
        put16(h, 20);               // needed to extract
        put16(h, 0);                // flags
        put16(h, 8);                // deflate
        put16(h, 0);                // time
        put16(h, 0x21);             // date
        put32(h, static_cast<std::uint32_t>(crc));
        put32(h, compressed);
        put32(h, size);
        put16(h, static_cast<std::uint16_t>(name.size()));
        put16(h, 0);  // extra
        if (central) {
            put16(h, 0);  // comment
            put16(h, 0);  // disk
            put16(h, 0);  // internal attributes
            put32(h, 0);  // external attributes
            put32(h, 0);  // local header offset
        }
        h += name;
        return h;
    };
    const std::string local = header(false);
    const std::string central = header(true);

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << local;
    for (std::uint32_t i = 0; i < pieces; ++i) out << full_piece;
    out << tail_piece;
    const std::uint32_t central_at = static_cast<std::uint32_t>(local.size()) + compressed;
    out << central;
    std::string end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, 1);
    put16(end, 1);
    put32(end, static_cast<std::uint32_t>(central.size()));
    put32(end, central_at);
    put16(end, 0);
    out << end;
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace vel::test
