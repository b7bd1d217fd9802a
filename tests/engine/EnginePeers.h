// The processes of the engine tests: a server serving the engine's message port
// (peers/engine_test_server.cpp) and clients driven line by line (peers/engine_test_client.cpp).
// Both run with the message-port folder below one temporary root. Constructors and waits throw
// std::runtime_error when a peer cannot be started or does not answer within a minute.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace engine_tests {

// A child process with its standard input and output on pipes; killed (SIGKILL) at scope end.
class Process {
public:
    // environment: extra NAME=VALUE entries.
    Process(const std::vector<std::string>& arguments,
            const std::map<std::string, std::string>& environment = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    void writeLine(const std::string& line);
    // The next line of output (without the newline).
    std::string readLine();
    void kill(int signal);
    // Waits for the process to end; its wait status.
    int wait();

private:
    int _pid = -1;
    int _input = -1;
    int _output = -1;
    std::string _buffered;
};

class Server {
public:
    Server(const std::string& root, const std::string& mode = "record");
    void kill() {
        _process.kill(9);
        _process.wait();
    }

private:
    Process _process;
};

// A client; ask() sends one command and returns its answer, collecting the report lines that come
// before it.
class Client {
public:
    explicit Client(const std::string& root, const std::string& program = ENGINE_TEST_CLIENT,
                    const std::map<std::string, std::string>& environment = {});
    ~Client();
    std::string ask(const std::string& command);
    // Reads lines until a report line starting with prefix comes; returns it.
    std::string awaitReport(const std::string& prefix);
    std::vector<std::string> reports; // every report line seen so far

private:
    Process _process;
};

struct Message {
    int32_t id;
    std::string bytes;
};

// The messages a recording server has stored in root.
std::vector<Message> receivedMessages(const std::string& root);

} // namespace engine_tests
