// What the host programs share: finding the library beside the program,
// loading it and looking an export up as a till does, and the arguments of
// a call written as words.
//
// ARG, one 32-bit stack slot each:
//   null            a null text pointer
//   i:NUMBER        a 32-bit integer (decimal, a sign allowed; taken modulo 2^32)
//   s:TEXT          the text as written
//   f:FILE          the text that FILE holds
//   x:HEX           the text of those bytes (x: alone is the empty text)
//   r:COUNT:HEX     COUNT bytes of HEX repeated
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::tools {

// The folder of the running program (/proc/self/exe), else the one that
// `argv0` names; "." when neither names one.
std::string own_folder(const char* argv0);

// The library a program loads when it is given none: libvelmo_integrador.so
// in its own folder.
std::string default_library(const char* argv0);

// Loads the library as a till does (RTLD_NOW | RTLD_LOCAL). Null when it
// cannot, with the reason on standard error after "PROGRAM: ".
void* open_library(const char* program, const std::string& path);

// The address of an export. Null when the library has none of that name,
// with a line on standard error.
void* export_address(const char* program, void* library, const std::string& name);

// Calls an export with its 32-bit stack arguments, as a C host declares it
// (stdcall); null for more than five arguments.
const char* call_export(void* fn, const std::vector<uint32_t>& args);

// The arguments of one call.
class CallArgs {
public:
    // Adds the argument that `word` writes. False, with `error` telling why,
    // when it is none of the forms above or its file cannot be read.
    bool add(const std::string& word, std::string& error);

    // The stack slots in order; a text's slot points into this object, which
    // keeps every text in place until it goes.
    const std::vector<uint32_t>& slots() const { return slots_; }

private:
    std::deque<std::string> texts_;  // a deque never moves what it holds
    std::vector<uint32_t> slots_;
};

// The bytes of a hex text (two digits a byte, either case); false when the
// text is none.
bool unhex(std::string_view text, std::string& out);

}  // namespace velmo::tools
