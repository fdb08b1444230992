// The quick look at a reply file's bytes before its parse: it may pass over a
// file only when the full read would not take it. Checked against the full
// read and walk on hand-made cases and on many generated documents that hide
// an answer in every way the reader allows.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <random>
#include <string>

#include "env_swap.h"
#include "exchange/reply_prefilter.h"
#include "exchange/reply_document.h"
#include "exchange/uintegrador.h"
#include "platform/xml_document.h"
#include "temp_dir.h"

using namespace velmo;

namespace {

// What the full read answers the call, through the reader the search uses.
std::string full_answer(XmlReader& reader, const std::string& bytes, int32_t call) {
    XmlDocument doc = reader.parse(bytes);
    return doc.ok() ? std::string(reply_answer(walk_reply_view(doc.root()), call)) : std::string();
}

const char* kStale =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Integrador>\n  <Identificador>\n    <Valor>12345678</Valor>\n"
    "  </Identificador>\n  <IntegradorResposta>\n    <Codigo>AP</Codigo>\n    <Valor>Arquivo processado</Valor>\n"
    "  </IntegradorResposta>\n  <Resposta>\n    <retorno>000123|06000|0000|Emitido com sucesso + conte\xC3\xBA"
    "do notas.|Opera&#231;&#xE3;o &lt;ok&gt; &amp; &quot;fim&apos;|20240102101010|CFe35240161099008000141</retorno>\n"
    "  </Resposta>\n</Integrador>\n";

}  // namespace

TEST(ReplyPrefilter, PassesOverRepliesToOtherCalls) {
    XmlReader reader;
    struct {
        const char* why;
        std::string xml;
    } cases[] = {
        {"a reply to another call, with predefined references and accented character references", kStale},
        {"\"Erro\" in a text is no element",
         "<I><Identificador><Valor>1</Valor></Identificador><Resposta><retorno>Erro ao ler</retorno></Resposta></I>"},
        {"an identifier one off", "<I><Identificador><Valor>54881351</Valor></Identificador></I>"},
        {"a CDATA section after a text", "<I><Resposta><retorno>a<![CDATA[b]]></retorno></Resposta></I>"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(full_answer(reader, c.xml, 54881350).empty()) << c.why;
        EXPECT_FALSE(ReplyPrefilter(54881350).may_answer(c.xml)) << c.why;
    }
}

// Each of these answers the call, most in a way that a plain search of the
// bytes for the identifier's digits would miss.
TEST(ReplyPrefilter, NeverPassesOverAReplyThatAnswers) {
    XmlReader reader;
    const std::string tail = "</Valor></Identificador><Resposta><Retorno>ok</Retorno></Resposta></x>";
    struct {
        const char* why;
        int32_t call;
        std::string xml;
    } cases[] = {
        {"decimal with zeros, sign and blanks", 54881350, "<x><Identificador><Valor> \t+0054881350" + tail},
        {"hex, $", 54881350, "<x><Identificador><Valor>$3456C46" + tail},
        {"hex, 0X, mixed case", 54881350, "<x><Identificador><Valor>0X3456c46" + tail},
        {"binary", 54881350, "<x><Identificador><Valor>%11010001010110110001000110" + tail},
        {"octal, in a text", 54881350, "<x><Identificador><Valor>&amp;321266106" + tail},
        {"octal, in CDATA", 54881350, "<x><Identificador><Valor><![CDATA[&321266106]]>" + tail},
        {"negative", -5, "<x><Identificador><Valor>-5" + tail},
        {"the lowest", INT_MIN, "<x><Identificador><Valor>-2147483648" + tail},
        {"zero", 0, "<x><Identificador><Valor>-0x0" + tail},
        {"a digit as a character reference", 54881350, "<x><Identificador><Valor>&#53;4881350" + tail},
        {"a hex letter as a character reference", 255, "<x><Identificador><Valor>$&#x46;f" + tail},
        {"two CDATA sections joined", 54881350,
         "<x><Identificador><Valor><![CDATA[5488]]><![CDATA[1350]]>" + tail},
        {"a comment", 54881350, "<x><Identificador><Valor><!--54881350-->" + tail},
        {"a processing instruction", 54881350, "<x><Identificador><Valor><?p 54881350?>" + tail},
        {"ISO-8859-1", 54881350,
         "<?xml version='1.0' encoding='ISO-8859-1'?><x><Identificador><Valor>54881350</Valor></Identificador>"
         "<Resposta><Retorno>\xE9</Retorno></Resposta></x>"},
        {"a byte-order mark and CR LF", 54881350,
         "\xEF\xBB\xBF<x>\r\n<Identificador>\r\n<Valor>54881350</Valor></Identificador><Resposta><Retorno>a\r\nb"
         "</Retorno></Resposta></x>"},
        {"an error reply, whatever its identifier", 54881350,
         "<x><eRrO><Codigo>1</Codigo><Valor>falhou</Valor></eRrO></x>"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(full_answer(reader, c.xml, c.call).empty()) << c.why;
        EXPECT_TRUE(ReplyPrefilter(c.call).may_answer(c.xml)) << c.why;
    }
    // Bytes that keep the look from telling are parsed whatever they hold.
    const std::string unclear[] = {
        "<!DOCTYPE x [<!ENTITY i 'x'>]><x/>", "<x>&unknown;</x>", "<x>&#x34;</x>", "<x>&#;</x>",
        "\x4C\x6F\xA7\x94<x/>",           std::string("<x>\0</x>", 8),
    };
    for (const std::string& bytes : unclear) EXPECT_TRUE(ReplyPrefilter(7).may_answer(bytes)) << bytes;
}

namespace {

// Documents assembled at random from pieces that each give or hide an
// answer: identifiers in every form an integer text allows and every node
// kind that can carry them, error elements in many spellings, entities,
// character references, CDATA sections, encodings, and random damage.
class Documents {
public:
    explicit Documents(uint32_t seed) : rng_(seed) {}

    int32_t call() {
        static const int32_t kCalls[] = {54881350, 1, 0, -5, 8, 255, 11259375, INT_MAX, INT_MIN, 10, 99999998};
        return kCalls[pick(sizeof kCalls / sizeof kCalls[0])];
    }

    std::string document(int32_t call) {
        std::string prolog, doctype_entities, body;
        bool latin1 = false;
        if (chance(10)) prolog += "\xEF\xBB\xBF";
        if (chance(50)) {
            static const char* kEncodings[] = {"", " encoding=\"UTF-8\"", " encoding='utf-8'",
                                               " encoding=\"ISO-8859-1\"", " encoding='iso-8859-1'",
                                               " encoding='latin1'"};
            const char* enc = kEncodings[pick(6)];
            latin1 = std::string(enc).find("8859") != std::string::npos;
            prolog += std::string("<?xml version=\"1.0\"") + enc + "?>";
        }
        if (chance(10)) prolog += "<!-- before -->";
        if (chance(5)) prolog += "<?app first?>";
        const int children = 1 + pick(4);
        for (int i = 0; i < children; ++i) body += child(call, doctype_entities, latin1) + (chance(50) ? "\n  " : "");
        std::string doc = prolog;
        if (!doctype_entities.empty() || chance(3)) doc += "<!DOCTYPE Integrador [" + doctype_entities + "]>";
        doc += "<Integrador>\n  " + body + "</Integrador>\n";
        if (chance(15)) damage(doc);
        if (is_ascii(doc) && chance(6)) return chance(60) ? utf16(doc) : ebcdic(doc);
        return doc;
    }

private:
    std::mt19937 rng_;

    int pick(std::size_t n) { return static_cast<int>(rng_() % n); }
    bool chance(int percent) { return pick(100) < percent; }

    std::string any_case(std::string name) {
        for (char& c : name)
            if (chance(30)) c = static_cast<char>(c ^ 0x20);
        return name;
    }

    // An integer text of `value`: blanks, sign, base prefix, zeros, digits.
    std::string integer_text_of(int64_t value) {
        std::string s;
        for (int i = pick(3); i > 0; --i) s += chance(50) ? ' ' : '\t';
        uint64_t magnitude = value < 0 ? static_cast<uint64_t>(-value) : static_cast<uint64_t>(value);
        if (value < 0 || (magnitude == 0 && chance(30)))
            s += '-';
        else if (chance(20))
            s += '+';
        static const unsigned kBases[] = {10, 16, 2, 8};
        unsigned base = kBases[pick(4)];
        static const char* kHexPrefixes[] = {"$", "x", "X", "0x", "0X"};
        if (base == 16) s += kHexPrefixes[pick(5)];
        if (base == 2) s += '%';
        if (base == 8) s += '&';
        for (int i = pick(3); i > 0; --i) s += '0';
        std::string digits;
        do {
            char d = "0123456789abcdef"[magnitude % base];
            digits.insert(digits.begin(), chance(50) ? static_cast<char>(std::toupper(d)) : d);
            magnitude /= base;
        } while (magnitude != 0);
        s += digits;
        if (chance(5)) s += chance(50) ? " " : "\n";  // no integer text any more
        return s;
    }

    // Escapes a raw text for a text node, some characters as references.
    std::string as_text(const std::string& raw) {
        std::string out;
        for (char c : raw) {
            char ref[16];
            if (chance(8)) {
                std::snprintf(ref, sizeof ref, chance(50) ? "&#%d;" : "&#x%X;", static_cast<unsigned char>(c));
                out += ref;
            } else if (c == '&') {
                out += "&amp;";
            } else if (c == '<') {
                out += "&lt;";
            } else {
                out += c;
            }
        }
        return out;
    }

    // The content of a Valor or Retorno element carrying `raw`, as some node kind.
    std::string carrying(const std::string& raw, std::string& entities) {
        std::size_t cut = raw.empty() ? 0 : static_cast<std::size_t>(pick(raw.size() + 1));
        int form = pick(12);
        // A document that declares an entity is refused whole, so the forms
        // that declare one come less often: most documents stay readable.
        if ((form == 4 || form == 8) && !chance(25)) form = 10;
        switch (form) {
            case 0:
                return "<![CDATA[" + raw + "]]>";
            case 1:
                return "<![CDATA[" + raw.substr(0, cut) + "]]>" + (chance(50) ? " \n" : "") + "<![CDATA[" +
                       raw.substr(cut) + "]]>";
            case 2:
                return "<!--" + raw + "-->";
            case 3:
                return "<?pi " + raw + "?>";
            case 4: {
                std::string name = "e" + std::to_string(pick(1000));
                entities += "<!ENTITY " + name + " \"" + as_text(raw) + "\">";
                return as_text(raw.substr(0, cut)) + "&" + name + ";";
            }
            case 5:
                return as_text(raw.substr(0, cut)) + "<!--c-->" + as_text(raw.substr(cut));
            case 6:
                return (chance(50) ? "\r\n" : "  ") + as_text(raw);
            case 7:
                return as_text(raw.substr(0, cut)) + "&amp;" + as_text(raw.substr(cut));
            case 8:
                if (entities.find("<!ENTITY nothing") == std::string::npos) entities += "<!ENTITY nothing ''>";
                return as_text(raw.substr(0, cut)) + "&nothing;" + as_text(raw.substr(cut));
            case 9:
                return "";
            default:
                return as_text(raw);
        }
    }

    std::string element(const std::string& name, const std::string& content) {
        return "<" + name + ">" + content + "</" + name + ">";
    }

    std::string child(int32_t call, std::string& entities, bool latin1) {
        switch (pick(6)) {
            case 0:
            case 1: {
                int64_t value = call;
                if (chance(25)) value += chance(50) ? 1 : -1;
                if (chance(10)) value = static_cast<int32_t>(rng_());
                std::string valor = element(any_case("Valor"), carrying(integer_text_of(value), entities));
                if (chance(10)) valor += element("Valor", "outro");
                return element(any_case("Identificador"), valor);
            }
            case 2: {
                static const char* kNames[] = {"ERRO", "Erro", "erro", "ERROR", "x:ERRO", "Erros", "ERR"};
                static const char* kTexts[] = {"falhou", "", "   ", "Erro do Integrador", "0"};
                std::string name = any_case(kNames[pick(7)]);
                return element(name, element("Codigo", "E1") + element(any_case("Valor"),
                                                                        carrying(kTexts[pick(5)], entities)));
            }
            case 3: {
                std::string retorno = chance(20) ? "" : (latin1 ? "ok \xE9" : "ok \xC3\xA9");
                return element(any_case("Resposta"), element(any_case("Retorno"), carrying(retorno, entities)));
            }
            case 4:
                return element("IntegradorResposta", element("Codigo", "AP") + element("Valor", "Arquivo"));
            default:
                return chance(50) ? "<!-- nota 123 -->" : "texto 4567";
        }
    }

    static bool is_ascii(const std::string& s) {
        for (char c : s)
            if (static_cast<unsigned char>(c) >= 0x80) return false;
        return true;
    }

    // The reader detects UTF-16 with or without a byte-order mark.
    std::string utf16(const std::string& ascii) {
        const bool big = chance(50);
        std::string out = chance(50) ? (big ? "\xFE\xFF" : "\xFF\xFE") : "";
        for (char c : ascii) out += big ? std::string{'\0', c} : std::string{c, '\0'};
        return out;
    }

    // EBCDIC (code page 037), which the reader detects from "<?xm".
    static std::string ebcdic(const std::string& ascii) {
        static const unsigned char kCp037[128] = {
            0x00, 0x01, 0x02, 0x03, 0x37, 0x2D, 0x2E, 0x2F, 0x16, 0x05, 0x25, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
            0x10, 0x11, 0x12, 0x13, 0x3C, 0x3D, 0x32, 0x26, 0x18, 0x19, 0x3F, 0x27, 0x1C, 0x1D, 0x1E, 0x1F,
            0x40, 0x5A, 0x7F, 0x7B, 0x5B, 0x6C, 0x50, 0x7D, 0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60, 0x4B, 0x61,
            0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F,
            0x7C, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,
            0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xBA, 0xE0, 0xBB, 0xB0, 0x6D,
            0x79, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96,
            0x97, 0x98, 0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xC0, 0x4F, 0xD0, 0xA1, 0x07,
        };
        std::string out;
        for (char c : ascii) out += static_cast<char>(kCp037[static_cast<unsigned char>(c)]);
        return out;
    }

    // Random damage: bytes dropped, doubled, changed, or a piece put in.
    void damage(std::string& doc) {
        static const char* kPieces[] = {"<erro", "&#", "<![CDATA[", "]]>", nullptr, "&amp;", "<!ENTITY",
                                        "54881350", "&", "<", "\r"};
        std::size_t at = static_cast<std::size_t>(pick(doc.size() + 1));
        switch (pick(5)) {
            case 0:
                doc.erase(at, static_cast<std::size_t>(pick(8)));
                break;
            case 1:
                doc.insert(at, doc.substr(at, static_cast<std::size_t>(pick(16))));
                break;
            case 2:
                if (at < doc.size()) doc[at] = static_cast<char>(rng_());
                break;
            case 3: {
                int k = pick(sizeof kPieces / sizeof kPieces[0]);
                doc.insert(at, kPieces[k] ? std::string(kPieces[k]) : std::string(1, '\0'));
                break;
            }
            default:
                doc.resize(at);
                break;
        }
    }
};

}  // namespace

// The generated documents, through the one reader the search uses and
// through a fresh parse each: the quick look never passes over one that
// answers, and the reused reader answers as a fresh parse does.
TEST(ReplyPrefilter, AgreesWithTheFullReadOnGeneratedDocuments) {
    Documents gen(20240611u);
    XmlReader reader;
    int answered = 0, passed_over = 0;
    const int kDocuments = 20000;
    for (int i = 0; i < kDocuments; ++i) {
        int32_t call = gen.call();
        std::string doc = gen.document(call);
        std::string answer = full_answer(reader, doc, call);
        XmlDocument fresh = XmlDocument::parse(doc);
        std::string fresh_answer =
            fresh.ok() ? std::string(reply_answer(walk_reply_view(fresh.root()), call)) : std::string();
        ASSERT_EQ(answer, fresh_answer) << "document " << i << ":\n" << doc;
        bool may = ReplyPrefilter(call).may_answer(doc);
        if (!answer.empty()) {
            ++answered;
            ASSERT_TRUE(may) << "passed over an answer to " << call << ", document " << i << ":\n" << doc;
        }
        if (!may) ++passed_over;
    }
    // Both sides are well represented, so that the check above means something.
    EXPECT_GT(answered, kDocuments / 10);
    EXPECT_GT(passed_over, kDocuments / 10);
}

// In a folder full of replies to other calls (more than one read of the
// folder brings in), some of them bearing the call's digits so that they are
// parsed, the one reply that answers is found, answers and is deleted, and
// the others stay.
TEST(ReplySearch, FindsTheAnswerAmongManyStaleReplies) {
    test::EnvSwap swap;
    test::TempDir dir;
    OUTPUTMFESAT = dir.path();
    auto put = [&dir](const std::string& name, const std::string& bytes) {
        FILE* f = std::fopen((dir / name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    };
    const int kStale = 300;
    for (int i = 0; i < kStale; ++i) {
        std::string mention = i % 7 == 0 ? "pedido 54881350" : "pedido";
        put("resposta-com-um-nome-longo-" + std::to_string(i) + ".xml",
            "<Integrador><Identificador><Valor>" + std::to_string(10000000 + i) +
                "</Valor></Identificador><Resposta><retorno>000123|06000|" + mention +
                "</retorno></Resposta></Integrador>");
    }
    put("resposta-com-um-nome-longo-esta.xml",
        "<Integrador><Identificador><Valor>54881350</Valor></Identificador><Resposta><retorno>a resposta"
        "</retorno></Resposta></Integrador>");
    TEMPO_TOUT = env().monotonic_ms() + 5000;
    EXPECT_EQ(BUSCARETORNOMFE(54881350), OK_);
    EXPECT_EQ(WPRRETORNOTRATADO(), "a resposta");
    EXPECT_EQ(test::list_dir(dir.path()).size(), static_cast<std::size_t>(kStale));
}
