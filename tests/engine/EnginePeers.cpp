/*
 * Starts peer programs as child processes and talks to them in lines of text over pipes, then
 * reads back the messages a server has stored. Process owns the child, its two pipe ends and the
 * output read so far, and Server and Client each hold one. A Server is usable once its "ready"
 * line arrives, while a Client answers one command at a time and may put report lines before the
 * answer.
 */
#include "EnginePeers.h"

#include "SigningSupport.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace engine_tests {
namespace {

constexpr int kAnswerLimitMilliseconds = 60000;

} // namespace

Process::Process(const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment) {
    int toChild[2], fromChild[2];
    // Close-on-exec keeps these descriptors out of other children, where a stray copy of a write
    // end would hold back end-of-file. The dup2 copies on 0 and 1 don't carry the flag, so they
    // survive execve.
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> settings;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string setting = *entry;
        // An inherited setting is dropped when the caller gives the same name, so LD_LIBRARY_PATH,
        // say, appears once with the caller's value.
        if (environment.count(setting.substr(0, setting.find('='))) == 0) settings.push_back(setting);
    }
    for (const auto& entry : environment)
        settings.push_back(entry.first + "=" + entry.second);
    std::vector<char*> envp;
    // envp points into these strings, so settings must not grow or change from here until execve.
    for (std::string& setting : settings)
        envp.push_back(setting.data());
    envp.push_back(nullptr);
    _pid = fork();
    if (_pid < 0) throw std::runtime_error("fork failed");
    if (_pid == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        execve(argv[0], argv.data(), envp.data());
        // Reached only if execve fails; _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    _input = toChild[1];
    _output = fromChild[0];
}

Process::~Process() {
    // SIGKILL comes first so that wait() cannot block on a running child; after an earlier wait()
    // both calls do nothing.
    kill(SIGKILL);
    wait();
    if (_input >= 0) close(_input);
    if (_output >= 0) close(_output);
}

void Process::writeLine(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(_input, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("cannot write to the peer");
}

std::string Process::readLine() {
    for (;;) {
        const size_t end = _buffered.find('\n');
        // One read may bring several lines or part of one: after "ok\nrep", "ok" is returned and
        // "rep" stays for the next call.
        if (end != std::string::npos) {
            std::string line = _buffered.substr(0, end);
            _buffered.erase(0, end + 1);
            return line;
        }
        struct pollfd ready = {_output, POLLIN, 0};
        const int polled = poll(&ready, 1, kAnswerLimitMilliseconds);
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) throw std::runtime_error("the peer did not answer");
        char chunk[4096];
        const ssize_t n = ::read(_output, chunk, sizeof chunk);
        if (n <= 0) throw std::runtime_error("the peer ended");
        _buffered.append(chunk, static_cast<size_t>(n));
    }
}

void Process::kill(int signal) {
    // The guard matters because kill with -1 would signal every process it may reach.
    if (_pid > 0) ::kill(_pid, signal);
}

int Process::wait() {
    if (_pid <= 0) return -1;
    int status = 0;
    while (waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
    }
    _pid = -1;
    return status;
}

Server::Server(const std::string& root, const std::string& mode)
    : _process({ENGINE_TEST_SERVER, root, mode}) {
    if (_process.readLine() != "ready") throw std::runtime_error("the server did not start");
}

Client::Client(const std::string& root, const std::string& program,
               const std::map<std::string, std::string>& environment)
    : _process({program, root}, environment) {}

Client::~Client() {
    try {
        _process.writeLine("quit");
    } catch (const std::exception&) {
    }
}

std::string Client::ask(const std::string& command) {
    _process.writeLine(command);
    for (;;) {
        std::string line = _process.readLine();
        if (line.rfind("report ", 0) != 0) return line;
        reports.push_back(line);
    }
}

std::string Client::awaitReport(const std::string& prefix) {
    // A match stays in reports, so a caller expecting a second equal report must erase the first.
    for (const std::string& seen : reports)
        if (seen.rfind(prefix, 0) == 0) return seen;
    for (;;) {
        std::string line = _process.readLine();
        if (line.rfind("report ", 0) == 0) reports.push_back(line);
        if (line.rfind(prefix, 0) == 0) return line;
    }
}

std::vector<Message> receivedMessages(const std::string& root) {
    std::string bytes;
    try {
        bytes = qensub_test::readFile(root + "/received");
    } catch (const std::runtime_error&) {
        return {};
    }
    std::vector<Message> messages;
    size_t at = 0;
    // Each record is a 4-byte id, a 4-byte length and the bytes, so a 36-byte message advances at
    // by 44.
    while (at + 8 <= bytes.size()) {
        Message message;
        uint32_t length;
        std::memcpy(&message.id, bytes.data() + at, 4);
        std::memcpy(&length, bytes.data() + at + 4, 4);
        at += 8;
        if (at + length > bytes.size()) throw std::runtime_error("a message was cut short");
        message.bytes = bytes.substr(at, length);
        at += length;
        messages.push_back(message);
    }
    return messages;
}

} // namespace engine_tests
