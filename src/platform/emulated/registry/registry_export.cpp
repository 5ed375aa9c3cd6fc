#include "platform/emulated/registry/registry_impl.h"

#include <cstdio>

namespace qor::platform::emulated {

namespace {

// The size of the pieces an export is handed on in.
constexpr size_t EXPORT_PIECE = 1 << 16;

// Escapes for a quoted .reg string: backslash and double quote.
std::string RegQuoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string HexList(const std::vector<uint8_t>& data) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 3);
    for (size_t i = 0; i < data.size(); ++i) {
        if (i) out += ',';
        out += DIGITS[data[i] >> 4];
        out += DIGITS[data[i] & 0xF];
    }
    return out;
}

// The data part of a value line ("text", dword:..., hex:..., hex(N):...).
std::string RegData(uint32_t type, const std::vector<uint8_t>& data) {
    if (type == REG_SZ && !data.empty() && data.back() == 0) {
        std::string text(data.begin(), data.end() - 1);
        // Only a one-line text without inner zeros has the quoted form.
        if (text.find_first_of(std::string("\0\r\n", 3)) == std::string::npos)
            return RegQuoted(text);
    }
    if (type == REG_DWORD && data.size() == 4) {
        uint32_t n = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                     uint32_t(data[3]) << 24;
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "dword:%08x", n);
        return buffer;
    }
    if (type == REG_BINARY) return "hex:" + HexList(data);
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "hex(%x):", type);
    return prefix + HexList(data);
}

}  // namespace

std::string RegistryStore::Export(const std::string& key) {
    std::string text;
    Export(key, [&text](const std::string& piece) {
        text += piece;
        return true;
    });
    return text;
}

bool RegistryStore::Export(const std::string& ansiKey, const std::function<bool(const std::string&)>& write) {
    const std::string key = Stored(ansiKey);
    Impl::CommitOthers(impl_.get());
    std::lock_guard lock(impl_->mutex);
    if (!impl_->open) return false;
    try {
        // Starting points: every root, or the one key asked for.
        std::vector<std::pair<int64_t, std::string>> starts;
        std::vector<std::string> parts = SplitPath(key);
        // The views' keys are those of their homes, listed there.
        auto isView = [](HKEY root) { return root == HKEY_CLASSES_ROOT || root == HKEY_CURRENT_CONFIG; };
        if (parts.empty()) {
            for (const auto& r : ROOTS)
                if (!isView(r.handle)) starts.emplace_back(RootId(r.handle), r.longName);
        } else {
            const RootInfo* root = RootByName(parts[0]);
            if (!root) return false;
            Path below(parts.begin() + 1, parts.end());
            if (isView(root->handle)) {
                HKEY home = HKEY_LOCAL_MACHINE;
                int64_t found = 0;
                if (root->handle == HKEY_CURRENT_CONFIG) {
                    below = Joined(CurrentConfigHome(impl_->views.win9x), below);
                } else if (below = Joined(CLASSES, below);
                           impl_->views.userClasses && parts.size() > 1 &&
                           impl_->Resolve(RootId(HKEY_CURRENT_USER), below, found) == Ok) {
                    home = HKEY_CURRENT_USER;
                }
                root = &ROOTS[0];
                for (const auto& r : ROOTS)
                    if (r.handle == home) root = &r;
            }
            std::string path = root->longName;
            int64_t id = RootId(root->handle);
            for (const auto& part : below) {
                Query q = impl_->Prepare("SELECT id, name FROM keys WHERE parent = ? AND folded = ?");
                if (q.Bind(id).Bind(Fold(part)).Step() != SQLITE_ROW) return false;
                id = q.Int(0);
                path += '\\' + q.Text(1);
            }
            starts.emplace_back(id, path);
        }

        // Its bytes are ANSI text, which is what a REGEDIT4 file holds (a
        // 5.00 file is UTF-16).
        std::string out = "REGEDIT4\r\n\r\n";
        // Depth first without recursion: key paths may be deep. Children are
        // pushed in reverse so they come off the stack in name order.
        std::vector<std::pair<int64_t, std::string>> stack(starts.rbegin(), starts.rend());
        while (!stack.empty()) {
            auto [id, path] = std::move(stack.back());
            stack.pop_back();
            out += '[' + path + "]\r\n";
            {
                Query q = impl_->Prepare("SELECT name, type, data FROM vals WHERE owner = ? ORDER BY id");
                q.Bind(id);
                while (q.Step() == SQLITE_ROW) {
                    std::string name = q.Text(0);
                    out += name.empty() ? std::string("@") : RegQuoted(name);
                    out += '=';
                    out += RegData(static_cast<uint32_t>(q.Int(1)), q.Blob(2));
                    out += "\r\n";
                }
            }
            out += "\r\n";
            std::vector<std::pair<int64_t, std::string>> children;
            {
                Query q = impl_->Prepare("SELECT id, name FROM keys WHERE parent = ? ORDER BY folded");
                q.Bind(id);
                while (q.Step() == SQLITE_ROW) children.emplace_back(q.Int(0), path + '\\' + q.Text(1));
            }
            for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
            // Handed on in pieces of whole lines, so that the registry is
            // never held as text whole.
            if (out.size() >= EXPORT_PIECE || stack.empty()) {
                // The file holds the code page's text, as stored text.
                if (!write(Shown(out))) return false;
                out.clear();
            }
        }
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace qor::platform::emulated
