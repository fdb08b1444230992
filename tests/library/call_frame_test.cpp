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

namespace {
// The request file "written" without a file system, and no reply ever.
Status written(const std::string&, std::string_view) { return Status::ok; }
std::size_t no_entries(const std::string&, EntryVisitor, void*) { return 0; }
}  // namespace

TEST(CallFrame, TheBusyReplyIsStoredReturnedAndLogged) {
    test::EnvSwap swap;
    MODODEBUG = true;
    lines.clear();
    env().append = test::LogCapture::append;
    env().create_file_locked = written;
    env().list_xml = no_entries;
    T_CONS = {0, 0};
    const Arg args[] = {123};
    const char* r = CALL_FRAME(OP_CONSULTARSAT, args);
    EXPECT_STREQ(r, "000123|08098|SAT em processamento. Tente novamente.||");
    EXPECT_EQ(r, BUFFERIN().c_str());
    ASSERT_EQ(lines.size(), 3u);  // the call line, the debug copy, the reply line
    EXPECT_EQ(lines[0], "ConsultarSAT: 000123");
    EXPECT_EQ(lines[2], std::string("Resposta de ConsultarSAT: ") + r);
    EXPECT_FALSE(LIB_LOCK.load());
}

// A failure inside the exchange, or arguments that are not the operation's,
// answer the busy reply and leave the lock free.
TEST(CallFrame, AFailureInsideAnswersBusyAndReleasesTheLock) {
    test::EnvSwap swap;
    env().create_file_locked = [](const std::string&, std::string_view) -> Status {
        throw std::runtime_error("boom");
    };
    const Arg args[] = {7, "c", "v"};
    EXPECT_STREQ(CALL_FRAME(OP_ENVIARDADOSVENDA, args), "000007|06098|0000|SAT em processamento. Tente novamente.||");
    EXPECT_FALSE(LIB_LOCK.load());
    env().create_file_locked = written;
    MODODEBUG = true;  // the call line of arguments that do not fit stays within them
    env().append = test::LogCapture::append;
    const Arg too_few[] = {7, "c"};
    EXPECT_STREQ(CALL_FRAME(OP_ENVIARDADOSVENDA, too_few), "000007|06098|0000|SAT em processamento. Tente novamente.||");
    const Arg wrong_kind[] = {7, 8, "v"};
    EXPECT_STREQ(CALL_FRAME(OP_ENVIARDADOSVENDA, wrong_kind), "000007|06098|0000|SAT em processamento. Tente novamente.||");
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
    env().list_xml = no_entries;
    env().create_file_locked = [](const std::string&, std::string_view) {
        seen_deadline = TEMPO_TOUT;
        return Status::failed;
    };
    const Arg args[] = {1};
    EXPECT_EQ(CALL_FRAME(OP_CONSULTARSAT, args), ERRO_DIRETORIO);
    EXPECT_EQ(sleeps.load(), 3);
    EXPECT_EQ(seen_deadline, 5000 + 3 * KTEMPO_LOCK + 10000);
    EXPECT_FALSE(LIB_LOCK.load());
}

TEST(CallFrame, WithoutSerialisationTheLockIsNeverWaitedFor) {
    test::EnvSwap swap;
    MODOLOCK = false;
    ASSERT_FALSE(SATLOCK());
    env().sleep_ms = [](unsigned) { FAIL() << "must not wait"; };
    env().list_xml = no_entries;
    env().create_file_locked = [](const std::string&, std::string_view) { return Status::failed; };
    const Arg args[] = {1};
    EXPECT_EQ(CALL_FRAME(OP_CONSULTARSAT, args), ERRO_DIRETORIO);
}
