#include "library/call_frame.h"

#include "exchange/number_text.h"

#include "platform/fp_guard.h"

namespace velmo {

std::string call_line(const Operation& op, std::span<const Arg> args) {
    std::string line = op.export_name;
    line.append(": ").append(six_digits(args.empty() ? 0 : args[0].number()));
    // Arguments that are not the operation's (never an export's) show as far
    // as they go.
    for (std::size_t k = 1, arg = 1; k < op.params.count && arg < args.size(); ++k) {
        const Param& p = op.params[k];
        if (!takes_argument(p)) continue;
        const Arg& a = args[arg++];
        line.push_back('|');
        switch (p.form) {
            case Form::Int:
                line.append(decimal(a.number()));
                break;
            case Form::Six:
                line.append(six_digits(a.number()));
                break;
            case Form::Text:
            case Form::Cdata:
                line.append(a.text());
                break;
            case Form::Code:
                line.append(CODE_MASK);
                break;
            case Form::Const:
                break;
        }
    }
    return line;
}

namespace {

void log_call_line(const Operation& op, std::span<const Arg> args) {
    try {
        ENVIALOG(call_line(op, args));
    } catch (...) {
        // A debug line that cannot be composed is dropped.
    }
}

void log_reply_line(const Operation& op, const std::string& reply) {
    try {
        std::string line = "Resposta de ";
        line.append(op.export_name).append(": ").append(reply);
        ENVIALOG(line);
    } catch (...) {
    }
}

}  // namespace

const char* CALL_FRAME(Op op_index, std::span<const Arg> args) {
    FpGuard fp;
    const Operation& op = OPERATIONS[op_index];
    if (MODOLOCK)
        while (SATLOCK()) env().sleep_ms(KTEMPO_LOCK);
    const char* reply;
    try {
        if (MODODEBUG) log_call_line(op, args);
        // The limit counts from here: the wait for the lock is not part of it.
        TEMPO_TOUT = deadline_after(*op.limit);
        // The operation's builder, with the export's arguments. A failure
        // inside, or an empty text, answers the busy reply.
        std::string text;
        try {
            text = BUILDERS[op_index].run(args);
        } catch (...) {
        }
        std::string& buffer = BUFFERIN();
        if (text.empty())
            buffer = busy_reply(op, args.empty() ? 0 : args[0].number());
        else
            buffer = std::move(text);
        if (MODODEBUG) log_reply_line(op, buffer);
        reply = buffer.c_str();
    } catch (...) {
        // Not even the busy reply could be stored: its message, a literal
        // that never goes away.
        reply = TENTE_NOVAMENTE.data();
    }
    SATUNLOCK();
    return reply;
}

}  // namespace velmo
