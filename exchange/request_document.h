// The request document: the frame, the operation's parameter blocks and
// their value forms, as one text of lines each ended by a line feed; and the
// escaping that keeps host texts from changing the markup.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "exchange/operations.h"

namespace velmo {

// Texts written into a request document: as given, the characters that
// would end or change the markup are escaped (a reference that is already
// well-formed passes unchanged); inside CDATA, "]]>" is split over two
// sections. Texts without such characters pass byte for byte.
void append_escaped_text(std::string& out, std::string_view text);
void append_escaped_cdata(std::string& out, std::string_view text);

// The request document of an operation: every line with its line feed. With
// `masked`, each activation code stands as the code mask (the debug copy).
std::string build_document(const Operation& op, std::string_view identifier, std::span<const Arg> args,
                           bool masked);

}  // namespace velmo
