// Replaces entries of the platform table for the life of a test and puts the
// real ones back afterwards, with the shared settings at their compiled-in values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "exchange/udmx.h"
#include "platform/env.h"

namespace velmo::test {

class EnvSwap {
public:
    EnvSwap() : saved_(env()) { reset_shared_state(); }
    ~EnvSwap() {
        env() = saved_;
        reset_shared_state();
    }
    EnvSwap(const EnvSwap&) = delete;
    EnvSwap& operator=(const EnvSwap&) = delete;

private:
    Env saved_;
};

// Debug lines handed to the log writer, without their date stamp and final
// line feed. Install with `env().append = LogCapture::append`.
struct LogCapture {
    static std::vector<std::string>& lines() {
        static std::vector<std::string> captured;
        return captured;
    }
    static bool append(const std::string&, std::string_view line) {
        std::string_view text = line.substr(line.find(": ") + 2);
        lines().emplace_back(text.substr(0, text.size() - 1));
        return true;
    }
};

}  // namespace velmo::test
