// The call frame that every fiscal-module export runs around its request
// builder: call lock, call line, deadline, reply buffer, reply line.
#pragma once

#include <string>

#include "exchange/uintegrador.h"

namespace velmo {

// A request builder called with the export's arguments in their order.
using Builder = std::string (*)(const Arg* args);

// The call line of an operation: its name, ": ", the session number in six
// digits and each further argument after a "|" (codes masked).
std::string call_line(const Operation& op, const Arg* args);

// Runs one fiscal-module call. Never throws; the text it answers stays valid
// until the next call and is never null.
const char* CALL_FRAME(Op op, const Arg* args, Builder builder);

}  // namespace velmo
