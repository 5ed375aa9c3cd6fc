// A client of `qorsetup lsp` for the protocol tests: JSON-RPC requests and
// notifications over the pipes of lsp_pipe.h, the messages read meanwhile
// kept until a test asks for them, and the server's exit status.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_fixture.h"
#include "lsp_pipe.h"

namespace lsptest {

using nlohmann::json;

class Client {
public:
    // Starts the server on the machine in machineFolder.
    explicit Client(const std::string& machineFolder, std::vector<std::string> args = {})
        : pipe_(QORSETUP_PATH, machineFolder, args) {}

    void SendRaw(const std::string& bytes) {
        if (!pipe_.SendRaw(bytes)) throw std::runtime_error("the server stopped reading");
    }
    void Send(const json& message) {
        if (!pipe_.SendMessage(message.dump())) throw std::runtime_error("the server stopped reading");
    }
    void Notify(const std::string& method, const json& params) {
        Send({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
    }
    // Sends a request and gives its response (messages in between are kept).
    json Request(const std::string& method, const json& params, int timeoutSeconds = 20) {
        int id = ++lastId_;
        Send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
        return WaitFor([&](const json& m) { return m.contains("id") && m["id"] == id && !m.contains("method"); },
                       timeoutSeconds);
    }
    json Initialize(const json& options = json::object()) {
        json r = Request("initialize", {{"processId", nullptr}, {"capabilities", json::object()},
                                        {"initializationOptions", options}});
        Notify("initialized", json::object());
        return r;
    }
    void Open(const std::string& uri, const std::string& text, int version = 1, const std::string& language = "qorsetup") {
        Notify("textDocument/didOpen",
               {{"textDocument", {{"uri", uri}, {"languageId", language}, {"version", version}, {"text", text}}}});
    }
    // The next diagnostics published for uri.
    json Diagnostics(const std::string& uri, int timeoutSeconds = 20) {
        return WaitFor([&](const json& m) {
            return m.value("method", "") == "textDocument/publishDiagnostics" && m["params"]["uri"] == uri;
        }, timeoutSeconds)["params"];
    }

    // The first message (read now or kept earlier) that matches; fails the
    // test after timeoutSeconds.
    json WaitFor(const std::function<bool(const json&)>& match, int timeoutSeconds = 20) {
        for (size_t i = 0; i < kept_.size(); ++i)
            if (match(kept_[i])) {
                json m = kept_[i];
                kept_.erase(kept_.begin() + long(i));
                return m;
            }
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
        for (;;) {
            json m = ReadMessage(until);
            if (m.is_null()) {
                ADD_FAILURE() << "no matching message from the server";
                return json();
            }
            if (match(m)) return m;
            kept_.push_back(m);
        }
    }

    // True when a message already read matches (nothing more is read).
    bool Received(const std::function<bool(const json&)>& match) const {
        return std::any_of(kept_.begin(), kept_.end(), match);
    }

    // Asks the server to shut down and exit; its exit status (-1 when the
    // shutdown was not answered or it did not end within timeoutSeconds).
    int ShutDown(int timeoutSeconds = 20) {
        json r = Request("shutdown", nullptr);
        if (!r.contains("result")) return -1;
        Notify("exit", nullptr);
        return WaitExit(timeoutSeconds);
    }

    // Stops the server at once.
    void Kill() { pipe_.Kill(); }

    // Closes the server's input side and gives its exit status (-1 when it
    // did not end within timeoutSeconds).
    int Finish(int timeoutSeconds = 20) {
        pipe_.CloseInput();
        return WaitExit(timeoutSeconds);
    }
    int WaitExit(int timeoutSeconds = 20) { return pipe_.WaitExit(timeoutSeconds); }

private:
    // What is no frame of a message, or no JSON, comes back as an answer to
    // no request, so that the test that waits for one fails.
    json ReadMessage(qortest::LspPipe::Deadline until) {
        const std::optional<qortest::LspPipe::Received> r = pipe_.Read(until);
        if (!r) return json();
        if (!r->framed) return {{"id", nullptr}, {"unframed", r->text}};
        json m = json::parse(r->text, nullptr, false);
        if (m.is_discarded()) m = {{"id", nullptr}, {"unparsable", r->text}};
        return m;
    }

    qortest::LspPipe pipe_;
    int lastId_ = 0;
    std::vector<json> kept_;
};

// A scratch folder with a machine in it, removed afterwards, as the CLI
// tests have it.
class LspTest : public clitest::Cli {
protected:
    std::string Uri(const std::string& name) const { return "file://" + root_ + "/" + name; }
};

}  // namespace lsptest
