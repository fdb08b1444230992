// The reply search over one output-folder entry whose bytes are the input:
// the platform reader parses it, the walk reads it, the search decides
// whether it answers the request 54881350. Whatever the bytes, one pass
// ends, only an answer with text deletes the entry, and no error reaches
// the error handlers that a host of the XML library set on its thread.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <libxml/xmlerror.h>

#include "exchange/reply_document.h"
#include "exchange/uintegrador.h"
#include "fuzz_input.h"
#include "tests/reply_fields.h"
#include "platform/xml_document.h"

using namespace velmo;
using velmo::test::ReplyFields;
using velmo::test::walk_reply;

namespace {

int g_removed = 0;

std::size_t one_entry(const std::string&, EntryVisitor visit, void* ctx) {
    TEMPO_TOUT = 0;  // this pass is the last
    visit("reply.xml", ctx);
    return 1;
}

Status count_removal(const std::string&) { return ++g_removed, Status::ok; }

void host_handler(void*, const char*, ...) { std::abort(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        xml_init();
        env().list_xml = one_entry;
        env().read_file_locked = fuzz::read_input_file;
        env().remove_file = count_removal;
        xmlSetGenericErrorFunc(nullptr, host_handler);
        return true;
    }();
    (void)ready;
    fuzz::input_file = fuzz::Input(data, size).rest();
    g_removed = 0;
    WPRRETORNOTRATADO().clear();
    TEMPO_TOUT = INT64_MAX;  // far ahead: the first pass runs
    int32_t outcome = BUSCARETORNOMFE(54881350);

    // The same bytes through the reader and the walk directly.
    XmlDocument doc = XmlDocument::parse(fuzz::input_file);
    ReplyFields f = doc.ok() ? walk_reply(doc.root()) : ReplyFields{};
    bool answers = !f.erro.empty() || (f.has_id && f.id == 54881350 && !f.retorno.empty());
    if (outcome != (answers ? OK_ : TIMEOUT_)) std::abort();
    if (g_removed != (answers ? 1 : 0)) std::abort();
    if (answers && WPRRETORNOTRATADO() != (f.erro.empty() ? f.retorno : f.erro)) std::abort();
    return 0;
}
