// How the fuzz targets take their input apart: values from its front, the
// rest as a text or as the one file that the platform layer reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace velmo::fuzz {

// The input, taken from the front. Whatever its length, every call answers:
// a value that runs past the end is completed with zero bytes.
class Input {
public:
    Input(const uint8_t* data, std::size_t size) : left_(reinterpret_cast<const char*>(data), size) {}

    // How many bytes are left.
    std::size_t size() const { return left_.size(); }

    uint8_t byte() {
        if (left_.empty()) return 0;
        const uint8_t b = static_cast<uint8_t>(left_.front());
        left_.remove_prefix(1);
        return b;
    }

    // The next four bytes as a little-endian word.
    uint32_t word() {
        uint32_t u = 0;
        for (int i = 0; i < 4 && !left_.empty(); ++i) u |= static_cast<uint32_t>(byte()) << (8 * i);
        return u;
    }

    // What has not been taken; valid while the fuzzer's buffer is.
    std::string_view rest() const { return left_; }

private:
    std::string_view left_;
};

// The bytes that read_input_file gives as the content of any file asked for.
inline std::string_view input_file;

// Stands in for Env::read_file_locked: the file holds `input_file`, refused
// as the real reader refuses a file beyond the limit.
inline Status read_input_file(const std::string&, std::string& out, std::size_t limit) {
    if (input_file.size() > limit) return Status::failed;
    out.assign(input_file);
    return Status::ok;
}

}  // namespace velmo::fuzz
