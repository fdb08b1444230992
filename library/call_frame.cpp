#include "library/call_frame.h"

#include "platform/fp_guard.h"

namespace velmo {

std::string call_line(const Operation& op, const Arg* args) {
    std::string line = op.export_name;
    line.append(": ").append(six_digits(args[0].i));
    for (int k = 1, arg = 1; k < op.param_count; ++k) {
        const Param& p = op.params[k];
        if (p.form == Form::Const) continue;
        const Arg& a = args[arg++];
        line.push_back('|');
        switch (p.form) {
            case Form::Int:
                line.append(decimal(a.i));
                break;
            case Form::Six:
                line.append(six_digits(a.i));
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

void log_call_line(const Operation& op, const Arg* args) {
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

// What a call that failed inside answers: its busy reply, or when even that
// cannot be stored, the busy message itself (a literal that never goes away).
const char* failed_call(const Operation& op, int32_t numero_sessao) {
    try {
        std::string& buffer = BUFFERIN();
        buffer = busy_reply(op, numero_sessao);
        return buffer.c_str();
    } catch (...) {
        return TENTE_NOVAMENTE.data();
    }
}

}  // namespace

const char* CALL_FRAME(Op op_index, const Arg* args, Builder builder) {
    FpGuard fp;
    const Operation& op = OPERATIONS[op_index];
    if (MODOLOCK)
        while (SATLOCK()) env().sleep_ms(KTEMPO_LOCK);
    const char* reply;
    try {
        if (MODODEBUG) log_call_line(op, args);
        // The limit counts from here: the wait for the lock is not part of it.
        TEMPO_TOUT = deadline_after(*op.limit);
        std::string answer = builder(args);
        if (answer.empty()) answer = busy_reply(op, args[0].i);
        std::string& buffer = BUFFERIN();
        buffer.swap(answer);
        if (MODODEBUG) log_reply_line(op, buffer);
        reply = buffer.c_str();
    } catch (...) {
        reply = failed_call(op, args[0].i);
    }
    SATUNLOCK();
    return reply;
}

}  // namespace velmo
