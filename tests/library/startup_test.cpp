// The start-up: the settings path, the TIMEOUT values, and the settings and
// start-up lines that a settings file gives.
#include <gtest/gtest.h>

#include <vector>

#include "env_swap.h"
#include "library/startup.h"

using namespace velmo;

namespace {
// One capture buffer shared by every test here; each test that checks log lines clears it first,
// since earlier tests leave theirs behind.
std::vector<std::string>& lines = test::LogCapture::lines();
}  // namespace

// Only the part after the last '/' is replaced by mfe.ini; a backslash counts as an ordinary
// character, and a path with no '/' at all (empty or relative) gives the bare name.
TEST(Startup, SettingsPathBesideTheExecutable) {
    struct {
        const char* exe;
        const char* path;
    } cases[] = {
        {"/opt/pdv/bin/pdv", "/opt/pdv/bin/mfe.ini"},
        {"/pdv", "/mfe.ini"},
        {"/opt/pdv\\win\\pdv.exe", "/opt/pdv\\win\\mfe.ini"},
        {"", "mfe.ini"},
        {"relative/pdv", "mfe.ini"},
    };
    for (const auto& c : cases) EXPECT_EQ(settings_path(c.exe), c.path) << c.exe;
    std::string deep = "/" + std::string(5000, 'd') + "/pdv";
    // Trimming 3 characters removes "pdv" and keeps the slash, so a 5000-character folder comes
    // back whole.
    EXPECT_EQ(settings_path(deep), deep.substr(0, deep.size() - 3) + "mfe.ini");
}

// A value is taken only as two digits, any one separator character, then two digits, each pair 0
// to 59; "0130", "1:30" and "01:3 " are all refused.
TEST(Startup, TimeoutValues) {
    struct {
        const char* text;
        bool ok;
        uint16_t mm, ss;
    } cases[] = {
        {"01:30", true, 1, 30}, {"01-30", true, 1, 30}, {"01x30", true, 1, 30}, {"00:00", true, 0, 0},
        {"59:59", true, 59, 59}, {"1:30", false, 0, 0},  {"0130", false, 0, 0},  {"001:30", false, 0, 0},
        {"01:60", false, 0, 0}, {"60:00", false, 0, 0}, {"99:99", false, 0, 0}, {"+1:30", false, 0, 0},
        {"-1:30", false, 0, 0}, {"0x:30", false, 0, 0}, {"", false, 0, 0},      {"01:3 ", false, 0, 0},
    };
    for (const auto& c : cases) {
        // Starting at 7:07 shows that a refused value leaves the target untouched.
        TMOUT t{7, 7};
        EXPECT_EQ(timeout_value(c.text, t), c.ok) << c.text;
        EXPECT_EQ(t.MM, c.ok ? c.mm : 7) << c.text;
        EXPECT_EQ(t.SS, c.ok ? c.ss : 7) << c.text;
    }
}

TEST(Startup, ExampleFileGivesItsSettingsAndLines) {
    test::EnvSwap swap;
    lines.clear();
    // The settings and start-up lines then land in the capture buffer instead of the log.
    env().append = test::LogCapture::append;
    apply_settings(IniFile::parse("[DEFAULT]\n; the debug log is written only when DEBUG is exactly true\n"
                                  "DEBUG=true\nNO_POPUP=true\nLIB_LOCK=true\nINPUT_DIR=/opt/integrador/input\n"
                                  "OUTPUT_DIR=/opt/integrador/output\n\n[TIMEOUT]\nT_ENVIAR_DADOS_VENDA=01:00\n"
                                  "T_CONSULTAR_SAT=00:20\n"));
    EXPECT_TRUE(MODODEBUG);
    EXPECT_TRUE(MODOLOCK);
    EXPECT_EQ(T_VENDA.MM, 1);
    EXPECT_EQ(T_VENDA.SS, 0);
    EXPECT_EQ(T_CONS.SS, 20);
    // With DEBUG on, the lines come in a fixed order, and the timeout lines follow the file's
    // order.
    std::vector<std::string> expected = {
        "Arquivo \"ini\" esta presente. Modo debug ativado",
        "Versao da DLL: 2.0.0.1",
        "Mensagens Popup desativadas",
        "Lock das fun\xC3\xA7\xC3\xB5" "es ativado",
        "Diretorio Input: /opt/integrador/input",
        "Diretorio Output: /opt/integrador/output",
        "Timeout_EnviarDadosVenda redefinido para: 01:00",
        "Timeout_ConsultarSAT redefinido para: 00:20",
    };
    EXPECT_EQ(lines, expected);
}

// DEBUG turns on only for the exact value true ("True", "1" or a trailing "; on" do not), while
// section and key names match in any case and with spaces around '='; an empty LIB_LOCK keeps the
// lock on, "false" or "no" turns it off, and an empty INPUT_DIR empties the folder.
TEST(Startup, SwitchesAndFolders) {
    struct {
        const char* file;
        bool debug, lock;
        const char* input;
        const char* popup_line;  // null: debug is off, no line
    } cases[] = {
        {"", false, true, "/opt/integrador/input", nullptr},
        {"[DEFAULT]\nDEBUG=True\n", false, true, "/opt/integrador/input", nullptr},
        {"[DEFAULT]\nDEBUG=1\n", false, true, "/opt/integrador/input", nullptr},
        {"[DEFAULT]\nDEBUG=true ; on\n", false, true, "/opt/integrador/input", nullptr},
        {"[default]\ndebug = true\nLIB_LOCK=\n", true, true, "/opt/integrador/input", "Mensagens Popup desativadas"},
        {"[DEFAULT]\nDEBUG=true\nLIB_LOCK=false\nNO_POPUP=false\nINPUT_DIR=\n", true, false, "",
         "Mensagens Popup ativadas"},
        {"[DEFAULT]\nLIB_LOCK=no\n", false, false, "/opt/integrador/input", nullptr},
    };
    for (const auto& c : cases) {
        test::EnvSwap swap;
        lines.clear();
        env().append = test::LogCapture::append;
        apply_settings(IniFile::parse(c.file));
        EXPECT_EQ(MODODEBUG, c.debug) << c.file;
        EXPECT_EQ(MODOLOCK, c.lock) << c.file;
        EXPECT_EQ(INPUTMFESAT, c.input) << c.file;
        if (c.popup_line) {
            // Without a TIMEOUT section, debug mode writes six lines: index 2 is the popup line, 3
            // the lock line, 4 the input folder.
            ASSERT_EQ(lines.size(), 6u) << c.file;
            EXPECT_EQ(lines[2], c.popup_line);
            EXPECT_EQ(lines[3], c.lock ? "Lock das fun\xC3\xA7\xC3\xB5" "es ativado"
                                       : "Lock das fun\xC3\xA7\xC3\xB5" "es desativado");
            EXPECT_EQ(lines[4], std::string("Diretorio Input: ") + c.input);
        } else {
            EXPECT_TRUE(lines.empty()) << c.file;
        }
    }
}

TEST(Startup, TimeoutSectionRules) {
    test::EnvSwap swap;
    // "1:30" is refused, so T_CONS keeps its 0:14, and the MFE key leaves T_STAT at 34 seconds.
    apply_settings(IniFile::parse("[TIMEOUT]\nT_CONSULTAR_SAT=1:30\nT_CONFIGURAR_INTERFACE_DE_REDE=02:00\n"
                                  "T_CONSULTAR_STATUS_OPERACIONAL_MFE=00:01\n"));
    EXPECT_EQ(T_CONS.MM, 0);
    EXPECT_EQ(T_CONS.SS, 14);
    EXPECT_EQ(T_REDE.MM, 2);
    EXPECT_EQ(T_STAT.SS, 34);
    // The compiled-in values come back between the two applies, so the second check sees only what
    // the commented-out key could change.
    reset_shared_state();
    apply_settings(IniFile::parse("[TIMEOUT]\n; T_CONSULTAR_SAT=00:01\n"));
    EXPECT_EQ(T_CONS.SS, 14);
}

TEST(Startup, NoFileOrAnUnreadableOneLeavesTheCompiledInSettings) {
    test::EnvSwap swap;
    lines.clear();
    env().append = test::LogCapture::append;
    // The first start-up finds no file; the second finds one that exists but reads as busy.
    env().executable_path = [] { return std::string("/nonexistent-folder-for-velmo/host"); };
    LIBRARY_STARTUP();
    env().executable_path = [] { return std::string("/host"); };
    env().exists = [](const std::string&) { return true; };
    env().read_file_locked = [](const std::string&, std::string&, std::size_t) { return Status::busy; };
    LIBRARY_STARTUP();
    // Both leave the compiled-in switches and folder, and no line is written.
    EXPECT_FALSE(MODODEBUG);
    EXPECT_TRUE(MODOLOCK);
    EXPECT_EQ(INPUTMFESAT, "/opt/integrador/input");
    EXPECT_TRUE(lines.empty());
}
