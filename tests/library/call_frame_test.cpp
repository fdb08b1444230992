// The call frame around a request builder.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "env_swap.h"
#include "library/call_frame.h"

using namespace velmo;

namespace {
std::vector<std::string>& lines = test::LogCapture::lines();
}  // namespace

TEST(CallFrame, CallLinesOfTheOperations) {
    const Arg sessao[] = {123, "code", 45};
    EXPECT_EQ(call_line(OPERATIONS[OP_CONSULTARSAT], sessao), "ConsultarSAT: 000123");
    EXPECT_EQ(call_line(OPERATIONS[OP_CONSULTARNUMEROSESSAO], sessao),
              "ConsultarNumeroSessao: 000123|" + std::string(CODE_MASK) + "|000045");
    const Arg troca[] = {123, "a", 1, "b", nullptr};
    const std::string m(CODE_MASK);
    EXPECT_EQ(call_line(OPERATIONS[OP_TROCARCODIGODEATIVACAO], troca),
              "TrocarCodigoDeAtivacao: 000123|" + m + "|1|" + m + "|" + m);
    const Arg assoc[] = {123, "c", nullptr, "B"};
    EXPECT_EQ(call_line(OPERATIONS[OP_ASSOCIARASSINATURA], assoc), "AssociarAssinatura: 000123|" + m + "||B");
    const Arg ativar[] = {123, 1, "c", "cnpj", 35};
    EXPECT_EQ(call_line(OPERATIONS[OP_ATIVARSAT], ativar), "AtivarSAT: 000123|1|" + m + "|cnpj|35");
    const Arg venda[] = {-5, "c", "a|b\nc"};
    EXPECT_EQ(call_line(OPERATIONS[OP_ENVIARDADOSVENDA], venda), "EnviarDadosVenda: -00005|" + m + "|a|b\nc");
}

TEST(CallFrame, AnEmptyAnswerBecomesTheBusyReplyAndIsLogged) {
    test::EnvSwap swap;
    MODODEBUG = true;
    lines.clear();
    env().append = test::LogCapture::append;
    const Arg args[] = {123};
    const char* r = CALL_FRAME(OP_CONSULTARSAT, args, [](const Arg*) { return std::string(); });
    EXPECT_STREQ(r, "000123|08098|SAT em processamento. Tente novamente.||");
    EXPECT_EQ(r, BUFFERIN().c_str());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ConsultarSAT: 000123");
    EXPECT_EQ(lines[1], std::string("Resposta de ConsultarSAT: ") + r);
    EXPECT_FALSE(LIB_LOCK.load());
}

TEST(CallFrame, AFailureInsideAnswersBusyAndReleasesTheLock) {
    test::EnvSwap swap;
    const Arg args[] = {7, "c", "v"};
    const char* r = CALL_FRAME(OP_ENVIARDADOSVENDA, args,
                               [](const Arg*) -> std::string { throw std::runtime_error("boom"); });
    EXPECT_STREQ(r, "000007|06098|0000|SAT em processamento. Tente novamente.||");
    EXPECT_FALSE(LIB_LOCK.load());
}

TEST(CallFrame, TheDeadlineCountsFromTakingTheLock) {
    test::EnvSwap swap;
    T_CONS = {0, 10};
    ASSERT_FALSE(SATLOCK());  // another call holds the lock
    static std::atomic<int> sleeps{0};
    sleeps = 0;
    // The monotonic clock stands still but for the lock's waits; the wall
    // clock is an hour off and plays no part.
    static int64_t clock_ms;
    clock_ms = 5000;
    env().monotonic_ms = [] { return clock_ms; };
    env().local_now = [] {
        LocalTime t;
        t.hour = 23;
        return t;
    };
    env().sleep_ms = [](unsigned ms) {
        EXPECT_EQ(ms, KTEMPO_LOCK);
        clock_ms += ms;
        if (++sleeps == 3) SATUNLOCK();
    };
    static int64_t seen_deadline;
    const Arg args[] = {1};
    CALL_FRAME(OP_CONSULTARSAT, args, [](const Arg*) {
        seen_deadline = TEMPO_TOUT;
        return std::string("ok");
    });
    EXPECT_EQ(sleeps.load(), 3);
    EXPECT_EQ(seen_deadline, 5000 + 3 * KTEMPO_LOCK + 10000);
    EXPECT_FALSE(LIB_LOCK.load());
}

TEST(CallFrame, WithoutSerialisationTheLockIsNeverWaitedFor) {
    test::EnvSwap swap;
    MODOLOCK = false;
    ASSERT_FALSE(SATLOCK());
    env().sleep_ms = [](unsigned) { FAIL() << "must not wait"; };
    const Arg args[] = {1};
    EXPECT_STREQ(CALL_FRAME(OP_CONSULTARSAT, args, [](const Arg*) { return std::string("r"); }), "r");
}
