#include "exchange/uintegrador.h"

#include <cstdio>
#include <optional>
#include <random>

#include "exchange/reply_prefilter.h"
#include "platform/xml_document.h"

namespace velmo {

std::string WPRRETORNOTRATADO;

// ---------------------------------------------------------------- identifier

uint32_t identifier_seed(int hour, int minute, int second, int millisecond) {
    return static_cast<uint32_t>(hour) * 9999u + static_cast<uint32_t>(minute) * 99999u +
           static_cast<uint32_t>(second) + static_cast<uint32_t>(millisecond) * 999999u;
}

IdentifierDraw::IdentifierDraw(uint32_t seed) : generator_(seed) {}

IdentifierDraw::IdentifierDraw(const LocalTime& t)
    : IdentifierDraw(identifier_seed(t.hour, t.minute, t.second, t.millisecond)) {}

std::string IdentifierDraw::next() {
    uint64_t u = generator_();
    uint32_t value = static_cast<uint32_t>((u * 99999998u) >> 32) + 1;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08u", static_cast<unsigned>(value));
    return buf;
}

std::string identifier_at(int hour, int minute, int second, int millisecond) {
    return IdentifierDraw(identifier_seed(hour, minute, second, millisecond)).next();
}

std::string GERANUMIDENTIFICADOR() { return IdentifierDraw(env().local_now()).next(); }

// ------------------------------------------------------------ number texts

std::string six_digits(int32_t n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%06d", static_cast<int>(n));
    return buf;
}

std::string decimal(int32_t n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", static_cast<int>(n));
    return buf;
}

std::string busy_reply(const Operation& op, int32_t numero_sessao) {
    std::string r = six_digits(numero_sessao);
    r.append("|").append(op.busy_code).append("|").append(op.busy_message).append("||");
    return r;
}

bool integer_text(std::string_view text, int32_t& value) {
    if (text.empty() || text.size() > 255) return false;
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    unsigned base = 10;
    if (i < text.size()) {
        char c = text[i];
        if (c == '$' || c == 'x' || c == 'X') {
            base = 16;
            ++i;
        } else if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
            base = 16;
            i += 2;
        } else if (c == '%') {
            base = 2;
            ++i;
        } else if (c == '&') {
            base = 8;
            ++i;
        }
    }
    if (i == text.size()) return false;  // no digit at all
    uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        if (d >= base) return false;
        magnitude = magnitude * base + d;
        if (magnitude > 2147483648ull) return false;
    }
    if (!negative && magnitude > 2147483647ull) return false;
    value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
    return true;
}

// -------------------------------------------------------------- reply walk

ReplyView walk_reply_view(XmlNode root) {
    enum Kind { Other, Identificador, Erro, Resposta };
    ReplyView f;
    for (XmlNode first = root.first_child(); first; first = first.next_sibling()) {
        Kind kind = first.name_is("IDENTIFICADOR") ? Identificador
                    : first.name_is("ERRO")        ? Erro
                    : first.name_is("RESPOSTA")    ? Resposta
                                                   : Other;
        if (kind == Other) continue;
        for (XmlNode second = first.first_child(); second; second = second.next_sibling()) {
            // The value of a second-level node is that of its first child node.
            if (kind == Identificador && second.name_is("VALOR"))
                f.has_id = integer_text(second.first_child().value(), f.id);
            else if (kind == Erro && second.name_is("VALOR"))
                f.erro = second.first_child().value();
            else if (kind == Resposta && second.name_is("RETORNO"))
                f.retorno = second.first_child().value();
        }
    }
    return f;
}

ReplyFields walk_reply(XmlNode root) {
    ReplyView v = walk_reply_view(root);
    return {v.has_id, v.id, std::string(v.erro), std::string(v.retorno)};
}

std::string_view reply_answer(const ReplyView& f, int32_t identificador) {
    if (!f.erro.empty()) return f.erro;
    return f.has_id && f.id == identificador ? f.retorno : std::string_view();
}

// --------------------------------------------------------- request document

namespace {

bool is_xml_char(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// The length of the well-formed reference that begins at text[0] ('&'), or 0.
std::size_t reference_length(std::string_view text) {
    static constexpr std::string_view kNamed[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
    for (std::string_view named : kNamed)
        if (text.substr(0, named.size()) == named) return named.size();
    if (text.size() < 4 || text[1] != '#') return 0;
    bool hex = text[2] == 'x';
    std::size_t i = hex ? 3 : 2;
    uint32_t code = 0;
    std::size_t digits = 0;
    for (; i < text.size() && text[i] != ';'; ++i, ++digits) {
        char c = text[i];
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return 0;
        code = code * (hex ? 16 : 10) + d;
        if (code > 0x10FFFF) return 0;
    }
    // A reference to a character that XML does not allow is no reference.
    if (i == text.size() || digits == 0 || !is_xml_char(code)) return 0;
    return i + 1;
}

// The position of the first "]]>" in `text`, or npos. Sale texts run to
// megabytes: this looks for each "]" with memchr, where string_view::find
// would compare byte by byte.
std::size_t find_cdata_end(std::string_view text) {
    for (std::size_t at = 0; (at = text.find(']', at)) != std::string_view::npos; ++at)
        if (text.substr(at, 3) == "]]>") return at;
    return std::string_view::npos;
}

}  // namespace

void append_escaped_text(std::string& out, std::string_view text) {
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* replacement = nullptr;
        char c = text[i];
        if (c == '<') {
            replacement = "&lt;";
        } else if (c == '&') {
            std::size_t ref = reference_length(text.substr(i));
            if (ref > 0) {
                i += ref - 1;
                continue;
            }
            replacement = "&amp;";
        } else if (c == '>' && i >= 2 && text[i - 1] == ']' && text[i - 2] == ']') {
            replacement = "&gt;";
        }
        if (replacement == nullptr) continue;
        out.append(text.substr(run, i - run)).append(replacement);
        run = i + 1;
    }
    out.append(text.substr(run));
}

void append_escaped_cdata(std::string& out, std::string_view text) {
    out.append("<![CDATA[");
    for (std::size_t end; (end = find_cdata_end(text)) != std::string_view::npos; text.remove_prefix(end + 3))
        out.append(text.substr(0, end)).append("]]]]><![CDATA[>");
    out.append(text).append("]]>");
}

namespace {

int blanks_of(const Operation& op, Line line, int block, int usual) {
    for (int k = 0; k < op.indent_count; ++k)
        if (op.indents[k].line == line && op.indents[k].block == block) return op.indents[k].blanks;
    return usual;
}

void add_line(std::string& doc, int blanks, std::string_view text) {
    doc.append(static_cast<std::size_t>(blanks), ' ').append(text).push_back('\n');
}

}  // namespace

std::string build_document(const Operation& op, std::string_view identifier, const Arg* args, bool masked) {
    // Each host text is measured once: sale texts run to megabytes.
    std::string_view texts[kMaxParams];
    std::size_t text_bytes = 0;
    for (int k = 0, arg = 0; k < op.param_count; ++k)
        if (op.params[k].form != Form::Const) text_bytes += (texts[k] = args[arg++].text()).size();
    std::string doc;
    doc.reserve(512 + 120 * op.param_count + text_bytes + text_bytes / 8);

    add_line(doc, 0, "<?xml version=\"1.0\" encoding=\"utf-8\" ?>");
    add_line(doc, 0, "<Integrador>");
    add_line(doc, 2, "<Identificador>");
    doc.append(4, ' ').append("<Valor>").append(identifier).append("</Valor>\n");
    add_line(doc, 2, "</Identificador>");
    add_line(doc, 2, "<Componente Nome=\"MF-e\">");
    doc.append(4, ' ').append("<Metodo Nome=\"").append(op.method).append("\">\n");
    add_line(doc, blanks_of(op, Line::ParamsOpen, 0, 6), "<Parametros>");
    int arg = 0;
    for (int k = 0; k < op.param_count; ++k) {
        const Param& p = op.params[k];
        const int block = k + 1;
        add_line(doc, 8, "<Parametro>");
        doc.append(static_cast<std::size_t>(blanks_of(op, Line::BlockName, block, 10)), ' ')
            .append("<Nome>")
            .append(p.name)
            .append("</Nome>\n");
        add_line(doc, blanks_of(op, Line::BlockComment, block, 10), p.comment);
        doc.append(static_cast<std::size_t>(blanks_of(op, Line::BlockValue, block, 10)), ' ').append("<Valor>");
        switch (p.form) {
            case Form::Int:
            case Form::Six:
                doc.append(decimal(args[arg++].i));
                break;
            case Form::Text:
                append_escaped_text(doc, texts[k]);
                ++arg;
                break;
            case Form::Cdata:
                append_escaped_cdata(doc, texts[k]);
                ++arg;
                break;
            case Form::Code:
                if (masked)
                    doc.append(CODE_MASK);
                else
                    append_escaped_text(doc, texts[k]);
                ++arg;
                break;
            case Form::Const:
                doc.append(p.constant);
                break;
        }
        doc.append("</Valor>\n");
        add_line(doc, 8, "</Parametro>");
    }
    add_line(doc, 6, "</Parametros>");
    add_line(doc, 4, "</Metodo>");
    add_line(doc, blanks_of(op, Line::ComponentClose, 0, 2), "</Componente>");
    add_line(doc, 0, "</Integrador>");
    return doc;
}

// ------------------------------------------------------------- reply search

namespace {

// Reads the entries of the output folder as reply documents, for one
// identifier. Its buffers, quick look and parser context are reused from
// file to file and pass to pass.
class FolderReader {
public:
    explicit FolderReader(int32_t identificador) : identificador_(identificador) {}

    int32_t identificador() const { return identificador_; }
    const std::string& path() const { return path_; }

    // Reads and parses the entry `name` when its bytes may concern the
    // identifier (carry it, or an error text). An entry that cannot be read
    // or parsed, or that cannot concern it, gives an empty document.
    XmlDocument read(const char* name) {
        path_.assign(OUTPUTMFESAT).append("/").append(name);
        if (env().read_file_locked(path_, bytes_, kReplyReadLimit) != Status::ok) return XmlDocument();
        // Most files answer other calls; those whose bytes cannot concern
        // this identifier need no parse.
        if (!prefilter_) prefilter_.emplace(identificador_);
        if (!prefilter_->may_answer(bytes_)) return XmlDocument();
        if (!reader_) reader_.emplace();
        return reader_->parse(bytes_);
    }

private:
    int32_t identificador_;
    std::string path_;
    std::string bytes_;
    std::optional<ReplyPrefilter> prefilter_;
    std::optional<XmlReader> reader_;
};

struct Search {
    explicit Search(int32_t identificador) : files(identificador) {}
    FolderReader files;
    bool answered = false;
};

// Examines one entry of the output folder; true when it answered the call.
bool examine(const char* name, void* ctx) {
    Search& s = *static_cast<Search*>(ctx);
    XmlDocument doc = s.files.read(name);  // released when this file is done
    if (!doc.ok()) return false;  // no answer; the pass goes on
    std::string_view answer = reply_answer(walk_reply_view(doc.root()), s.files.identificador());
    if (answer.empty()) return false;
    // Another caller (another thread, another till on the same folders) that
    // read the same reply may have deleted it first: then it was that
    // caller's answer, not this one's. A reply that cannot be deleted for
    // any other reason still answers.
    if (env().remove_file(s.files.path()) == Status::missing) return false;
    WPRRETORNOTRATADO.assign(answer);
    s.answered = true;
    return true;
}

// Whether a reply file in the output folder carries the identifier: one left
// there (the same time of day recurs every day) would answer a new call that
// drew it. Nothing is deleted.
struct StaleLook {
    explicit StaleLook(int32_t identificador) : files(identificador) {}
    FolderReader files;
    bool found = false;
};

bool carries_identifier(const char* name, void* ctx) {
    StaleLook& look = *static_cast<StaleLook*>(ctx);
    XmlDocument doc = look.files.read(name);
    if (!doc.ok()) return false;
    ReplyView f = walk_reply_view(doc.root());
    look.found = f.has_id && f.id == look.files.identificador();
    return look.found;
}

bool reply_present_for(int32_t identificador) {
    StaleLook look(identificador);
    env().list_xml(OUTPUTMFESAT, carries_identifier, &look);
    return look.found;
}

}  // namespace

int32_t BUSCARETORNOMFE(int32_t IDENTIFICADOR) {
    Search s(IDENTIFICADOR);
    for (;;) {
        if (!before_deadline()) return TIMEOUT_;
        if (env().list_xml(OUTPUTMFESAT, examine, &s) == 0) return WAIT_;
        if (s.answered) return OK_;
    }
}

// ---------------------------------------------------------------- exchange

namespace {

// The outcome of placing a request: the identifier the call waits for, or
// the folder message.
struct Placed {
    bool ok = false;
    std::string identifier;
};

// Draws identifiers until one is free: no reply in the output folder carries
// it and, for an operation that writes a request, its request file could be
// created new. Each further draw is the generator's next output after the
// first, so a call whose first identifier is free takes exactly that one.
Placed place_request(const Operation& op, const Arg* args) {
    Placed placed;
    IdentifierDraw draw(env().local_now());
    for (int attempt = 0; attempt < kIdentifierDraws; ++attempt) {
        placed.identifier = draw.next();
        int32_t id = 0;
        integer_text(placed.identifier, id);
        if (reply_present_for(id)) continue;
        if (op.method == nullptr) {
            placed.ok = true;  // nothing to write: the identifier only waits
            return placed;
        }
        std::string path = INPUTMFESAT;
        path.append(op.file_piece).append(placed.identifier).append(".xml");
        Status st = env().create_file_locked(path, build_document(op, placed.identifier, args, false));
        if (st == Status::exists) continue;  // another call's request, or something planted there
        placed.ok = st == Status::ok;
        return placed;
    }
    // Every identifier drawn was taken. A request is not written; a call that
    // writes none waits on the last one drawn.
    placed.ok = op.method == nullptr;
    return placed;
}

}  // namespace

std::string REQUEST_EXCHANGE(Op op_index, const Arg* args) {
    const Operation& op = OPERATIONS[op_index];
    Placed placed = place_request(op, args);
    if (!placed.ok) return std::string(ERRO_DIRETORIO);
    if (op.method != nullptr && MODODEBUG) {
        try {
            ENVIALOG(std::string(op.log_prefix) + build_document(op, placed.identifier, args, true));
        } catch (...) {
            // A debug copy that cannot be composed changes nothing.
        }
    }
    int32_t id = 0;
    integer_text(placed.identifier, id);
    int32_t outcome = WAIT_;
    while (outcome == WAIT_) outcome = BUSCARETORNOMFE(id);
    if (outcome == TIMEOUT_) return busy_reply(op, args[0].i);
    return WPRRETORNOTRATADO;
}

// ------------------------------------------------------------ the builders

std::string XML_ATIVARSAT(int32_t NUMEROSESSAO, int32_t SUBCOMANDO, const char* CODIGODEATIVACAO,
                          const char* CNPJ, int32_t CUF) {
    const Arg args[] = {NUMEROSESSAO, SUBCOMANDO, CODIGODEATIVACAO, CNPJ, CUF};
    return REQUEST_EXCHANGE(OP_ATIVARSAT, args);
}

std::string XML_COMUNICARCERTIFICADOICPBRASIL(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO,
                                              const char* CERTIFICADO) {
    const Arg args[] = {NUMEROSESSAO, CODIGODEATIVACAO, CERTIFICADO};
    return REQUEST_EXCHANGE(OP_COMUNICARCERTIFICADOICPBRASIL, args);
}

std::string XML_ENVIARDADOSVENDA(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO, const char* DADOSVENDA) {
    const Arg args[] = {NUMEROSESSAO, CODIGODEATIVACAO, DADOSVENDA};
    return REQUEST_EXCHANGE(OP_ENVIARDADOSVENDA, args);
}

std::string XML_CANCELARULTIMAVENDA(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO, const char* CHAVE,
                                    const char* DADOSCANCELAMENTO) {
    const Arg args[] = {NUMEROSESSAO, CODIGODEATIVACAO, CHAVE, DADOSCANCELAMENTO};
    return REQUEST_EXCHANGE(OP_CANCELARULTIMAVENDA, args);
}

std::string XML_CONSULTARSAT(int32_t NUMEROSESSAO) {
    const Arg args[] = {NUMEROSESSAO};
    return REQUEST_EXCHANGE(OP_CONSULTARSAT, args);
}

std::string XML_TESTEFIMAFIM(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO, const char* DADOSVENDA) {
    const Arg args[] = {NUMEROSESSAO, CODIGODEATIVACAO, DADOSVENDA};
    return REQUEST_EXCHANGE(OP_TESTEFIMAFIM, args);
}

std::string XML_CONSULTARSTATUSOPERACIONAL(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO) {
    const Arg args[] = {NUMEROSESSAO, CODIGODEATIVACAO};
    return REQUEST_EXCHANGE(OP_CONSULTARSTATUSOPERACIONAL, args);
}

std::string XML_CONSULTARSTATUSOPERACIONALMFE(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO) {
    const Arg args[] = {NUMEROSESSAO, CODIGODEATIVACAO};
    return REQUEST_EXCHANGE(OP_CONSULTARSTATUSOPERACIONALMFE, args);
}

std::string XML_CONSULTARNUMEROSESSAO(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO,
                                      int32_t CNUMERODESESSAO) {
    const Arg args[] = {NUMEROSESSAO, CODIGODEATIVACAO, CNUMERODESESSAO};
    return REQUEST_EXCHANGE(OP_CONSULTARNUMEROSESSAO, args);
}

std::string XML_CONFIGURARINTERFACEDEREDE(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO,
                                          const char* DADOSCONFIGURACAO) {
    const Arg args[] = {NUMEROSESSAO, CODIGODEATIVACAO, DADOSCONFIGURACAO};
    return REQUEST_EXCHANGE(OP_CONFIGURARINTERFACEDEREDE, args);
}

std::string XML_CONFIGURARINTERFACEDEREDEMFE(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO,
                                             const char* DADOSCONFIGURACAO) {
    const Arg args[] = {NUMEROSESSAO, CODIGODEATIVACAO, DADOSCONFIGURACAO};
    return REQUEST_EXCHANGE(OP_CONFIGURARINTERFACEDEREDEMFE, args);
}

std::string XML_ASSOCIARASSINATURA(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO, const char* CNPJVALUE,
                                   const char* ASSINATURACNPJS) {
    const Arg args[] = {NUMEROSESSAO, CODIGODEATIVACAO, CNPJVALUE, ASSINATURACNPJS};
    return REQUEST_EXCHANGE(OP_ASSOCIARASSINATURA, args);
}

std::string XML_ATUALIZARSOFTWARESAT(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO) {
    const Arg args[] = {NUMEROSESSAO, CODIGODEATIVACAO};
    return REQUEST_EXCHANGE(OP_ATUALIZARSOFTWARESAT, args);
}

std::string XML_EXTRAIRLOGS(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO) {
    const Arg args[] = {NUMEROSESSAO, CODIGODEATIVACAO};
    return REQUEST_EXCHANGE(OP_EXTRAIRLOGS, args);
}

std::string XML_BLOQUEARSAT(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO) {
    const Arg args[] = {NUMEROSESSAO, CODIGODEATIVACAO};
    return REQUEST_EXCHANGE(OP_BLOQUEARSAT, args);
}

std::string XML_DESBLOQUEARSAT(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO) {
    const Arg args[] = {NUMEROSESSAO, CODIGODEATIVACAO};
    return REQUEST_EXCHANGE(OP_DESBLOQUEARSAT, args);
}

std::string XML_TROCARCODIGODEATIVACAO(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO, int32_t OPCAO,
                                       const char* NOVOCODIGO, const char* CONFNOVOCODIGO) {
    const Arg args[] = {NUMEROSESSAO, CODIGODEATIVACAO, OPCAO, NOVOCODIGO, CONFNOVOCODIGO};
    return REQUEST_EXCHANGE(OP_TROCARCODIGODEATIVACAO, args);
}

}  // namespace velmo
