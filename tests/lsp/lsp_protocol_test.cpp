// qorsetup lsp at the protocol level: its lifecycle, what it answers to
// frames and requests that are wrong, and the results of its features, read
// from the messages it writes.
#include <algorithm>
#include <set>
#include <thread>

#include "lsp_client.h"

namespace lsptest {
namespace {

const char* const SCRIPT =
    "[Constant]\n"
    "DRV=qordrv\n"
    "\n"
    "[Start]\n"
    "CopyFile=Files\n"
    "copyfile=Files\n"
    "[Files],QOR_WinXP\n"
    "WriteReg=Keys\n"
    "\n"
    "[Files]\n"
    "%DRV%.sys,@SourceDir,@SystemDir\n"
    "\n"
    "[Keys]\n"
    "HKLM\\Software\\Qor,Flags,BINARY,\"0A,FF\"\n";

json At(const std::string& uri, int line, int character) {
    return {{"textDocument", {{"uri", uri}}}, {"position", {{"line", line}, {"character", character}}}};
}

int ErrorCode(const json& response) { return response.contains("error") ? response["error"]["code"].get<int>() : 0; }

// ---- lifecycle ----------------------------------------------------------------

TEST_F(LspTest, ShutdownThenExitEndsWithStatusZeroAndExitAloneWithOne) {
    struct Case {
        bool shutdown;
        int status;
    };
    for (const Case c : {Case{true, 0}, Case{false, 1}}) {
        Client client(machine_);
        json init = client.Initialize();
        ASSERT_TRUE(init.contains("result")) << init.dump();
        const json& caps = init["result"]["capabilities"];
        EXPECT_EQ(caps["textDocumentSync"]["change"], 2);
        EXPECT_EQ(caps["positionEncoding"], "utf-16");
        if (c.shutdown) {
            json r = client.Request("shutdown", nullptr);
            EXPECT_TRUE(r.contains("result") && r["result"].is_null()) << r.dump();
            // After shutdown, requests are refused.
            EXPECT_EQ(ErrorCode(client.Request("textDocument/hover", At(Uri("a.ini"), 0, 0))), -32600);
        }
        client.Notify("exit", nullptr);
        EXPECT_EQ(client.WaitExit(), c.status) << "shutdown first: " << c.shutdown;
    }
}

TEST_F(LspTest, RequestsBeforeInitializeAreRefusedAndTheEndOfInputEndsTheServer) {
    Client client(machine_);
    EXPECT_EQ(ErrorCode(client.Request("textDocument/hover", At(Uri("a.ini"), 0, 0))), -32002);
    json init = client.Initialize();
    EXPECT_TRUE(init.contains("result"));
    EXPECT_EQ(ErrorCode(client.Request("initialize", {{"capabilities", json::object()}})), -32803);
    EXPECT_EQ(client.Finish(), 1);  // no shutdown was asked for
}

// ---- frames and requests that are wrong -----------------------------------------

TEST_F(LspTest, ABrokenFrameGetsAJsonRpcErrorAndTheServerGoesOn) {
    struct Case {
        const char* what;
        std::string bytes;
        int code;
    };
    auto framed = [](const std::string& body) {
        return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const Case cases[] = {
        {"a length that is no number", "Content-Length: 12x\r\n\r\n", -32700},
        {"no length at all", "Content-Type: application/json\r\n\r\n", -32700},
        {"a body that is no JSON", framed("{\"jsonrpc\": \"2.0\", \"id\": 1,"), -32700},
        {"bytes that are no UTF-8", framed("{\"jsonrpc\":\"2.0\",\"method\":\"x\",\"params\":\"\xff\xfe\"}"), -32700},
        {"JSON that is no object", framed("[1, 2, 3]"), -32600},
        // Header names ignore case: the length is read, so the body is judged.
        {"a lower-case header name", "content-LENGTH: 9\r\n\r\n[1, 2, 3]", -32600},
        {"an id that is an object", framed("{\"jsonrpc\":\"2.0\",\"id\":{},\"method\":\"shutdown\"}"), -32600},
        {"no jsonrpc member", framed("{\"id\":5,\"method\":\"shutdown\"}"), -32600},
        // The body of a broken frame cannot be delimited: the next frame's
        // header follows right after it in the same line.
        {"garbage before the next header", "Content-Length: ?\r\n\r\n{\"half\":", -32700},
    };
    Client client(machine_);
    client.Initialize();
    for (const Case& c : cases) {
        client.SendRaw(c.bytes);
        json error = client.WaitFor([](const json& m) { return m.contains("error"); });
        EXPECT_EQ(ErrorCode(error), c.code) << c.what << ": " << error.dump();
        EXPECT_TRUE(error.contains("id")) << c.what;
        // The server still answers.
        json r = client.Request("textDocument/foldingRange", {{"textDocument", {{"uri", Uri("none.ini")}}}});
        EXPECT_EQ(ErrorCode(r), -32803) << "after " << c.what << ": " << r.dump();
    }
    EXPECT_EQ(client.ShutDown(), 0);
}

TEST_F(LspTest, ABurstOfRequestsGetsEveryAnswerWholeAndInOrder) {
    // The server reads on one thread and writes on another: while it reads
    // the next requests, the answer being written must reach the pipe whole.
    Client client(machine_);
    client.Initialize();
    const std::string uri = Uri("setup.ini");
    client.Open(uri, SCRIPT);
    constexpr int COUNT = 3000;
    std::string burst;
    for (int i = 0; i < COUNT; ++i) {
        std::string body = json{{"jsonrpc", "2.0"}, {"id", 1000 + i}, {"method", "textDocument/foldingRange"},
                                {"params", {{"textDocument", {{"uri", uri}}}}}}.dump();
        burst += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    // Written from a thread of its own, so that neither side waits for the
    // other's pipe to drain.
    std::thread writer([&] {
        try {
            client.SendRaw(burst);
        } catch (const std::exception&) {
            // The server was stopped below: the failure is reported there.
        }
    });
    int next = 1000;
    while (next < 1000 + COUNT) {
        json m = client.WaitFor([](const json& r) { return r.contains("id"); });
        if (m.is_null() || m["id"] != next || m["result"].size() != 4u) {
            ADD_FAILURE() << "answer " << next - 1000 << " of " << COUNT << ": " << m.dump();
            break;
        }
        ++next;
    }
    if (next != 1000 + COUNT) client.Kill();  // the writer is freed from a full pipe
    writer.join();
    EXPECT_EQ(next, 1000 + COUNT);
}

TEST_F(LspTest, RequestErrorsNameTheirCause) {
    Client client(machine_);
    client.Initialize();
    const std::string uri = Uri("setup.ini");
    client.Open(uri, SCRIPT);
    struct Case {
        const char* method;
        json params;
        int code;
        const char* says;
    };
    const Case cases[] = {
        {"textDocument/noSuchThing", json::object(), -32601, "no such method"},
        {"textDocument/hover", {{"textDocument", {{"uri", uri}}}}, -32602, "position"},
        {"textDocument/hover", {{"textDocument", {{"uri", 7}}}, {"position", {{"line", 0}, {"character", 0}}}}, -32602, "uri"},
        {"textDocument/hover", At(Uri("closed.ini"), 0, 0), -32803, "not open"},
        {"textDocument/rename", {{"textDocument", {{"uri", uri}}}, {"position", {{"line", 9}, {"character", 2}}}, {"newName", "A,B"}}, -32803, "cannot hold"},
        {"textDocument/rename", {{"textDocument", {{"uri", uri}}}, {"position", {{"line", 9}, {"character", 2}}}, {"newName", "Keys"}}, -32803, "exists already"},
        {"textDocument/rename", {{"textDocument", {{"uri", uri}}}, {"position", {{"line", 3}, {"character", 2}}}, {"newName", "Begin"}}, -32803, "[Start] by that name"},
        {"textDocument/rename", {{"textDocument", {{"uri", uri}}}, {"position", {{"line", 1}, {"character", 1}}}, {"newName", "X"}}, -32803, "no section"},
    };
    for (const Case& c : cases) {
        json r = client.Request(c.method, c.params);
        EXPECT_EQ(ErrorCode(r), c.code) << c.method << " " << c.params.dump() << ": " << r.dump();
        EXPECT_NE(r.dump().find(c.says), std::string::npos) << r.dump();
    }
}

TEST_F(LspTest, ACancelledRequestIsAnsweredAsCancelled) {
    Client client(machine_);
    client.Initialize();
    client.Open(Uri("setup.ini"), SCRIPT);
    // The cancellation is read before the request is served.
    client.Notify("$/cancelRequest", {{"id", 77}});
    client.Send({{"jsonrpc", "2.0"}, {"id", 77}, {"method", "textDocument/hover"}, {"params", At(Uri("setup.ini"), 4, 1)}});
    json r = client.WaitFor([](const json& m) { return m.contains("id") && m["id"] == 77; });
    EXPECT_EQ(ErrorCode(r), -32800) << r.dump();
    // The same id later is a new request.
    client.Send({{"jsonrpc", "2.0"}, {"id", 77}, {"method", "textDocument/hover"}, {"params", At(Uri("setup.ini"), 4, 1)}});
    r = client.WaitFor([](const json& m) { return m.contains("id") && m["id"] == 77; });
    EXPECT_TRUE(r.contains("result")) << r.dump();
}

// ---- diagnostics ----------------------------------------------------------------

TEST_F(LspTest, DiagnosticsCarryCheckIdsSeveritiesAndUtf16Columns) {
    Client client(machine_);
    client.Initialize();
    const std::string uri = Uri("setup.ini");
    // "ë" is two bytes and one UTF-16 unit, the emoji four bytes and two units.
    client.Open(uri,
                "[Start]\n"
                "WriteReg=Keys\n"
                "[Keys]\n"
                "HKLM\\Software\\Zo\xC3\xAB\xF0\x9F\x98\x80,Name,STRING,x,QOR_Winn\n");
    json d = client.Diagnostics(uri);
    EXPECT_EQ(d["version"], 1);
    const json* unknown = nullptr;
    for (const json& item : d["diagnostics"])
        if (item["code"] == "unknown-system") unknown = &item;
    ASSERT_NE(unknown, nullptr) << d.dump();
    EXPECT_EQ((*unknown)["range"]["start"]["line"], 3);
    // HKLM\Software\Zoë😀,Name,STRING,x, is 34 UTF-16 units (37 bytes).
    EXPECT_EQ((*unknown)["range"]["start"]["character"], 34);
    EXPECT_EQ((*unknown)["range"]["end"]["character"], 42);
    EXPECT_EQ((*unknown)["severity"], 1);
    EXPECT_EQ((*unknown)["source"], "qorsetup");
    EXPECT_NE((*unknown)["message"].get<std::string>().find("did you mean QOR_Win"), std::string::npos);
}

// An Execute line that hands an INF to the INF installer is checked against
// the INF, at the line; the INF's own lines are not this document's.
TEST_F(LspTest, AnInfHandedToTheInstallerIsCheckedAtTheLineThatHandsItOn) {
    Write(root_ + "/driver.inf", "[Version]\r\n[DefaultInstall]\r\n[DefaultInstall.NTamd64]\r\n[Manufacturer]\r\n"
                                 "Acme=Acme\r\n[Acme]\r\n%Dev%=DefaultInstall,PCI\\VEN_1234&DEV_0020\r\n");
    Client client(machine_);
    client.Initialize();
    const std::string uri = Uri("setup.ini");
    const std::string call = "\"@SystemDir\\Rundll32.exe setupapi.dll,InstallHinfSection ";
    client.Open(uri, "[Start]\nExecute=Run\n[Run]\n" + call + "DefaultInstal 132 @SourceDir\\driver.inf\"\n" + call +
                         "DefaultInstall 132 @SourceDir\\driver.inf\"\n");
    json d = client.Diagnostics(uri);
    std::multiset<std::pair<int, std::string>> found;
    for (const json& item : d["diagnostics"]) found.insert({item["range"]["start"]["line"].get<int>(), item["code"]});
    EXPECT_EQ(found, (std::multiset<std::pair<int, std::string>>{{3, "installhinf-section-missing"}})) << d.dump();
}

TEST_F(LspTest, IncrementalChangesAreAppliedAndALateVersionIsLeftOut) {
    Client client(machine_);
    client.Initialize();
    const std::string uri = Uri("setup.ini");
    client.Open(uri, SCRIPT);
    auto codes = [](const json& d) {
        std::vector<std::string> c;
        for (const json& item : d["diagnostics"]) c.push_back(item["code"].get<std::string>() + "@" + std::to_string(item["range"]["start"]["line"].get<int>()));
        return c;
    };
    auto has = [](const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); };
    EXPECT_TRUE(has(codes(client.Diagnostics(uri)), "keyword-case@5"));

    auto change = [&](int version, int line, int from, int to, const std::string& text) {
        client.Notify("textDocument/didChange",
                      {{"textDocument", {{"uri", uri}, {"version", version}}},
                       {"contentChanges", {{{"range", {{"start", {{"line", line}, {"character", from}}}, {"end", {{"line", line}, {"character", to}}}}},
                                            {"text", text}}}}});
    };
    change(2, 5, 0, 8, "CopyFile");
    json d2 = client.Diagnostics(uri);
    EXPECT_EQ(d2["version"], 2);
    EXPECT_FALSE(has(codes(d2), "keyword-case@5")) << d2.dump();

    // A change for version 2 again is late: the text stays as version 2 made it.
    change(2, 5, 0, 8, "copyfile");
    json hover = client.Request("textDocument/hover", At(uri, 5, 2));
    EXPECT_NE(hover["result"]["contents"]["value"].get<std::string>().find("**CopyFile** directive"), std::string::npos)
        << hover.dump();

    // Two changes in one message, the second placed by the first's result.
    client.Notify("textDocument/didChange",
                  {{"textDocument", {{"uri", uri}, {"version", 3}}},
                   {"contentChanges", {{{"range", {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 0}, {"character", 0}}}}}, {"text", "; a comment\n"}},
                                       {{"range", {{"start", {{"line", 6}, {"character", 0}}}, {"end", {{"line", 6}, {"character", 4}}}}}, {"text", "copy"}}}}});
    json d3 = client.Diagnostics(uri);
    EXPECT_EQ(d3["version"], 3);
    EXPECT_TRUE(has(codes(d3), "keyword-case@6")) << d3.dump();  // the fixed line, one lower, spoilt again
}

TEST_F(LspTest, IgnoredIdsAreLeftOutFromTheOptionsAndFromAChangeOfConfiguration) {
    Client client(machine_);
    client.Initialize({{"ignore", {"keyword-case", "binary-uppercase-hex"}}});
    const std::string uri = Uri("setup.ini");
    client.Open(uri, SCRIPT);
    auto ids = [](const json& d) {
        std::set<std::string> s;
        for (const json& item : d["diagnostics"]) s.insert(item["code"].get<std::string>());
        return s;
    };
    std::set<std::string> first = ids(client.Diagnostics(uri));
    EXPECT_FALSE(first.count("keyword-case"));
    EXPECT_FALSE(first.count("binary-uppercase-hex"));
    client.Notify("workspace/didChangeConfiguration", {{"settings", {{"qorsetup", {{"ignore", {"binary-uppercase-hex"}}}}}}});
    std::set<std::string> second = ids(client.Diagnostics(uri));
    EXPECT_TRUE(second.count("keyword-case"));
    EXPECT_FALSE(second.count("binary-uppercase-hex"));
}

// ---- quick fixes ------------------------------------------------------------------

TEST_F(LspTest, QuickFixesRewriteWhatCheckNamesTheFixOf) {
    struct Case {
        const char* line;      // placed as line 2, in [Start] or an item section
        bool item;             // a WriteReg item rather than a directive
        const char* code;
        const char* fixed;
    };
    const Case cases[] = {
        {"copyfile=Files", false, "keyword-case", "CopyFile=Files"},
        {"CopyFile=files", false, "missing-section", "CopyFile=Files"},
        {"CopyFile =Files", false, "keyword-blank", "CopyFile=Files"},
        {"HKLM\\Software\\Q,N,BINARY,\"0A,Ff\"", true, "binary-uppercase-hex", "HKLM\\Software\\Q,N,BINARY,\"0a,ff\""},
        {"HKLM\\Software\\Q,N,REG_SZ,x", true, "value-type", "HKLM\\Software\\Q,N,STRING,x"},
        {"HKEY_LOCAL_MACHINE\\Software\\Q,N,STRING,x", true, "registry-root", "HKLM\\Software\\Q,N,STRING,x"},
        {"HKLM\\Software\\Q,N,STRING,x,QOR_WinXq", true, "unknown-system", "HKLM\\Software\\Q,N,STRING,x,QOR_WinXP"},
    };
    Client client(machine_);
    client.Initialize();
    int n = 0;
    for (const Case& c : cases) {
        const std::string uri = Uri("fix" + std::to_string(++n) + ".ini");
        std::string text = c.item ? std::string("[Start]\nWriteReg=Keys\n[Keys]\n") + c.line + "\n[Files]\na,b,c\n"
                                  : std::string("[Start]\n") + c.line + "\n[Files]\na,b,c\n";
        const int line = c.item ? 3 : 1;
        client.Open(uri, text);
        client.Diagnostics(uri);
        json r = client.Request("textDocument/codeAction",
                                {{"textDocument", {{"uri", uri}}},
                                 {"range", {{"start", {{"line", line}, {"character", 0}}}, {"end", {{"line", line}, {"character", 0}}}}},
                                 {"context", {{"diagnostics", json::array()}}}});
        const json* action = nullptr;
        for (const json& a : r["result"])
            if (a["diagnostics"][0]["code"] == c.code) action = &a;
        ASSERT_NE(action, nullptr) << c.code << ": " << r.dump();
        EXPECT_EQ((*action)["kind"], "quickfix");
        const json& edit = (*action)["edit"]["changes"][uri][0];
        ASSERT_EQ(edit["range"]["start"]["line"], line);
        std::string fixed = c.line;
        const size_t from = edit["range"]["start"]["character"], to = edit["range"]["end"]["character"];
        fixed.replace(from, to - from, edit["newText"].get<std::string>());  // ASCII lines: units are bytes
        EXPECT_EQ(fixed, c.fixed) << c.code;
    }
}

// ---- hover ------------------------------------------------------------------------

std::string HoverValue(Client& client, const std::string& uri, int line, int character, int timeoutSeconds = 20) {
    json r = client.Request("textDocument/hover", At(uri, line, character), timeoutSeconds);
    return r["result"].is_null() ? std::string() : r["result"]["contents"]["value"].get<std::string>();
}

TEST_F(LspTest, HoverTellsWhatTheEngineDoesOnTheMachineTheOptionsName) {
    // The server is started on the default machine (Windows XP); the options
    // name a 64-bit Vista machine, which the answers are for.
    const std::string vista = root_ + "/vista";
    ASSERT_EQ(Qor("--machine " + vista + " machine init --os QOR_Vista64").code, 0);
    Client client(machine_);
    client.Initialize({{"machine", vista}});
    const std::string uri = Uri("setup.ini");
    client.Open(uri,
                "[Constant]\n"
                "DRV=qordrv\n"
                "[Start]\n"
                "CopyFile=Files,QOR_Vista64\n"
                "CopyFile=Files,QOR_WinXP\n"
                "[Files]\n"
                "%DRV%.sys,C:\\pkg,@SystemDir,,,,,,,FILECOPY_64SYS\n"
                "%DRV%.dll,C:\\pkg,@SystemDir\n"
                "x.inf,C:\\pkg,C:\\WINDOWS\\inf,,,256\n");
    client.Diagnostics(uri);
    struct Case {
        int line, character;
        std::vector<std::string> says;
    };
    const Case cases[] = {
        {3, 2, {"**CopyFile** directive", "[Files]", "Condition: holds", "on QOR_Vista64, 64-bit"}},
        {4, 2, {"**does not hold**", "QOR_WinXP is false on QOR_Vista64"}},
        // Fields after substitution; the 32-bit engine's copy lands in SysWOW64.
        {7, 12, {"file names: `qordrv.dll`", "destination folder: `C:\\WINDOWS\\system32`",
                 "to `C:\\WINDOWS\\system32\\qordrv.dll` → WoW64: `C:\\WINDOWS\\SysWOW64\\qordrv.dll`"}},
        {6, 12, {"FILECOPY_64SYS", "the 64-bit view: `C:\\WINDOWS\\system32\\qordrv.sys`"}},
        {8, 2, {"**does not hold**", "colour depth TrueColor is not allowed by 256"}},
        {6, 2, {"**%DRV%** = `qordrv`", "Defined at line 2"}},
        {1, 1, {"**%DRV%** = `qordrv`"}},
        {3, 20, {"**QOR_Vista64** names QOR_Vista64", "On this machine (QOR_Vista64): true"}},
    };
    for (const Case& c : cases) {
        std::string value = HoverValue(client, uri, c.line, c.character);
        for (const std::string& s : c.says)
            EXPECT_NE(value.find(s), std::string::npos) << "line " << c.line << ":" << c.character << " lacks " << s << "\n" << value;
    }
    // A system name names every system whose name holds it.
    client.Open(Uri("b.ini"), "[Start]\nCopyFile=Files,QOR_Win98\n[Files]\n");
    std::string value = HoverValue(client, Uri("b.ini"), 1, 20);
    EXPECT_NE(value.find("names QOR_Win98, QOR_Win98SE ("), std::string::npos) << value;
}

// ---- navigation and structure ---------------------------------------------------------

TEST_F(LspTest, DefinitionReferencesRenameSymbolsAndFoldingFollowTheSections) {
    Client client(machine_);
    client.Initialize();
    const std::string uri = Uri("setup.ini");
    client.Open(uri, SCRIPT);
    auto range = [](const json& r) {
        return std::to_string(r["start"]["line"].get<int>()) + ":" + std::to_string(r["start"]["character"].get<int>()) + "-" +
               std::to_string(r["end"]["character"].get<int>());
    };
    // From a call and from a directive to the header's name.
    EXPECT_EQ(range(client.Request("textDocument/definition", At(uri, 6, 3))["result"]["range"]), "9:1-6");
    EXPECT_EQ(range(client.Request("textDocument/definition", At(uri, 4, 11))["result"]["range"]), "9:1-6");
    EXPECT_EQ(range(client.Request("textDocument/definition", At(uri, 10, 2))["result"]["range"]), "1:0-3");  // %DRV%

    json refs = client.Request("textDocument/references", {{"textDocument", {{"uri", uri}}}, {"position", {{"line", 9}, {"character", 2}}},
                                                           {"context", {{"includeDeclaration", false}}}})["result"];
    std::vector<std::string> places;
    for (const json& l : refs) places.push_back(range(l["range"]));
    // "copyfile=Files" (line 5) is no directive: the engine ignores it.
    EXPECT_EQ(places, (std::vector<std::string>{"4:9-14", "6:0-7"}));

    json edits = client.Request("textDocument/rename", {{"textDocument", {{"uri", uri}}}, {"position", {{"line", 6}, {"character", 2}}},
                                                        {"newName", "[Drivers]"}})["result"]["changes"][uri];
    std::vector<std::string> renamed;
    for (const json& e : edits) renamed.push_back(range(e["range"]) + "=" + e["newText"].get<std::string>());
    EXPECT_EQ(renamed, (std::vector<std::string>{"9:1-6=Drivers", "4:9-14=Drivers", "6:0-7=[Drivers]"}));

    json symbols = client.Request("textDocument/documentSymbol", {{"textDocument", {{"uri", uri}}}})["result"];
    std::vector<std::string> outline;
    for (const json& s : symbols) outline.push_back(s["name"].get<std::string>() + "/" + std::to_string(s["kind"].get<int>()));
    // [Files] is called as well as named by CopyFile: a function; [Keys] holds registry items.
    EXPECT_EQ(outline, (std::vector<std::string>{"[Constant]/14", "[Start]/12", "[Files]/12", "[Keys]/20"}));
    EXPECT_EQ(symbols[0]["children"][0]["name"], "%DRV%");

    json folds = client.Request("textDocument/foldingRange", {{"textDocument", {{"uri", uri}}}})["result"];
    std::vector<std::string> spans;
    for (const json& f : folds) spans.push_back(std::to_string(f["startLine"].get<int>()) + "-" + std::to_string(f["endLine"].get<int>()));
    EXPECT_EQ(spans, (std::vector<std::string>{"0-1", "3-7", "9-10", "12-13"}));
}

TEST_F(LspTest, ADriverInfGetsItsOutlineAndNoScriptDiagnostics) {
    Client client(machine_);
    client.Initialize();
    const std::string inf = Uri("qordrv.inf");
    client.Open(inf, "[Version]\nSignature=\"$Windows NT$\"\n\n[Manufacturer]\n%Qor%=Qor\n[Strings]\nQor=\"Qor\"\n", 1, "inf");
    // A script opened after it has its diagnostics published; the INF has none
    // (it has no [Start], which a script's check would report).
    const std::string script = Uri("setup.ini");
    client.Open(script, SCRIPT);
    client.Diagnostics(script);
    EXPECT_FALSE(client.Received([&](const json& m) { return m.value("method", "") == "textDocument/publishDiagnostics" && m["params"]["uri"] == inf; }));
    json symbols = client.Request("textDocument/documentSymbol", {{"textDocument", {{"uri", inf}}}})["result"];
    std::vector<std::string> names;
    for (const json& sym : symbols) names.push_back(sym["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"[Version]", "[Manufacturer]", "[Strings]"}));
    EXPECT_TRUE(client.Request("textDocument/hover", At(inf, 4, 1))["result"].is_null());
}

TEST_F(LspTest, CompletionOffersWhatTheFieldTakes) {
    Client client(machine_);
    client.Initialize();
    const std::string uri = Uri("setup.ini");
    client.Open(uri, "[Constant]\nDRV=x\n[Start]\nCopyFile=\nCopyFile=Files,\n%D\n[Files]\n");
    auto labels = [&](int line, int character) {
        std::set<std::string> s;
        const json r = client.Request("textDocument/completion", At(uri, line, character));
        for (const json& item : r["result"]) s.insert(item["label"].get<std::string>());
        return s;
    };
    std::set<std::string> start = labels(3, 0);
    EXPECT_TRUE(start.count("CopyFile") && start.count("WriteReg") && start.count("[Files]"));
    std::set<std::string> sections = labels(3, 9);
    EXPECT_TRUE(sections.count("Files") && sections.count("Start"));
    EXPECT_FALSE(sections.count("CopyFile"));
    std::set<std::string> fields = labels(4, 15);
    for (const char* want : {"QOR_WinXP", "QOR_Vista64", "TrueColor", "64K", "REGWRITE_64KEY", "FILECOPY_64SYS", "DWORD", "HKLM"})
        EXPECT_TRUE(fields.count(want)) << want;
    EXPECT_EQ(labels(5, 2), (std::set<std::string>{"DRV"}));
}

// ---- robustness -------------------------------------------------------------------

TEST_F(LspTest, MalformedTextAndPositionsBeyondItAreAnsweredWithoutHarm) {
    Client client(machine_);
    client.Initialize();
    const std::string uri = Uri("bad.ini");
    std::string text("\x00\r[Start\r\n\x01=\x02,,,,,,,,,,,,,,\r\r\n[\r]\n[]\n%%%\n\"\"\"\n\xEF\xBB\xBF[Start]\nCopyFile=\xc3", 60);
    client.Open(uri, text);
    json d = client.Diagnostics(uri);
    EXPECT_TRUE(d["diagnostics"].is_array());
    for (int line = 0; line < 12; ++line)
        for (int character : {0, 1, 3, 40, 100000}) {
            for (const char* method : {"textDocument/hover", "textDocument/definition", "textDocument/completion",
                                       "textDocument/prepareRename"}) {
                json r = client.Request(method, At(uri, line, character));
                EXPECT_TRUE(r.contains("result")) << method << " " << line << ":" << character << " " << r.dump();
            }
        }
    for (const char* method : {"textDocument/documentSymbol", "textDocument/foldingRange"})
        EXPECT_TRUE(client.Request(method, {{"textDocument", {{"uri", uri}}}}).contains("result")) << method;
    // A lone carriage return makes check quote the byte after it: here the
    // first byte of a two-byte character, no UTF-8 on its own.
    const std::string cr = Uri("cr.ini");
    client.Open(cr, "[Start]\r\xC3\xA9tude=x\n");
    json quoted = client.Diagnostics(cr);
    bool found = false;
    for (const json& item : quoted["diagnostics"]) found = found || item["code"] == "lone-carriage-return";
    EXPECT_TRUE(found) << quoted.dump();
    EXPECT_EQ(client.ShutDown(), 0);
}

TEST_F(LspTest, AHundredMegabyteDocumentIsServedAndNotCheckedAsYouType) {
    Client client(machine_);
    client.Initialize();
    const std::string uri = Uri("huge.ini");
    std::string text = "[Start]\nCopyFile=Files\n[Files]\n";
    const std::string line = "qordriver_file_with_a_long_name.dll,@SourceDir,@SystemDir,QOR_WinXP\n";
    text.reserve(100u << 20);
    while (text.size() < (100u << 20)) text += line;
    client.Open(uri, text);
    json d = client.Diagnostics(uri, 240);  // the whole text is read first (slowly in a sanitizer build)
    ASSERT_EQ(d["diagnostics"].size(), 1u) << d.dump().substr(0, 500);
    EXPECT_NE(d["diagnostics"][0]["message"].get<std::string>().find("qorsetup check"), std::string::npos);
    // Each answer reads the whole text too: a sanitizer build on a busy
    // machine takes minutes, not seconds.
    EXPECT_NE(HoverValue(client, uri, 1, 2, 240).find("**CopyFile** directive"), std::string::npos);
    EXPECT_EQ(client.Request("textDocument/definition", At(uri, 1, 10), 240)["result"]["range"]["start"]["line"], 2);
    EXPECT_EQ(client.ShutDown(240), 0);
}

}  // namespace
}  // namespace lsptest
