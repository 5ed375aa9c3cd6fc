#include "report/print.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "cli.h"
#include "report/output_text.h"

namespace qorsetup {

using nlohmann::json;

QuietStdout::QuietStdout(bool active) {
    if (!active) return;
    std::cout.flush();
    std::fflush(stdout);
    saved_ = dup(1);
    if (saved_ >= 0) dup2(2, 1);
}

QuietStdout::~QuietStdout() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
}

void Print(const Options& o, const json& j, const std::string& text) {
    if (!o.json) {
        if (!o.quiet) std::cout << ForStdout(text);
        return;
    }
    json doc = Utf8Json(j);
    doc["version"] = JSON_VERSION;
    std::cout << doc.dump(2) << "\n";
}

void PrintError(bool json, const std::string& message, int code) {
    if (json)
        std::cout << nlohmann::json{{"version", JSON_VERSION}, {"error", {{"message", message}, {"exit_status", code}}}}
                         .dump(2)
                  << "\n";
    std::cerr << "qorsetup: " << InLocaleEncoding(message) << "\n";
}

}  // namespace qorsetup
