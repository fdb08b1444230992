// Differential fuzz target for the quick look that spares the parse of reply
// files: whatever the bytes and the call, the look never passes over a file
// that the full read would take, and the reader that keeps its parser context
// from file to file (as the reply search does) answers as a fresh parse does.
//
// Input: a first byte below 16 picks a usual call identifier from a table;
// any other first byte is followed by the identifier's four bytes (little
// endian). The rest is the file.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "exchange/reply_prefilter.h"
#include "exchange/reply_document.h"
#include "exchange/uintegrador.h"
#include "fuzz_input.h"
#include "platform/xml_document.h"

using namespace velmo;

namespace {

int32_t take_call(fuzz::Input& in) {
    static const int32_t kCalls[16] = {54881350, 38186920, 93771580, 1,   0,   -5,  8,          255,
                                       11259375, 2147483647, INT32_MIN, 10, 16, 99999998, 12345678, 7};
    if (in.size() == 0) return kCalls[0];
    uint8_t first = in.byte();
    if (first < 16) return kCalls[first];
    return static_cast<int32_t>(in.word());
}

std::string_view answer_of(const XmlDocument& doc, int32_t call) {
    return doc.ok() ? reply_answer(walk_reply_view(doc.root()), call) : std::string_view();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static XmlReader reader;  // one for the whole run, as one search keeps one
    fuzz::Input in(data, size);
    const int32_t call = take_call(in);
    const std::string bytes(in.rest());

    XmlDocument reused = reader.parse(bytes);
    XmlDocument fresh = XmlDocument::parse(bytes);
    const std::string_view answer = answer_of(reused, call);
    if (reused.ok() != fresh.ok() || answer != answer_of(fresh, call)) std::abort();
    if (!answer.empty() && !ReplyPrefilter(call).may_answer(bytes)) std::abort();
    return 0;
}
