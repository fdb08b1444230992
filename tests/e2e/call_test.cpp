// ConsultarSAT through the built library, from a host program to the
// simulated Integrador and back.
#include <gtest/gtest.h>

#include "e2e/harness.h"

using namespace e2e;

// The simulator answers the request with its own text for the session 123 and the method
// ConsultarMFe; the session is passed through as given, without the six-digit padding that busy
// replies use.
TEST(ConsultarSat, AnswersTheSimulatorsReplyAndDeletesIt) {
    Folders f;
    Simulator sim(f.in, f.out);
    Till till(ini_for(f.in, f.out));
    Result r = till.call("ConsultarSAT", {"i:123"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "123|ConsultarMFe|Resposta do Integrador simulado");
    // The library deletes the reply file that answered the call, so the output folder is left
    // empty.
    EXPECT_TRUE(list_dir(f.out).empty());
    // The request file stays where the library wrote it.
    std::vector<std::string> requests = requests_in(f.in);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("ConsultarMFe", 0), 0u);
    // Only the length of the name is compared: "ConsultarMFe" (12) plus eight identifier
    // characters plus ".xml" (4) gives 24.
    EXPECT_EQ(requests[0].size(), std::string("ConsultarMFe12345678.xml").size());
}

TEST(ConsultarSat, AnErrorReplyAnswersWithItsValor) {
    Folders f;
    // In "error" mode the simulator writes an Erro reply, and the call answers its Valor text
    // alone, with no session or method in front.
    Simulator sim(f.in, f.out, "error");
    Till till(ini_for(f.in, f.out));
    Result r = till.call("ConsultarSAT", {"i:7"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Erro simulado do Integrador");
}

TEST(ConsultarSat, BusyReplyAtTheDeadlineSetInTheSettingsFile) {
    Folders f;
    Simulator sim(f.in, f.out, "silent");
    // "00:01" sets a one-second limit, so the call cannot end before about 0.9 s.
    Till till(ini_for(f.in, f.out, "", "T_CONSULTAR_SAT=00:01\n"));
    auto start = std::chrono::steady_clock::now();
    Result r = till.call("ConsultarSAT", {"i:-5"});
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(r.status, 0) << r.err;
    // The session -5 becomes six characters with the sign first, "-00005". 08098 is ConsultarSAT's
    // busy code, and no "0000|" field is added.
    EXPECT_EQ(r.out, "-00005|08098|SAT em processamento. Tente novamente.||");
    EXPECT_GE(took, 0.9);
    EXPECT_EQ(requests_in(f.in).size(), 1u);
}

TEST(ConsultarSat, FolderMessageAtOnceWhenTheInputFolderIsMissing) {
    Folders f;
    Till till(ini_for(f.root / "missing", f.out));
    // The host gets at most ten seconds, so a call that waited for a reply would fail here.
    Result r = till.call("ConsultarSAT", {"i:1"}, {}, 10);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string expected =
        "Diret\xC3\xB3rios do Integrador n\xC3\xA3o est\xC3\xA3o presentes.\n\r"
        "Verifique se o Integrador est\xC3\xA1 devidamente instalado.";
    // The message is 104 bytes in UTF-8: 48 in the first sentence (the accented letters take two
    // bytes each), 2 for "\n\r" in that order, and 54 in the second.
    EXPECT_EQ(r.out.size(), 104u);
    EXPECT_EQ(r.out, expected);
}

TEST(ConsultarSat, ZeroLimitAnswersBusyWithoutScanningButWritesTheRequest) {
    Folders f;
    // A reply that would answer any call: never seen, since no pass runs.
    write_file(f.out + "/erro.xml", "<r><Erro><Valor>x</Valor></Erro></r>");
    Till till(ini_for(f.in, f.out, "", "T_CONSULTAR_SAT=00:00\n"));
    Result r = till.call("ConsultarSAT", {"i:1234567"});
    // A seven-digit session, 1234567, is kept whole; it is neither cut nor padded.
    EXPECT_EQ(r.out, "1234567|08098|SAT em processamento. Tente novamente.||");
    EXPECT_EQ(requests_in(f.in).size(), 1u);
    // The erro.xml file stays, because no pass ever read it.
    EXPECT_EQ(list_dir(f.out).size(), 1u);
}

TEST(ComunicarCertificado, WritesNoRequestAndAnswersBusyAtItsLimit) {
    Folders f;
    Till till(ini_for(f.in, f.out, "", "T_COMUNICAR_CERTIFICADO_ICPBRASIL=00:01\n"));
    Result r = till.call("ComunicarCertificadoICPBRASIL", {"i:123", "s:codigo", "s:certificado"});
    // The session 123 is padded to "000123" and 05098 is the certificate's busy code; this call
    // writes no request file at all.
    EXPECT_EQ(r.out, "000123|05098|SAT em processamento. Tente novamente.||");
    EXPECT_TRUE(requests_in(f.in).empty());
}
