// The binary interface as a till sees it: the ELF class, the dynamic symbol
// table, the symbol versions it needs, and calls made the way Pascal hosts
// make them.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <sstream>

#include "catalogue_cases.h"
#include "e2e/harness.h"
#include "e2e/parallel.h"

using namespace e2e;

namespace {

const std::set<std::string> kExports = {
    "AtivarSAT",          "ComunicarCertificadoICPBRASIL", "EnviarDadosVenda",
    "CancelarUltimaVenda", "ConsultarSAT",                  "TesteFimAFim",
    "ConsultarStatusOperacional", "ConsultarStatusOperacionalMFE", "ConsultarNumeroSessao",
    "ConfigurarInterfaceDeRede", "ConfigurarInterfaceDeRedeMFE", "AssociarAssinatura",
    "AtualizarSoftwareSAT", "ExtrairLogs", "BloquearSAT", "DesbloquearSAT", "TrocarCodigoDeAtivacao",
    "SetDriver"};

std::string objdump(const std::string& flag) {
    Result r = run({"/usr/bin/objdump", flag, VELMO_LIB});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

}  // namespace

TEST(BinaryInterface, IsAnElf32SharedObjectForI386) {
    std::string bytes = read_file(VELMO_LIB);
    ASSERT_GT(bytes.size(), 20u);
    EXPECT_EQ(bytes.substr(0, 4), "\x7f" "ELF");
    EXPECT_EQ(bytes[4], 1);   // ELFCLASS32
    EXPECT_EQ(bytes[16], 3);  // ET_DYN
    EXPECT_EQ(bytes[18], 3);  // EM_386
}

TEST(BinaryInterface, ExportsExactlyTheEighteenFunctionsUndecorated) {
    std::set<std::string> defined;
    std::istringstream lines(objdump("-T"));
    for (std::string line; std::getline(lines, line);) {
        // Defined symbols carry a section name other than *UND*.
        bool defined_symbol = line.find(" DF ") != std::string::npos || line.find(" DO ") != std::string::npos;
        if (line.find("*UND*") != std::string::npos || !defined_symbol) continue;
        std::istringstream fields(line);
        std::string word, last;
        while (fields >> word) last = word;
        defined.insert(last);
    }
    EXPECT_EQ(defined, kExports);
}

TEST(BinaryInterface, NeedsNoNewerGlibcOrLibstdcxxThanTheOldTills) {
    std::string table = objdump("-T");
    std::regex glibc(R"(GLIBC_(\d+)\.(\d+))"), glibcxx(R"(GLIBCXX_3\.4\.(\d+))");
    for (std::sregex_iterator it(table.begin(), table.end(), glibc), end; it != end; ++it) {
        int major = std::stoi((*it)[1]), minor = std::stoi((*it)[2]);
        EXPECT_TRUE(major < 2 || (major == 2 && minor <= 17)) << it->str();
    }
    for (std::sregex_iterator it(table.begin(), table.end(), glibcxx), end; it != end; ++it)
        EXPECT_LE(std::stoi((*it)[1]), 21) << it->str();
}

TEST(BinaryInterface, NeedsOnlyTheUsualRuntimeLibraries) {
    std::istringstream lines(objdump("-p"));
    std::set<std::string> needed;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string key, value;
        if (fields >> key >> value && key == "NEEDED") needed.insert(value);
    }
    const std::set<std::string> allowed = {"libc.so.6", "libm.so.6", "libstdc++.so.6", "libgcc_s.so.1",
                                           "libxml2.so.2"};
    for (const std::string& lib : needed) EXPECT_TRUE(allowed.count(lib)) << lib;
}

TEST(BinaryInterface, PascalStyleCallsWithTrapsUnmaskedAndA4ByteAlignedStack) {
    // Natively an unmasked x87 exception raised inside the library kills the
    // host with SIGFPE; an emulator may not raise it at all, and then only
    // the stack and the mask are checked. The report says which it was.
    const bool native = *VELMO_EMULATOR == '\0';
    RecordProperty("x87_traps", native ? "native" : "emulated");
    std::printf("x87 traps unmasked: %s\n",
                native ? "run natively, traps are real"
                       : "run under " VELMO_EMULATOR ", which may not raise them (a real check only natively)");
    struct Call {
        std::string name;
        std::vector<std::string> args;  // one stack slot each
    };
    std::vector<Call> calls;
    for (const catalogue::Case& c : catalogue::kCases) calls.push_back({c.name, catalogue::host_program_args(c)});
    calls.push_back({"SetDriver", {"s:a", "null"}});
    ASSERT_EQ(calls.size(), kExports.size());
    parallel_for(calls.size(), [&](std::size_t k) {
        const Call& c = calls[k];
        Folders f;
        Simulator sim(f.in, f.out);
        // Nothing answers the certificate call: it answers busy at once.
        Till till(ini_for(f.in, f.out, "", "T_COMUNICAR_CERTIFICADO_ICPBRASIL=00:00\n"));
        const std::string removed = "removed=" + std::to_string(4 * c.args.size()) + " ";
        for (const char* misalign : {"0", "4", "12"}) {
            Result r = till.call(c.name, c.args, {"--fpe", "--misalign", misalign}, 30);
            EXPECT_EQ(r.status, 0) << c.name << " " << r.err;
            EXPECT_NE(r.err.find(removed), std::string::npos) << c.name << " " << r.err;
            EXPECT_NE(r.err.find("fpe=kept"), std::string::npos) << c.name << " " << r.err;
        }
    });
}
