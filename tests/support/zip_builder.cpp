#include "support/zip_builder.hpp"

#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "support/temp_dir.hpp"

namespace vel::test {

namespace {

std::runtime_error zip_failure(zip_t* za, std::string_view what) {
    return std::runtime_error(std::string(what) + ": " + zip_strerror(za));
}

std::uint32_t get32(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint16_t get16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}
void put32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put16(std::string& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}

// Calls `patch(bytes, central_offset, local_offset)` for the first member named `name`.
void patch_member(const fs::path& zip, std::string_view name,
                  const std::function<void(std::string&, std::size_t, std::size_t)>& patch) {
    std::string bytes = read_file(zip);
    const std::size_t eocd = bytes.rfind(std::string("PK\x05\x06", 4));
    if (eocd == std::string::npos) throw std::runtime_error("no end of central directory");
    const std::uint16_t entries = get16(bytes, eocd + 10);
    std::size_t at = get32(bytes, eocd + 16);
    for (std::uint16_t i = 0; i < entries; ++i) {
        if (get32(bytes, at) != 0x02014b50) throw std::runtime_error("bad central directory");
        const std::uint16_t name_len = get16(bytes, at + 28);
        const std::uint16_t extra_len = get16(bytes, at + 30);
        const std::uint16_t comment_len = get16(bytes, at + 32);
        if (std::string_view(bytes).substr(at + 46, name_len) == name) {
            patch(bytes, at, get32(bytes, at + 42));
            write_file(zip, bytes);
            return;
        }
        at += 46u + name_len + extra_len + comment_len;
    }
    throw std::runtime_error("no member named " + std::string(name));
}

}  // namespace

ZipBuilder::ZipBuilder(const fs::path& path) : path_(path) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    int code = 0;
    za_ = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!za_) throw std::runtime_error("cannot create zip " + path.string());
}

ZipBuilder::~ZipBuilder() {
    try {
        close();
    } catch (...) {
    }
}

void ZipBuilder::close() {
    if (!za_) return;
    zip_t* za = za_;
    za_ = nullptr;
    if (zip_close(za) != 0) {
        auto error = zip_failure(za, "cannot write zip");
        zip_discard(za);
        throw error;
    }
}

std::int64_t ZipBuilder::add(std::string_view name, std::string_view data, unsigned flags) {
    void* copy = std::malloc(data.size() ? data.size() : 1);
    if (!copy) throw std::bad_alloc();
    if (!data.empty()) std::memcpy(copy, data.data(), data.size());
    zip_source_t* src = zip_source_buffer(za_, copy, data.size(), 1);
    if (!src) {
        std::free(copy);
        throw zip_failure(za_, "zip_source_buffer");
    }
    const std::string n(name);
    const zip_int64_t index = zip_file_add(za_, n.c_str(), src, flags);
    if (index < 0) {
        zip_source_free(src);
        throw zip_failure(za_, "zip_file_add " + n);
    }
    return index;
}

ZipBuilder& ZipBuilder::file(std::string_view name, std::string_view data, bool store) {
    const auto index = static_cast<zip_uint64_t>(add(name, data, ZIP_FL_ENC_UTF_8));
    if (store && zip_set_file_compression(za_, index, ZIP_CM_STORE, 0) != 0)
        throw zip_failure(za_, "zip_set_file_compression");
    return *this;
}

ZipBuilder& ZipBuilder::folder(std::string_view name) {
    const std::string n(name);
    if (zip_dir_add(za_, n.c_str(), ZIP_FL_ENC_UTF_8) < 0) throw zip_failure(za_, "zip_dir_add");
    return *this;
}

ZipBuilder& ZipBuilder::symlink(std::string_view name, std::string_view target) {
    const auto index = static_cast<zip_uint64_t>(add(name, target, ZIP_FL_ENC_UTF_8));
    const zip_uint32_t mode = 0120777;
    if (zip_file_set_external_attributes(za_, index, 0, ZIP_OPSYS_UNIX, mode << 16) != 0)
        throw zip_failure(za_, "zip_file_set_external_attributes");
    return *this;
}

ZipBuilder& ZipBuilder::encrypted(std::string_view name, std::string_view data,
                                  const char* password) {
    const auto index = static_cast<zip_uint64_t>(add(name, data, ZIP_FL_ENC_UTF_8));
    if (zip_file_set_encryption(za_, index, ZIP_EM_AES_256, password) != 0)
        throw zip_failure(za_, "zip_file_set_encryption");
    return *this;
}

void zip_corrupt_crc(const fs::path& zip, std::string_view name) {
    patch_member(zip, name, [](std::string& b, std::size_t central, std::size_t local) {
        const std::uint32_t crc = get32(b, central + 16) ^ 0xA5A5A5A5u;
        put32(b, central + 16, crc);
        put32(b, local + 14, crc);
    });
}

void zip_set_method(const fs::path& zip, std::string_view name, std::uint16_t method) {
    patch_member(zip, name, [method](std::string& b, std::size_t central, std::size_t local) {
        put16(b, central + 10, method);
        put16(b, local + 8, method);
    });
}

void zip_set_stated_size(const fs::path& zip, std::string_view name, std::uint32_t size) {
    patch_member(zip, name, [size](std::string& b, std::size_t central, std::size_t local) {
        put32(b, central + 24, size);
        put32(b, local + 22, size);
    });
}

void zip_rename_member(const fs::path& zip, std::string_view name, std::string_view new_name) {
    if (new_name.size() != name.size()) throw std::invalid_argument("names differ in length");
    patch_member(zip, name, [new_name](std::string& b, std::size_t central, std::size_t local) {
        b.replace(central + 46, new_name.size(), new_name);
        b.replace(local + 30, new_name.size(), new_name);
    });
}

void write_not_a_zip(const fs::path& path) {
    write_file(path, "this is plain text and no zip archive\n");
}

}  // namespace vel::test
