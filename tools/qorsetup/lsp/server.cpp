#include "server.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "check/check.h"
#include "../cli.h"
#include "document.h"
#include "framing.h"
#include "hover.h"
#include "qortool/command_keywords.h"
#include "qortool/rules.h"
#include "qortool/machine.h"
#include "qortool/script_text.h"
#include "quick_fix.h"
#include "script_index.h"
#include "common/paths.h"
#include "common/words.h"

namespace qorsetup::lsp {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// LSP enumerations used here.
constexpr int SEVERITY_ERROR = 1, SEVERITY_WARNING = 2;
constexpr int SYNC_INCREMENTAL = 2;
constexpr int SYMBOL_FILE = 1, SYMBOL_MODULE = 2, SYMBOL_NAMESPACE = 3, SYMBOL_PROPERTY = 7,
              SYMBOL_FUNCTION = 12, SYMBOL_CONSTANT = 14, SYMBOL_KEY = 20, SYMBOL_EVENT = 24;
constexpr int ITEM_VARIABLE = 6, ITEM_MODULE = 9, ITEM_VALUE = 12, ITEM_KEYWORD = 14, ITEM_FOLDER = 19,
              ITEM_ENUM_MEMBER = 20, ITEM_CONSTANT = 21, ITEM_TYPE_PARAMETER = 25;

constexpr int SEVERITY_INFORMATION = 3;

// Bounds of diagnostics as you type: check reads a whole document per
// change, so a document beyond this size is left to "qorsetup check", and an
// editor is sent no more diagnostics than a person reads.
constexpr size_t LARGEST_CHECKED = size_t(8) << 20;
constexpr size_t MOST_PUBLISHED = 1000;

const char* const SPECIAL_SECTIONS[] = {"[Start]", "[Constant]", "[Package]", "[Startup]", "[RegWrite]", "[FileCopy]"};

// One item of the reader's queue: a message, or a frame that was no message.
struct Incoming {
    std::optional<json> message;
    int errorCode = 0;
    std::string problem;
    bool end = false;
};

// What the reader thread hands the server: the frames read, and the ids of
// the requests the client cancelled (noted as they arrive, so that a request
// still waiting is answered as cancelled).
struct Inbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<Incoming> queue;
    std::set<std::string> cancelled;  // ids as JSON text
};

// Whether the server serves a document as a setup script, as a driver INF
// (structure only), or not at all.
enum class Kind { SCRIPT, INF, OTHER };

bool EndsWithNoCase(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && qortool::EqualsNoCase(text.substr(text.size() - end.size()), end);
}

Kind KindOf(const Document& d) {
    const std::string& id = d.LanguageId();
    if (id == "qorsetup" || id == "ini" || (id.empty() && EndsWithNoCase(d.Uri(), ".ini"))) return Kind::SCRIPT;
    if (id == "inf" || EndsWithNoCase(d.Uri(), ".inf")) return Kind::INF;
    return Kind::OTHER;
}

// What the server holds of one open document.
struct OpenDocument {
    Document text;
    std::unique_ptr<ScriptIndex> index;
    std::vector<Diagnostic> diagnostics;  // of the version last published
    bool dirty = true;                    // diagnostics are due
    const ScriptIndex& Index() {
        if (!index) index = std::make_unique<ScriptIndex>(text);
        return *index;
    }
};

class Server {
public:
    Server(std::istream& in, std::ostream& out, std::string machineProblem)
        : in_(in), out_(out), machineProblem_(std::move(machineProblem)) {}
    int Run();

private:
    // --- the reader thread and the queue
    // Reads frames into the inbox until the input ends (the reader thread).
    static void Read(std::istream& in, std::shared_ptr<Inbox> inbox);
    // The next item of the inbox; while none waits, the diagnostics that are
    // due are published first.
    Incoming Next();
    // True (once) when the client cancelled the request of that id.
    bool Cancelled(const json& id);

    // --- messages
    void Handle(const json& message);
    json Dispatch(const std::string& method, const json& params);
    void Notify(const std::string& method, const json& params);
    void Respond(const json& id, const json& result);
    void RespondError(const json& id, int code, const std::string& message);
    void Send(const json& message);

    // --- lifecycle and settings
    json Initialize(const json& params);
    void Configure(const json& settings);

    // --- documents
    void DidOpen(const json& params);
    void DidChange(const json& params);
    void DidClose(const json& params);
    void PublishDue();
    void Publish(OpenDocument& d);
    OpenDocument& DocumentOf(const json& params);

    // --- features
    json Hover(const json& params);
    json Definition(const json& params);
    json References(const json& params);
    json Completion(const json& params);
    json Symbols(const json& params);
    json Folding(const json& params);
    json PrepareRename(const json& params);
    json Rename(const json& params);
    json CodeActions(const json& params);

    // The document and byte position a position request names.
    struct At {
        OpenDocument& document;
        int line;
        size_t column;
    };
    At AtOf(const json& params);
    json Range(const Document& d, const Span& s) const;
    json Location(const Document& d, const Span& s) const;

    std::istream& in_;
    std::ostream& out_;
    std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();

    bool initialized_ = false, shutdown_ = false;
    std::map<std::string, OpenDocument> documents_;
    std::set<std::string> ignored_;
    std::string machine_;
    std::string machineProblem_;
};

// A request whose parameters do not fit: answered with INVALID_PARAMS.
struct BadParams : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A request that cannot be carried out as asked: answered with REQUEST_FAILED.
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const json& Member(const json& object, const char* name) {
    static const json none;
    if (!object.is_object()) return none;
    auto it = object.find(name);
    return it == object.end() ? none : *it;
}

std::string StringMember(const json& object, const char* name) {
    const json& v = Member(object, name);
    if (!v.is_string()) throw BadParams(std::string("\"") + name + "\" must be a string");
    return v.get<std::string>();
}

int IntMember(const json& object, const char* name) {
    const json& v = Member(object, name);
    if (!v.is_number_integer()) throw BadParams(std::string("\"") + name + "\" must be an integer");
    return v.get<int>();
}

Position PositionOf(const json& p) {
    if (!p.is_object()) throw BadParams("a position must be an object");
    return {std::max(0, IntMember(p, "line")), std::max(0, IntMember(p, "character"))};
}

void Server::Read(std::istream& in, std::shared_ptr<Inbox> inbox) {
    for (;;) {
        Frame f = ReadFrame(in);
        Incoming item;
        if (f.kind == Frame::END) {
            item.end = true;
        } else if (f.kind == Frame::BROKEN) {
            item.errorCode = PARSE_ERROR;
            item.problem = f.problem;
        } else {
            try {
                item.message = json::parse(f.body);
            } catch (const json::exception& e) {
                item.errorCode = PARSE_ERROR;
                item.problem = std::string("the message is no JSON: ") + e.what();
            }
        }
        std::lock_guard<std::mutex> lock(inbox->mutex);
        if (item.message && Member(*item.message, "method") == "$/cancelRequest") {
            const json& id = Member(Member(*item.message, "params"), "id");
            if (!id.is_null()) inbox->cancelled.insert(id.dump());
        }
        inbox->queue.push_back(std::move(item));
        inbox->arrived.notify_one();
        if (inbox->queue.back().end) return;
    }
}

Incoming Server::Next() {
    Inbox& inbox = *inbox_;
    std::unique_lock<std::mutex> lock(inbox.mutex);
    if (inbox.queue.empty()) {
        // Nothing waits: the diagnostics of the last changes are due. Changes
        // that came in a burst are checked once, after the last of them.
        lock.unlock();
        PublishDue();
        lock.lock();
    }
    inbox.arrived.wait(lock, [&inbox] { return !inbox.queue.empty(); });
    Incoming item = std::move(inbox.queue.front());
    inbox.queue.pop_front();
    return item;
}

bool Server::Cancelled(const json& id) {
    std::lock_guard<std::mutex> lock(inbox_->mutex);
    return inbox_->cancelled.erase(id.dump()) > 0;
}

int Server::Run() {
    std::thread reader(Read, std::ref(in_), inbox_);
    int status = 1;
    for (;;) {
        Incoming item = Next();
        if (item.end) break;
        if (!item.message) {
            RespondError(nullptr, item.errorCode, item.problem);
            continue;
        }
        const json& m = *item.message;
        if (Member(m, "method") == "exit") {
            status = shutdown_ ? 0 : 1;
            break;
        }
        Handle(m);
    }
    // The reader may still wait for input: it shares only the inbox, which
    // lives on while the reader holds it, and the process ends with this
    // thread.
    reader.detach();
    return status;
}

void Server::Handle(const json& m) {
    if (!m.is_object() || Member(m, "jsonrpc") != "2.0") {
        RespondError(m.is_object() ? Member(m, "id") : json(), INVALID_REQUEST, "not a JSON-RPC 2.0 message");
        return;
    }
    const json& id = Member(m, "id");
    const json& method = Member(m, "method");
    const bool request = m.contains("id");
    if (!method.is_string()) {
        if (request && !m.contains("result") && !m.contains("error"))
            RespondError(id, INVALID_REQUEST, "the message has no method");
        return;  // a response to a request of ours: none is sent that needs one
    }
    const std::string name = method.get<std::string>();
    if (request && !(id.is_string() || id.is_number_integer())) {
        RespondError(nullptr, INVALID_REQUEST, "a request id must be a string or an integer");
        return;
    }
    if (request && Cancelled(id)) {
        RespondError(id, REQUEST_CANCELLED, "the request was cancelled");
        return;
    }
    if (!initialized_ && name != "initialize") {
        if (request) RespondError(id, SERVER_NOT_INITIALIZED, "the server is not initialized yet");
        return;
    }
    if (shutdown_ && request) {
        RespondError(id, INVALID_REQUEST, "the server is shut down");
        return;
    }
    try {
        json result = Dispatch(name, Member(m, "params"));
        if (request) {
            if (result.is_discarded())
                RespondError(id, METHOD_NOT_FOUND, "no such method: " + name);
            else
                Respond(id, result);
        }
    } catch (const std::exception& e) {
        // One message that cannot be served costs that message, not the server;
        // a notification has no answer, so the client's log says why.
        const int code = dynamic_cast<const BadParams*>(&e) ? INVALID_PARAMS
                         : dynamic_cast<const Refused*>(&e) ? REQUEST_FAILED
                                                            : INTERNAL_ERROR;
        if (request)
            RespondError(id, code, e.what());
        else
            Notify("window/logMessage", {{"type", 1}, {"message", "qorsetup: " + name + ": " + e.what()}});
    }
}

json Server::Dispatch(const std::string& method, const json& params) {
    if (method == "initialize") return Initialize(params);
    if (method == "initialized") return nullptr;
    if (method == "shutdown") {
        shutdown_ = true;
        return nullptr;
    }
    if (method == "workspace/didChangeConfiguration") {
        const json& settings = Member(params, "settings");
        Configure(settings.contains("qorsetup") ? settings["qorsetup"] : settings);
        for (auto& [uri, d] : documents_) d.dirty = true;
        return nullptr;
    }
    if (method == "textDocument/didOpen") {
        DidOpen(params);
        return nullptr;
    }
    if (method == "textDocument/didChange") {
        DidChange(params);
        return nullptr;
    }
    if (method == "textDocument/didClose") {
        DidClose(params);
        return nullptr;
    }
    if (method == "textDocument/didSave") return nullptr;
    if (method == "textDocument/hover") return Hover(params);
    if (method == "textDocument/definition") return Definition(params);
    if (method == "textDocument/references") return References(params);
    if (method == "textDocument/completion") return Completion(params);
    if (method == "textDocument/documentSymbol") return Symbols(params);
    if (method == "textDocument/foldingRange") return Folding(params);
    if (method == "textDocument/prepareRename") return PrepareRename(params);
    if (method == "textDocument/rename") return Rename(params);
    if (method == "textDocument/codeAction") return CodeActions(params);
    return json(json::value_t::discarded);
}

void Server::Send(const json& message) {
    // Script text is bytes of any kind: what is no UTF-8 goes out replaced,
    // never as a failed write.
    WriteFrame(out_, message.dump(-1, ' ', false, json::error_handler_t::replace));
}

void Server::Notify(const std::string& method, const json& params) {
    Send({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
}

void Server::Respond(const json& id, const json& result) { Send({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}); }

void Server::RespondError(const json& id, int code, const std::string& message) {
    Send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

// ---- lifecycle and settings ------------------------------------------------------

json Server::Initialize(const json& params) {
    if (initialized_) throw Refused("initialize was already sent");
    initialized_ = true;
    Configure(Member(params, "initializationOptions"));
    return {
        {"capabilities",
         {{"positionEncoding", "utf-16"},
          {"textDocumentSync", {{"openClose", true}, {"change", SYNC_INCREMENTAL}}},
          {"hoverProvider", true},
          {"definitionProvider", true},
          {"referencesProvider", true},
          {"completionProvider", {{"triggerCharacters", {"%", "=", ",", "[", "|", "^", "!", "@"}}}},
          {"documentSymbolProvider", true},
          {"foldingRangeProvider", true},
          {"renameProvider", {{"prepareProvider", true}}},
          {"codeActionProvider", {{"codeActionKinds", {"quickfix"}}}}}},
        {"serverInfo", {{"name", "qorsetup"}, {"version", QOR_VERSION}}}};
}

void Server::Configure(const json& settings) {
    if (!settings.is_object()) return;
    const json& ignore = Member(settings, "ignore");
    if (ignore.is_array()) {
        ignored_.clear();
        std::vector<std::string> unknown;
        for (const json& id : ignore) {
            if (!id.is_string()) continue;
            ignored_.insert(id.get<std::string>());
            if (!FindDiagnosticKind(id.get<std::string>())) unknown.push_back(id.get<std::string>());
        }
        if (!unknown.empty())
            Notify("window/showMessage", {{"type", 2}, {"message", "qorsetup: no diagnostic has the identifier " + JoinNames(unknown)}});
    }
    const json& machine = Member(settings, "machine");
    if (machine.is_string() && machine.get<std::string>() != machine_) {
        machine_ = machine.get<std::string>();
        const std::string previous = qortool::MachineFolder();
        Options o;
        std::error_code ec;
        o.machine = fs::absolute(machine_, ec).string();
        try {
            // The folder chosen last is the one SelectMachine checks: the
            // new one is chosen first.
            fs::create_directories(o.machine, ec);
            if (fs::is_directory(o.machine, ec)) qortool::UseMachine(o.machine);
            SelectMachine(o);
            machineProblem_.clear();
        } catch (const std::exception& e) {
            qortool::UseMachine(previous);
            machineProblem_ = e.what();
            Notify("window/showMessage", {{"type", 1}, {"message", std::string("qorsetup: ") + e.what()}});
        }
    }
}

// ---- documents ----------------------------------------------------------------------

OpenDocument& Server::DocumentOf(const json& params) {
    const std::string uri = StringMember(Member(params, "textDocument"), "uri");
    auto it = documents_.find(uri);
    if (it == documents_.end()) throw Refused("the document " + uri + " is not open");
    return it->second;
}

void Server::DidOpen(const json& params) {
    const json& td = Member(params, "textDocument");
    const std::string uri = StringMember(td, "uri");
    const json& language = Member(td, "languageId");
    const json& version = Member(td, "version");
    OpenDocument d{Document(uri, language.is_string() ? language.get<std::string>() : "",
                            version.is_number_integer() ? version.get<int>() : 0, StringMember(td, "text")),
                   nullptr, {}, true};
    documents_[uri] = std::move(d);
}

void Server::DidChange(const json& params) {
    OpenDocument& d = DocumentOf(params);
    const json& version = Member(Member(params, "textDocument"), "version");
    const int v = version.is_number_integer() ? version.get<int>() : d.text.Version() + 1;
    // Versions only grow: a change for an older one is late, and applying it
    // would garble the text.
    if (v <= d.text.Version() && version.is_number_integer()) {
        Notify("window/logMessage", {{"type", 2},
                                     {"message", "qorsetup: a change for version " + std::to_string(v) +
                                                     " came after version " + std::to_string(d.text.Version()) +
                                                     " and is left out"}});
        return;
    }
    const json& changes = Member(params, "contentChanges");
    if (!changes.is_array()) throw BadParams("\"contentChanges\" must be an array");
    for (const json& c : changes) {
        const std::string text = StringMember(c, "text");
        const json& range = Member(c, "range");
        if (range.is_null())
            d.text.SetText(text, v);
        else
            d.text.Replace(PositionOf(Member(range, "start")), PositionOf(Member(range, "end")), text, v);
    }
    d.index.reset();
    d.dirty = true;
}

void Server::DidClose(const json& params) {
    const std::string uri = StringMember(Member(params, "textDocument"), "uri");
    if (documents_.erase(uri)) Notify("textDocument/publishDiagnostics", {{"uri", uri}, {"diagnostics", json::array()}});
}

void Server::PublishDue() {
    for (auto& [uri, d] : documents_) {
        if (!d.dirty) continue;
        try {
            Publish(d);
        } catch (const std::exception& e) {
            d.dirty = false;
            Notify("window/logMessage", {{"type", 1}, {"message", "qorsetup: no diagnostics for " + uri + ": " + e.what()}});
        }
    }
}

void Server::Publish(OpenDocument& d) {
    d.dirty = false;
    if (KindOf(d.text) != Kind::SCRIPT) return;
    const std::string host = PathOfUri(d.text.Uri());
    std::string folder;
    if (!host.empty()) folder = fs::path(host).parent_path().string();
    d.diagnostics.clear();
    json list = json::array();
    const size_t size = d.text.Text().size();
    if (size > LARGEST_CHECKED) {
        list.push_back({{"range", {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 0}, {"character", 0}}}}},
                        {"severity", SEVERITY_INFORMATION},
                        {"source", "qorsetup"},
                        {"message", "this document is " + HumanSize(size) + ": diagnostics as you type stop at " +
                                        HumanSize(LARGEST_CHECKED) + "; qorsetup check gives them for the saved file"}});
    } else {
        for (Diagnostic& k : CheckScript(host.empty() ? d.text.Uri() : host, d.text.Text(),
                                         {"SourceDir", "WindowsDir", "SystemDir"}, folder))
            if (!ignored_.count(k.id)) d.diagnostics.push_back(std::move(k));
    }
    // check counts lines and columns in the bytes after a byte-order mark.
    const bool bom = d.text.Text().compare(0, 3, "\xEF\xBB\xBF") == 0;
    for (const Diagnostic& k : d.diagnostics) {
        if (list.size() == MOST_PUBLISHED) {
            list.push_back({{"range", Range(d.text, DiagnosticSpan(d.text, k, bom))},
                            {"severity", SEVERITY_INFORMATION},
                            {"source", "qorsetup"},
                            {"message", "and " + std::to_string(d.diagnostics.size() - MOST_PUBLISHED) +
                                            " more diagnostics from here on: qorsetup check lists them all"}});
            break;
        }
        Span s = DiagnosticSpan(d.text, k, bom);
        json item = {{"range", Range(d.text, s)},
                     {"severity", k.error ? SEVERITY_ERROR : SEVERITY_WARNING},
                     {"code", k.id},
                     {"source", "qorsetup"},
                     {"message", k.text}};
        std::string suggestion = SuggestionOf(k.text);
        if (!suggestion.empty()) item["data"] = {{"suggestion", suggestion}};
        list.push_back(std::move(item));
    }
    Notify("textDocument/publishDiagnostics", {{"uri", d.text.Uri()}, {"version", d.text.Version()}, {"diagnostics", list}});
}

json Server::Range(const Document& d, const Span& s) const {
    return {{"start", {{"line", s.line}, {"character", d.Utf16Column(s.line, s.begin)}}},
            {"end", {{"line", s.line}, {"character", d.Utf16Column(s.line, s.end)}}}};
}

json Server::Location(const Document& d, const Span& s) const { return {{"uri", d.Uri()}, {"range", Range(d, s)}}; }

// ---- features --------------------------------------------------------------------



Server::At Server::AtOf(const json& params) {
    OpenDocument& od = DocumentOf(params);
    const Position p = PositionOf(Member(params, "position"));
    return {od, p.line, od.text.ByteColumn(p.line, p.character)};
}

json Server::Hover(const json& params) {
    const At at = AtOf(params);
    OpenDocument& od = at.document;
    if (KindOf(od.text) != Kind::SCRIPT || at.line >= od.text.LineCount()) return nullptr;
    HoverContext context;
    if (!machineProblem_.empty()) return {{"contents", {{"kind", "markdown"}, {"value", "The machine cannot be used: " + machineProblem_}}}};
    const std::string host = PathOfUri(od.text.Uri());
    if (!host.empty()) {
        try {
            context.variables = InstallerVariables({}, ToWindowsPath(host));
        } catch (const std::exception&) {
            context.variables = InstallerVariables({}, "");  // the script's folder is out of the machine's reach
        }
    }
    std::string text = HoverText(od.text, od.Index(), context, at.line, at.column);
    if (text.empty()) return nullptr;
    return {{"contents", {{"kind", "markdown"}, {"value", text}}}};
}

json Server::Definition(const json& params) {
    const At at = AtOf(params);
    OpenDocument& od = at.document;
    const ScriptIndex& index = od.Index();
    const std::string line = od.text.Line(at.line);
    std::string header = index.HeaderAt(at.line, at.column);
    if (!header.empty()) {
        const SectionEntry* s = index.FindSection(header);
        return s ? Location(od.text, s->nameSpan) : json(nullptr);
    }
    std::string constant = ConstantNameAt(line, at.column);
    if (const ConstantEntry* c = constant.empty() ? nullptr : index.FindConstant(constant))
        return Location(od.text, c->span);
    return nullptr;
}

json Server::References(const json& params) {
    const At at = AtOf(params);
    OpenDocument& od = at.document;
    const ScriptIndex& index = od.Index();
    const bool declaration = Member(Member(params, "context"), "includeDeclaration") == true;
    json list = json::array();
    std::string header = index.HeaderAt(at.line, at.column);
    if (!header.empty()) {
        const SectionEntry* s = index.FindSection(header);
        if (s && declaration) list.push_back(Location(od.text, s->nameSpan));
        for (const SectionUse* u : index.UsesOf(header)) list.push_back(Location(od.text, u->span));
        return list;
    }
    std::string constant = ConstantNameAt(od.text.Line(at.line), at.column);
    if (constant.empty()) return list;
    const ConstantEntry* c = index.FindConstant(constant);
    if (c && declaration) list.push_back(Location(od.text, c->span));
    const std::string marked = "%" + constant + "%";
    for (int l = 0; l < od.text.LineCount(); ++l) {
        const std::string t = od.text.Line(l);
        for (size_t p = t.find(marked); p != std::string::npos; p = t.find(marked, p + marked.size()))
            list.push_back(Location(od.text, {l, p, p + marked.size()}));
    }
    return list;
}

json Server::Completion(const json& params) {
    const At at = AtOf(params);
    OpenDocument& od = at.document;
    if (KindOf(od.text) != Kind::SCRIPT) return json::array();
    const ScriptIndex& index = od.Index();
    const std::string before = od.text.Line(at.line).substr(0, at.column);
    json items = json::array();
    auto add = [&](const std::string& label, int kind, const std::string& detail, const std::string& insert = "") {
        json item = {{"label", label}, {"kind", kind}, {"detail", detail}};
        if (!insert.empty()) item["insertText"] = insert;
        items.push_back(std::move(item));
    };
    // Inside a %name%: the constants.
    size_t percent = before.rfind('%');
    if (percent != std::string::npos && std::count(before.begin(), before.end(), '%') % 2 == 1) {
        for (const ConstantEntry& c : index.Constants())
            add(c.name, ITEM_CONSTANT, "%" + c.name + "% = " + c.value, c.name + "%");
        return items;
    }
    if (percent == std::string::npos && before.find('=') == std::string::npos && before.find(',') == std::string::npos) {
        // The start of a line: the directives and section calls.
        for (const qor::CommandKeyword& k : qor::COMMAND_KEYWORDS)
            add(std::string(k.text), ITEM_KEYWORD, k.item ? "directive: hands a section's lines to " + std::string(k.text) : "directive",
                std::string(k.text) + "=");
        for (const SectionEntry& s : index.Sections())
            add(qortool::Trimmed(s.header), ITEM_MODULE, "section call", qortool::Trimmed(s.header) + ",");
        return items;
    }
    std::string head = before;
    const std::string first = qortool::NextField(head);
    if (qor::FindCommandKeyword(first) && before.find(',') == std::string::npos) {
        // Keyword=: the sections of the document.
        for (const SectionEntry& s : index.Sections())
            add(s.name, ITEM_MODULE, s.command.empty() ? "section" : s.command + " items");
        return items;
    }
    // The fields: names the condition fields and item fields take.
    for (const std::string& n : qortool::ConditionSystemNames()) add(n, ITEM_ENUM_MEMBER, "system name");
    for (const std::string& n : qortool::ColourDepthNames()) add(n, ITEM_VALUE, "colour depth");
    for (const char* m : {"REGWRITE_64KEY", "FILECOPY_64SYS", "No_Uninstall", "ISExec", "RunOnce", "TRUE"})
        add(m, ITEM_CONSTANT, "marker");
    for (const char* t : {"DWORD", "STRING", "BINARY"}) add(t, ITEM_TYPE_PARAMETER, "value type");
    for (const char* r : {"HKLM", "HKCR", "HKCU", "HKU", "HKCC", "HKDD"}) add(r, ITEM_FOLDER, "registry root", std::string(r) + "\\");
    for (const char* v : {"@SourceDir", "@WindowsDir", "@SystemDir"}) add(v, ITEM_VARIABLE, "installer variable");
    return items;
}

int SymbolKindOf(const SectionEntry& s) {
    if (s.header == "[Constant]" || s.header == "[Package]") return SYMBOL_CONSTANT;
    if (s.header == "[Start]" || s.called) return SYMBOL_FUNCTION;
    if (s.component) return SYMBOL_MODULE;
    if (s.command == "CopyFile" || s.command == "DeleteFile") return SYMBOL_FILE;
    if (s.command == "WriteReg" || s.command == "DeleteReg") return SYMBOL_KEY;
    if (s.command == "WriteProfile") return SYMBOL_PROPERTY;
    if (s.command == "Execute") return SYMBOL_EVENT;
    return SYMBOL_NAMESPACE;
}

json Server::Symbols(const json& params) {
    OpenDocument& od = DocumentOf(params);
    const ScriptIndex& index = od.Index();
    json list = json::array();
    for (const SectionEntry& s : index.Sections()) {
        const int end = s.lastLine;
        json range = {{"start", {{"line", s.nameSpan.line}, {"character", 0}}},
                      {"end", {{"line", end}, {"character", od.text.Utf16Column(end, std::string::npos)}}}};
        std::string name = qortool::Trimmed(s.header);
        json symbol = {{"name", name.empty() ? std::string("[]") : name},
                       {"kind", SymbolKindOf(s)},
                       {"range", range},
                       {"selectionRange", Range(od.text, s.nameSpan)}};
        std::string detail = s.component ? "component" : s.command.empty() ? "" : s.command + " items";
        if (!detail.empty()) symbol["detail"] = detail;
        if (symbol["kind"] == SYMBOL_CONSTANT) {
            json children = json::array();
            for (const ConstantEntry& c : index.Constants())
                if (c.span.line > s.nameSpan.line && c.span.line <= s.lastLine)
                    children.push_back({{"name", "%" + c.name + "%"}, {"kind", SYMBOL_CONSTANT}, {"detail", c.value},
                                        {"range", Range(od.text, c.span)}, {"selectionRange", Range(od.text, c.span)}});
            symbol["children"] = children;
        }
        list.push_back(std::move(symbol));
    }
    return list;
}

json Server::Folding(const json& params) {
    OpenDocument& od = DocumentOf(params);
    json list = json::array();
    for (const SectionEntry& s : od.Index().Sections())
        if (s.lastLine > s.nameSpan.line) list.push_back({{"startLine", s.nameSpan.line}, {"endLine", s.lastLine}});
    return list;
}

json Server::PrepareRename(const json& params) {
    const At at = AtOf(params);
    OpenDocument& od = at.document;
    const ScriptIndex& index = od.Index();
    std::string header = index.HeaderAt(at.line, at.column);
    const SectionEntry* s = header.empty() ? nullptr : index.FindSection(header);
    if (!s) return nullptr;
    for (const char* special : SPECIAL_SECTIONS)
        if (s->header == special) return nullptr;
    for (const SectionUse& u : index.Uses())
        if (u.span.Contains(at.line, at.column)) return {{"range", Range(od.text, u.span)}, {"placeholder", s->name}};
    return {{"range", Range(od.text, s->nameSpan)}, {"placeholder", s->name}};
}

json Server::Rename(const json& params) {
    const At at = AtOf(params);
    OpenDocument& od = at.document;
    const ScriptIndex& index = od.Index();
    std::string header = index.HeaderAt(at.line, at.column);
    const SectionEntry* s = header.empty() ? nullptr : index.FindSection(header);
    if (!s) throw Refused("no section is named here");
    std::string problem;
    const std::string name = SectionNameFrom(StringMember(params, "newName"), problem);
    if (!problem.empty()) throw Refused(problem);
    for (const char* special : SPECIAL_SECTIONS)
        if (s->header == special)
            throw Refused(std::string("the engine looks for ") + special + " by that name: it cannot be renamed");
    if (const SectionEntry* other = index.FindSection("[" + name + "]"); other && other != s)
        throw Refused("a section [" + name + "] exists already (line " + std::to_string(other->nameSpan.line + 1) + ")");
    json edits = json::array();
    edits.push_back({{"range", Range(od.text, s->nameSpan)}, {"newText", name}});
    for (const SectionUse* u : index.UsesOf(s->header))
        edits.push_back({{"range", Range(od.text, u->span)}, {"newText", u->bracketed ? "[" + name + "]" : name}});
    return {{"changes", {{od.text.Uri(), edits}}}};
}

json Server::CodeActions(const json& params) {
    OpenDocument& od = DocumentOf(params);
    const json& range = Member(params, "range");
    const Position from = PositionOf(Member(range, "start")), to = PositionOf(Member(range, "end"));
    if (od.dirty) Publish(od);  // the fixes are for the text as it is now
    const bool bom = od.text.Text().compare(0, 3, "\xEF\xBB\xBF") == 0;
    json actions = json::array();
    for (const Diagnostic& k : od.diagnostics) {
        const Span s = DiagnosticSpan(od.text, k, bom);
        if (s.line < from.line || s.line > to.line) continue;
        std::optional<QuickFix> fix = QuickFixFor(od.text, k, bom);
        if (!fix) continue;
        json diagnostic = {{"range", Range(od.text, s)}, {"severity", k.error ? SEVERITY_ERROR : SEVERITY_WARNING},
                           {"code", k.id}, {"source", "qorsetup"}, {"message", k.text}};
        actions.push_back({{"title", fix->title},
                           {"kind", "quickfix"},
                           {"isPreferred", true},
                           {"diagnostics", {diagnostic}},
                           {"edit", {{"changes", {{od.text.Uri(), {{{"range", Range(od.text, fix->span)}, {"newText", fix->text}}}}}}}}});
    }
    return actions;
}

}  // namespace

int Serve(std::istream& in, std::ostream& out, const std::string& machineProblem) {
    // The reader thread reads while this one writes: an input stream tied to
    // the output (std::cin to std::cout) would flush the output from the
    // reader's thread, in the middle of a message being written.
    in.tie(nullptr);
    Server server(in, out, machineProblem);
    return server.Run();
}

int Main(int argc, char** argv) {
    std::string machine;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--stdio") continue;  // the transport clients name; standard input and output is the only one
        if (a == "--machine" && i + 1 < argc) {
            machine = argv[++i];
            continue;
        }
        if (a == "--help" || a == "-h") {
            std::cout << "Usage: qorsetup lsp [--machine DIR]\n\n"
                         "A language server for setup scripts (the Language Server Protocol on standard input and\n"
                         "output). Its answers are for the machine in DIR, or the one that initializationOptions\n"
                         "name (\"machine\"), else the default machine; \"ignore\" leaves out diagnostics by id.\n";
            return EXIT_OK;
        }
        std::cerr << "qorsetup lsp: unknown option " << a << " (see qorsetup lsp --help)\n";
        return EXIT_USAGE;
    }
    Options o;
    o.machine = machine;
    std::string problem;
    try {
        SelectMachine(o);
    } catch (const std::exception& e) {
        // The server still serves diagnostics; hovers say what is wrong.
        problem = e.what();
        std::cerr << "qorsetup lsp: " << problem << "\n";
    }
    std::ios::sync_with_stdio(false);
    return Serve(std::cin, std::cout, problem);
}

}  // namespace qorsetup::lsp
