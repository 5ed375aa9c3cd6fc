// The client's side of `qorsetup lsp` on pipes, shared by the protocol tests
// and the language server's benchmark: the server started with the machine
// it is to answer for, messages framed with their Content-Length header and
// read back by a deadline, and the end of the server's process.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace qortest {

class LspPipe {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // What the server wrote: a framed message's body, or the header block of
    // something that is no frame (no usable Content-Length).
    struct Received {
        bool framed = false;
        std::string text;
    };

    // Starts `program lsp args...` on a machine folder (QOR_PREFIX). Throws
    // std::runtime_error when the pipes or the process cannot be made.
    LspPipe(const std::string& program, const std::string& machineFolder, const std::vector<std::string>& args = {}) {
        // Everything the child needs is made before the fork: a test may run
        // threads, and the child of a threaded process may only exec.
        std::vector<std::string> words{program, "lsp"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        std::string prefix = "QOR_PREFIX=" + machineFolder;
        std::vector<char*> envp;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "QOR_PREFIX=", 11) != 0) envp.push_back(*e);
        envp.push_back(prefix.data());
        envp.push_back(nullptr);

        // Close-on-exec, so that a second server started meanwhile holds no
        // end of this one's pipes (its input would then never end).
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            throw std::runtime_error("pipe");
        }
        // A server that stops reading makes a write fail, not end the client.
        signal(SIGPIPE, SIG_IGN);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        if (pid_ < 0) {
            close(in[1]);
            close(out[0]);
            throw std::runtime_error("fork");
        }
        to_ = in[1];
        from_ = out[0];
    }
    ~LspPipe() {
        CloseInput();
        if (status_ < 0) Kill();
        close(from_);
    }
    LspPipe(const LspPipe&) = delete;
    LspPipe& operator=(const LspPipe&) = delete;

    // Writes bytes as they are; false when the server no longer reads.
    bool SendRaw(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(to_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }
    // Writes one message with its header.
    bool SendMessage(const std::string& body) {
        return SendRaw("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }

    // The next thing the server wrote; none when its output ended or the
    // deadline passed first.
    std::optional<Received> Read(Deadline until) {
        for (;;) {
            const size_t end = buffer_.find("\r\n\r\n");
            if (end != std::string::npos) {
                const std::string header = buffer_.substr(0, end);
                const size_t at = header.find("Content-Length: ");
                const size_t length = at == std::string::npos ? 0 : std::strtoul(header.c_str() + at + 16, nullptr, 10);
                if (length == 0) {
                    buffer_.erase(0, end + 4);
                    return Received{false, header};
                }
                if (buffer_.size() >= end + 4 + length) {
                    Received r{true, buffer_.substr(end + 4, length)};
                    buffer_.erase(0, end + 4 + length);
                    return r;
                }
            }
            if (!Fill(until)) return std::nullopt;
        }
    }

    // Ends the server's input (as an editor that goes away does).
    void CloseInput() {
        if (to_ >= 0) close(to_);
        to_ = -1;
    }
    // The server's exit status (128 + the signal when a signal ended it), or
    // -1 when it did not end within timeoutSeconds.
    int WaitExit(int timeoutSeconds = 20) {
        if (status_ >= 0) return status_;
        const Deadline until = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
        for (;;) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return status_;
            }
            if (std::chrono::steady_clock::now() >= until) return -1;
            usleep(10000);
        }
    }
    // Stops the server at once and reaps it.
    void Kill() {
        if (status_ >= 0) return;
        kill(pid_, SIGKILL);
        int status = 0;
        if (waitpid(pid_, &status, 0) == pid_)
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    bool Fill(Deadline until) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{from_, POLLIN, 0};
        if (poll(&p, 1, int(left)) <= 0) return false;
        char chunk[65536];
        const ssize_t n = read(from_, chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer_.append(chunk, size_t(n));
        return true;
    }

    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    int status_ = -1;
    std::string buffer_;
};

}  // namespace qortest
