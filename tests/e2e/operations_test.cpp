// Every export through the built library, as a till calls it: the
// Integrador's reply, the request file that the call leaves in the input
// folder, and the busy reply at a deadline set in mfe.ini.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "catalogue_cases.h"
#include "e2e/harness.h"
#include "e2e/parallel.h"

using namespace e2e;
using catalogue::Case;
using catalogue::kCases;

namespace {

// The request document of the catalogue's arguments with the identifier
// that the call drew.
std::string golden_with_id(const Case& c, const std::string& id) {
    std::string doc = read_file(std::string(VELMO_GOLDEN) + "/" + c.name + ".xml");
    const std::string drawn = "<Valor>54881350</Valor>";
    return doc.replace(doc.find(drawn), drawn.size(), "<Valor>" + id + "</Valor>");
}

}  // namespace

TEST(Operations, EveryExportAnswersTheIntegradorsReply) {
    const std::size_t count = std::size(kCases);
    parallel_for(count + 1, [&](std::size_t k) {
        Folders f;
        if (k == count) {
            Till till(ini_for(f.in, f.out));
            Result r = till.call("SetDriver", {"s:PORTA", "s:COM1"});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(requests_in(f.in).empty());
            return;
        }
        const Case& c = kCases[k];
        SCOPED_TRACE(c.name);
        if (c.method == nullptr) {
            // Nothing carries its identifier, so an error reply answers it.
            write_file(f.out + "/erro.xml",
                       "<Integrador><Erro><Codigo>E1</Codigo><Valor>Certificado recusado</Valor></Erro></Integrador>");
            Till till(ini_for(f.in, f.out));
            Result r = till.call(c.name, catalogue::host_program_args(c), {}, 30);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "Certificado recusado");
            EXPECT_TRUE(requests_in(f.in).empty());
            EXPECT_TRUE(list_dir(f.out).empty());
            return;
        }
        Simulator sim(f.in, f.out);
        Till till(ini_for(f.in, f.out));
        Result r = till.call(c.name, catalogue::host_program_args(c), {}, 30);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "123|" + std::string(c.method) + "|Resposta do Integrador simulado");
        EXPECT_TRUE(list_dir(f.out).empty());
        std::vector<std::string> files = requests_in(f.in);
        ASSERT_EQ(files.size(), 1u);
        const std::string piece = c.file_piece + 1, &name = files[0];
        ASSERT_EQ(name.size(), piece.size() + 12) << name;
        EXPECT_EQ(name.substr(0, piece.size()), piece);
        EXPECT_EQ(name.substr(piece.size() + 8), ".xml");
        EXPECT_EQ(read_file(f.in + "/" + name), golden_with_id(c, name.substr(piece.size(), 8)));
    });
}

TEST(Operations, BusyRepliesAtTheDeadlineOfEachOperationsOwnKey) {
    parallel_for(std::size(kCases), [&](std::size_t k) {
        const Case& c = kCases[k];
        SCOPED_TRACE(c.name);
        Folders f;  // and no Integrador: nothing answers
        // Only the operation's own key (its twin's, for an MF-e variant) is
        // short; every other limit is longer than the call may take here.
        std::set<std::string> keys;
        for (const Case& other : kCases) keys.insert(other.limit_key);
        std::string timeouts;
        for (const std::string& key : keys) timeouts += key + (key == c.limit_key ? "=00:01\n" : "=00:40\n");
        Till till(ini_for(f.in, f.out, "", timeouts));
        std::vector<std::string> args = catalogue::host_program_args(c);
        args[0] = "i:-5";
        auto start = std::chrono::steady_clock::now();
        Result r = till.call(c.name, args, {}, 25);
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.status, 0) << "cut off: it waited for another limit than " << c.limit_key;
        EXPECT_EQ(r.out, catalogue::busy_reply(c, "-00005"));
        EXPECT_GE(took, 0.9);
        EXPECT_EQ(requests_in(f.in).size(), c.method == nullptr ? 0u : 1u);
    });
}
