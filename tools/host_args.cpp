/*
 * Helpers for host programs that find and load the library, look up exports, call them with 32-bit
 * stdcall arguments, and turn argument words into stack slots. CallArgs keeps each text in a
 * deque, and each text's slot holds that text's address cast to uint32_t, which compiles only
 * where pointers are 32 bits wide.
 */
#include "host_args.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace velmo::tools {

std::string own_folder(const char* argv0) {
    char buf[4096];
    // readlink adds no terminator and answers the byte count, or -1, which falls back to argv0.
    // For example, "/opt/pdv/velmo_host" gives "/opt/pdv" and a bare "velmo_host" gives ".".
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string path = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string(argv0 ? argv0 : "");
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string default_library(const char* argv0) { return own_folder(argv0) + "/libvelmo_integrador.so"; }

void* open_library(const char* program, const std::string& path) {
    // RTLD_NOW resolves every symbol at load, so an unresolved dependency fails here rather than
    // at the first call.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) std::fprintf(stderr, "%s: %s\n", program, ::dlerror());
    return library;
}

void* export_address(const char* program, void* library, const std::string& name) {
    void* fn = ::dlsym(library, name.c_str());
    if (fn == nullptr) std::fprintf(stderr, "%s: no export %s\n", program, name.c_str());
    return fn;
}

// With stdcall the callee removes its own arguments, so the pointer type must match the count
// exactly. Zero arguments also land in the default case and call nothing.
const char* call_export(void* fn, const std::vector<uint32_t>& a) {
    using A = uint32_t;
#define STDCALL __attribute__((stdcall))
    switch (a.size()) {
        case 1: return reinterpret_cast<const char*(STDCALL*)(A)>(fn)(a[0]);
        case 2: return reinterpret_cast<const char*(STDCALL*)(A, A)>(fn)(a[0], a[1]);
        case 3: return reinterpret_cast<const char*(STDCALL*)(A, A, A)>(fn)(a[0], a[1], a[2]);
        case 4: return reinterpret_cast<const char*(STDCALL*)(A, A, A, A)>(fn)(a[0], a[1], a[2], a[3]);
        case 5: return reinterpret_cast<const char*(STDCALL*)(A, A, A, A, A)>(fn)(a[0], a[1], a[2], a[3], a[4]);
        default: return nullptr;
    }
#undef STDCALL
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool starts(const std::string& word, const char* form) { return word.rfind(form, 0) == 0; }

}  // namespace

bool unhex(std::string_view text, std::string& out) {
    // An odd length is rejected before any byte is written, and the empty text gives an empty
    // result.
    if (text.size() % 2) return false;
    out.clear();
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = hex_digit(text[i]), low = hex_digit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        // For example, "4A" gives 4 << 4 | 10, which is 0x4A. A bad digit returns false and leaves
        // the bytes decoded so far in out.
        out.push_back(static_cast<char>(high << 4 | low));
    }
    return true;
}

bool CallArgs::add(const std::string& word, std::string& error) {
    if (word == "null") {
        slots_.push_back(0);
        return true;
    }
    if (starts(word, "i:")) {
        // Trailing junk is ignored, and no digits gives 0. The cast keeps the low 32 bits, so
        // "i:-1" becomes 0xFFFFFFFF.
        slots_.push_back(static_cast<uint32_t>(std::strtoll(word.c_str() + 2, nullptr, 10)));
        return true;
    }
    std::string text;
    if (starts(word, "s:")) {
        text = word.substr(2);
    } else if (starts(word, "f:")) {
        std::ifstream in(word.substr(2), std::ios::binary);
        if (!in) {
            error = "cannot read " + word.substr(2);
            return false;
        }
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else if (starts(word, "x:") && unhex(std::string_view(word).substr(2), text)) {
    } else if (std::size_t colon = word.find(':', 2);
               starts(word, "r:") && colon != std::string::npos &&
               unhex(std::string_view(word).substr(colon + 1), text) && !text.empty()) {
        // The colon is searched from position 2, past the one after "r", and strtoul stops at it.
        // For example, "r:5:6162" repeats "ab" into "ababa". An empty pattern is rejected so the
        // fill loop always advances.
        const std::size_t count = std::strtoul(word.c_str() + 2, nullptr, 10);
        // A moved-from string has unspecified contents, hence the clear before filling.
        const std::string pattern = std::move(text);
        text.clear();
        text.reserve(count);
        while (text.size() < count) text.append(pattern, 0, std::min(pattern.size(), count - text.size()));
    } else {
        error = "bad argument " + word;
        return false;
    }
    texts_.push_back(std::move(text));
    // The pointer is taken only after the push, from the deque's own element. A deque's push_back
    // keeps existing elements in place, and short strings keep their characters inside the object.
    slots_.push_back(reinterpret_cast<uint32_t>(texts_.back().c_str()));
    return true;
}

}  // namespace velmo::tools
