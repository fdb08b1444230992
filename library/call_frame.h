// The call frame that every fiscal-module export runs: call lock, call line,
// deadline, the operation's request builder, reply buffer, reply line.
#pragma once

#include <span>
#include <string>

#include "exchange/uintegrador.h"

namespace velmo {

// The call line of an operation: its name, ": ", the session number in six
// digits and each further argument after a "|" (codes masked).
std::string call_line(const Operation& op, std::span<const Arg> args);

// Runs one fiscal-module call of the operation with its export's arguments,
// which its request builder (BUILDERS) gets unchanged and in order. Never
// throws; the text it answers stays valid until the calling thread's next
// call and is never null.
const char* CALL_FRAME(Op op, std::span<const Arg> args);

// An export's whole body: its arguments, checked against the operation's row
// when compiled, through the call frame.
template <Op op, typename... A>
const char* CALL(A... a) {
    static_assert(arguments_fit<A...>(OPERATIONS[op]), "an export passes its operation's arguments, in order");
    const Arg args[] = {Arg(a)...};
    return CALL_FRAME(op, args);
}

}  // namespace velmo
