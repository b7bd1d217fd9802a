/*
 * Runs real network peers as child processes for the tests, and test bodies in a private network.
 * Each server object owns a temporary folder and a process: its constructor returns once the port
 * is known and throws if the start fails, and its destructor stops the process before it removes
 * the folder. The recording server reports its port through a pipe and exchanges answers and
 * requests with the test through two files of JSON lines. nginx and tinyproxy cannot report a
 * port, so they are given one from freePort and started again on another if that fails.
 */
#include "Servers.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qensub_test {

namespace {

std::string makeFolder(const char* prefix) {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and the same
    // string then holds the real name.
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

void removeFolder(const std::string& folder) {
    // The error_code form reports a failed removal without an exception, which matters because
    // destructors and catch blocks call this.
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
}

// A file that does not exist gives an empty string, so readFileHolding can start polling before a
// peer has created its log.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The file's text once it holds awaited (or after 10 s, whatever it holds then).
std::string readFileHolding(const std::string& path, const std::string& awaited) {
    std::string text = readFile(path);
    // Peers may write their log after the client has its response, hence the wait: up to 1000
    // rounds of 10 ms. An empty awaited text returns at once.
    for (int waited = 0; !awaited.empty() && text.find(awaited) == std::string::npos && waited < 1000;
         ++waited) {
        usleep(10 * 1000);
        text = readFile(path);
    }
    return text;
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Starts argv with its standard output on a pipe (*outFd) or in outputFile; the child's standard
// error goes to outputFile too (or stays the parent's when empty).
int spawn(const std::vector<std::string>& argv, int* outFd, const std::string& outputFile) {
    int pipeFds[2] = {-1, -1};
    // Close-on-exec keeps the pipe out of programs started later. dup2 clears the flag on the
    // copy, so descriptor 1 survives execvp.
    if (outFd != nullptr && pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // The pointers refer to the strings in argv, which live through the call; execvp needs the
    // null at the end.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The setting survives execvp. The signal is sent when the thread that forked ends, not
        // just the process, so a peer has to be created on a thread that outlives it.
        prctl(PR_SET_PDEATHSIG, SIGTERM); // a test that crashes takes its peers with it
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        if (!outputFile.empty()) {
            int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
        }
        // Done after the redirection to outputFile, so with both given the pipe gets the standard
        // output and the file keeps the standard error.
        if (outFd != nullptr) dup2(pipeFds[1], 1);
        execvp(args[0], args.data());
        // Reached only if execvp fails. The parent already has a valid pid by then, so a missing
        // program shows up later, as an early exit or as a pipe that ends without a line.
        _exit(127);
    }
    if (outFd != nullptr) {
        // With the parent's copy of the write end closed, the reader sees the end of the pipe when
        // the child is gone. The caller closes *outFd.
        close(pipeFds[1]);
        *outFd = pipeFds[0];
    }
    return pid;
}

void stopProcess(int pid) {
    // A pid of 0 or below would make kill address a whole group of processes; a negative one here
    // means that nothing was started.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // SIGTERM gets 100 rounds of 20 ms, about 2 s, before SIGKILL. Either way waitpid collects the
    // child, so no zombie is left.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// A port that was free a moment ago (for peers that cannot report the port they bound).
int freePort() {
    // The port stays 0 in the zeroed address, which asks the kernel to choose one; getsockname
    // then reads the choice. Once the socket is closed another process may take the port, so
    // callers try several times.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) close(fd);
        throw std::runtime_error("no free port");
    }
    close(fd);
    return ntohs(address.sin_port);
}

bool accepting(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// Waits until the peer accepts connections; false when it exited first or after ten seconds.
bool waitUntilAccepting(int pid, int port) {
    // 500 rounds of 20 ms make the ten seconds. The waitpid call also collects a peer that has
    // exited, so a bad configuration is noticed without waiting for the full time.
    for (int i = 0; i < 500; ++i) {
        if (accepting(port)) return true;
        if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Each character adds 6 bits, and a byte is taken as soon as 8 are there. "TWE=" has the digits
// 19, 22 and 4: after two, value is 1238 and 1238 >> 4 is 77, 'M'; after the third, 79236 >> 2 has
// the low byte 97, 'a'. Padding and line breaks are skipped, and the 2 bits left over are dropped.
std::string base64Decode(const std::string& text) {
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        int digit;
        if (c >= 'A' && c <= 'Z')
            digit = c - 'A';
        else if (c >= 'a' && c <= 'z')
            digit = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            digit = c - '0' + 52;
        else if (c == '+')
            digit = 62;
        else if (c == '/')
            digit = 63;
        else
            continue;
        // Old bits run off the top of the unsigned value, which is well defined; at most the low
        // 12 are still needed.
        value = (value << 6) | static_cast<unsigned>(digit);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((value >> bits) & 0xFF));
        }
    }
    return out;
}

const char* actionName(ServerAnswer::Action action) {
    switch (action) {
    case ServerAnswer::Action::Respond:
        return "respond";
    case ServerAnswer::Action::Hang:
        return "hang";
    case ServerAnswer::Action::CloseMidResponse:
        return "close_mid_response";
    case ServerAnswer::Action::HugeHeaders:
        return "huge_headers";
    case ServerAnswer::Action::HugeBody:
        return "huge_body";
    case ServerAnswer::Action::InvalidStatusLine:
        return "invalid_status_line";
    case ServerAnswer::Action::Nothing:
        return "nothing";
    case ServerAnswer::Action::HalfClose:
        return "half_close";
    }
    return "respond";
}

bool run(const std::string& command) {
    return runCommand(command + " >/dev/null 2>&1") == 0;
}

} // namespace

// Compares names without regard to case, as HTTP does, and returns the first match. A missing
// field and an empty one both give an empty string; hasHeader tells them apart.
std::string RecordedRequest::header(const std::string& name) const {
    for (const auto& [n, v] : headers)
        if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
    return std::string();
}

bool RecordedRequest::hasHeader(const std::string& name) const {
    for (const auto& field : headers)
        if (strcasecmp(field.first.c_str(), name.c_str()) == 0) return true;
    return false;
}

// Recording server.

RecordingServer::RecordingServer(int port, OnConnect onConnect) : _folder(makeFolder("qensub-recording")) {
    int out = -1;
    const char* mode = onConnect == OnConnect::Close ? "close" : onConnect == OnConnect::Reset ? "reset" : "";
    try {
        _pid = spawn({"python3", sourceDir() + "/tests/servers/recording_server.py",
                      _folder + "/requests.jsonl", _folder + "/answers.jsonl", std::to_string(port), mode},
                     &out, std::string());
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the folder is
        // removed here and in the failure branch below.
        removeFolder(_folder);
        throw;
    }
    std::string line;
    char c;
    pollfd p = {out, POLLIN, 0};
    // Reads byte by byte up to the newline, with at most 10 s of waiting per byte and 64
    // characters in total. The end of the pipe also stops it, for example when Python could not be
    // started.
    while (line.size() < 64 && poll(&p, 1, 10000) == 1 && read(out, &c, 1) == 1 && c != '\n')
        line.push_back(c);
    close(out);
    // Expects a line such as "PORT 40123". Anything else, an empty line included, counts as a
    // failed start, and the text read goes into the exception.
    if (std::sscanf(line.c_str(), "PORT %d", &_port) != 1) {
        stopProcess(_pid);
        removeFolder(_folder);
        throw std::runtime_error("the recording server did not start: " + line);
    }
}

RecordingServer::~RecordingServer() {
    // The process goes first, since it may still be using the files in the folder.
    stopProcess(_pid);
    removeFolder(_folder);
}

std::string RecordingServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(_port) + path;
}

void RecordingServer::enqueue(const ServerAnswer& answer) {
    nlohmann::json j;
    j["action"] = actionName(answer.action);
    j["status"] = answer.status;
    if (!answer.retryAfter.empty()) j["retry_after"] = answer.retryAfter;
    if (!answer.location.empty()) j["location"] = answer.location;
    // Headers are written as an array of pairs, not as an object, so their order and repeated
    // names are kept.
    j["headers"] = nlohmann::json::array();
    for (const auto& [n, v] : answer.headers)
        j["headers"].push_back({n, v});
    j["body"] = answer.body;
    if (answer.size != 0) j["size"] = answer.size;
    if (!answer.path.empty()) j["path"] = answer.path;
    std::ofstream out(_folder + "/answers.jsonl", std::ios::app);
    // dump escapes newlines, so one answer stays on one line whatever its body holds. It throws
    // for text that is not valid UTF-8. Appending keeps the answers queued earlier.
    out << j.dump() << "\n";
    if (!out) throw std::runtime_error("cannot queue an answer");
}

std::vector<RecordedRequest> RecordingServer::requests() const {
    std::vector<RecordedRequest> result;
    std::ifstream in(_folder + "/requests.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        // The server may be in the middle of a line. With exceptions turned off, such a line
        // parses as discarded and is skipped; a later call reads the file from the start again and
        // finds it complete.
        nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded()) continue;
        RecordedRequest r;
        r.method = j.value("method", "");
        r.path = j.value("path", "");
        r.query = j.value("query", "");
        for (const auto& h : j["headers"])
            r.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
        // The body arrives in base64, so arbitrary bytes survive the JSON file.
        r.body = base64Decode(j.value("body_b64", ""));
        r.peer = j.value("peer", "");
        r.peer = j.value("peer", "");
        result.push_back(std::move(r));
    }
    return result;
}

// Gives a server whose port is above 32767, the largest signed 16-bit value. If the first server's
// port is lower, ports 40000 to 40099 are tried in turn; the constructor throws for a port it
// cannot get, and the previous server stays in place until a new one has started.
std::unique_ptr<RecordingServer> recordingServerOnAHighPort() {
    auto recording = std::make_unique<RecordingServer>();
    for (int port = 40000; recording->port() <= 32767 && port < 40100; ++port) {
        try {
            recording = std::make_unique<RecordingServer>(port);
        } catch (const std::runtime_error&) {
            // taken: the next one
        }
    }
    if (recording->port() <= 32767) throw std::runtime_error("no free port above 32767");
    return recording;
}

// nginx.

namespace {

// Makes a test CA, then a server key and request, then the certificate signed by that CA; each
// step needs the files of the one before, so the chain stops at the first failure. The last step
// puts the CA in a folder of its own, where rehash adds the hash-named links by which OpenSSL
// looks up certificates in a folder.
void makeCertificates(const std::string& folder) {
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // The request carries just a subject, so the extensions come from this file. The IP entry is
    // needed because url() addresses the server as 127.0.0.1.
    writeText(folder + "/server.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                                      "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
    bool ok =
        run("cd '" + folder + "' && openssl req -x509 " + ec +
            " -keyout ca.key -out ca.pem -days 2 -subj '/CN=QenSub Test CA'"
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign") &&
        run("cd '" + folder + "' && openssl req " + ec +
            " -keyout server.key -out server.csr -subj /CN=localhost") &&
        run("cd '" + folder +
            "' && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key"
            " -CAcreateserial -out server.pem -days 2 -extfile server.ext") &&
        run("mkdir -p '" + folder + "/cas' && cp '" + folder + "/ca.pem' '" + folder +
            "/cas/' && openssl rehash '" + folder + "/cas'");
    if (!ok) throw std::runtime_error("openssl could not make the test certificates");
}

std::string nginxConfig(const std::string& folder, int port, bool tls, int recordingPort) {
    std::string c;
    // Without daemon mode and without a master process, the pid from spawn is the whole server,
    // and stopping it leaves no worker behind.
    c += "daemon off;\nmaster_process off;\nworker_processes 1;\n";
    c += "pid " + folder + "/nginx.pid;\nerror_log " + folder + "/error.log info;\n";
    c += "events { worker_connections 256; }\n";
    c += "http {\n";
    c += "  log_format qensub '$request_method $request_uri $server_protocol $status $content_length "
         "$connection';\n";
    c += "  access_log " + folder + "/access.log qensub;\n";
    // The temporary paths are moved into the test's folder, so nginx does not depend on write
    // access to its built-in locations.
    for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        c += std::string("  ") + t + "_temp_path " + folder + "/" + t + ";\n";
    // nginx answers bodies above 1 MB with 413 by default; the higher limit lets large uploads
    // through.
    c += "  client_max_body_size 64m;\n  default_type application/octet-stream;\n";
    c += "  server {\n    listen 127.0.0.1:" + std::to_string(port) + (tls ? " ssl" : "") + ";\n";
    if (tls) {
        c += "    ssl_certificate " + folder + "/server.pem;\n";
        c += "    ssl_certificate_key " + folder + "/server.key;\n";
    }
    c += "    location = /ok { return 200 \"ok\\n\"; }\n";
    c += "    location = /nocontent { return 204; }\n";
    // Serves what writeFile stores: "/files/a" is the file "a" in the folder "files".
    c += "    location /files/ { alias " + folder + "/files/; }\n";
    if (recordingPort != 0)
        c += "    location /record/ { proxy_pass http://127.0.0.1:" + std::to_string(recordingPort) + "; }\n";
    c += "  }\n}\n";
    return c;
}

} // namespace

NginxServer::NginxServer(bool tls, int recordingPort) : _folder(makeFolder("qensub-nginx")), _tls(tls) {
    try {
        std::filesystem::create_directories(_folder + "/files");
        if (tls) makeCertificates(_folder);
        // A negative _pid means not started yet. Another process may take the port between
        // freePort and the start, so each attempt picks a new port and writes the configuration
        // again, as the port is part of it.
        for (int attempt = 0; attempt < 5 && _pid < 0; ++attempt) {
            int port = freePort();
            writeText(_folder + "/nginx.conf", nginxConfig(_folder, port, tls, recordingPort));
            int pid =
                spawn({"nginx", "-p", _folder, "-c", _folder + "/nginx.conf", "-e", _folder + "/error.log"},
                      nullptr, _folder + "/output.log");
            if (waitUntilAccepting(pid, port)) {
                _pid = pid;
                _port = port;
            } else {
                stopProcess(pid);
            }
        }
        // The log is read into the message before the catch block removes the folder that holds
        // it.
        if (_pid < 0) throw std::runtime_error("nginx did not start: " + readFile(_folder + "/error.log"));
    } catch (...) {
        removeFolder(_folder);
        throw;
    }
}

NginxServer::~NginxServer() {
    stopProcess(_pid);
    removeFolder(_folder);
}

std::string NginxServer::url(const std::string& path) const {
    return std::string(_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(_port) + path;
}

std::string NginxServer::caFile() const {
    return _folder + "/ca.pem";
}

std::string NginxServer::caFolder() const {
    return _folder + "/cas";
}

void NginxServer::writeFile(const std::string& name, const std::string& contents) const {
    writeText(_folder + "/files/" + name, contents);
}

std::string NginxServer::accessLog(const std::string& awaited) const {
    return readFileHolding(_folder + "/access.log", awaited);
}

// tinyproxy.

TinyProxy::TinyProxy() : _folder(makeFolder("qensub-tinyproxy")) {
    try {
        // The same retry as for nginx: new port, new configuration, at most five attempts.
        for (int attempt = 0; attempt < 5 && _pid < 0; ++attempt) {
            int port = freePort();
            std::string config = "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 60\n" +
                                 "LogFile \"" + _folder + "/tinyproxy.log\"\nLogLevel Info\n" +
                                 "MaxClients 100\nAllow 127.0.0.1\nDisableViaHeader No\n";
            // mkdtemp opens the folder to its owner alone, so a proxy started by root is told to
            // remain root.
            if (geteuid() == 0) config += "User root\nGroup root\n";
            writeText(_folder + "/tinyproxy.conf", config);
            int pid = spawn({"tinyproxy", "-d", "-c", _folder + "/tinyproxy.conf"}, nullptr,
                            _folder + "/output.log");
            if (waitUntilAccepting(pid, port)) {
                _pid = pid;
                _port = port;
            } else {
                stopProcess(pid);
            }
        }
        if (_pid < 0)
            throw std::runtime_error("tinyproxy did not start: " + readFile(_folder + "/output.log"));
    } catch (...) {
        removeFolder(_folder);
        throw;
    }
}

TinyProxy::~TinyProxy() {
    stopProcess(_pid);
    removeFolder(_folder);
}

std::string TinyProxy::log(const std::string& awaited) const {
    return readFileHolding(_folder + "/tinyproxy.log", awaited);
}

// Private network namespaces.

namespace {

bool writeProcFile(const char* path, const std::string& text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The text goes out in a single write because the kernel accepts just one write to an ID map;
    // a partial write counts as failure.
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// A network namespace of our own: directly as root, else inside a user namespace of our own.
bool enterPrivateNetwork() {
    if (unshare(CLONE_NEWNET) == 0) return true;
    // The IDs are read before unshare: inside the new user namespace they have no mapping yet and
    // would read as the overflow ID.
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    // Without privileges the kernel refuses gid_map until setgroups is denied, so this comes
    // first. Its result is not checked, because the gid_map write fails if the step was needed and
    // did not work.
    writeProcFile("/proc/self/setgroups", "deny");
    // "0 1000 1" maps user 1000 outside to user 0 inside, for one ID. That is enough to configure
    // the new network.
    return writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
           writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

bool loopbackUp() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
    bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return ok;
}

} // namespace

// Forks because unshare changes the calling process for good; the parent keeps its network. The
// exit code carries the outcome: 0 for passed, 3 when the namespace, the loopback or the route
// could not be set up, and 1 for test failures. Failures recorded in the child do not reach the
// parent's test result, so the caller has to check the return value.
NamespaceOutcome runInPrivateNetworkNamespace(const std::function<void()>& body) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return NamespaceOutcome::NotPermitted;
    if (pid == 0) {
        // The order matters: the route can only be added inside the new namespace. The unreachable
        // route makes connections to kUnreachableHost fail at once instead of timing out.
        if (!enterPrivateNetwork() || !loopbackUp() ||
            !run(std::string("ip route add unreachable ") + kUnreachableHost + "/32")) {
            _exit(3);
        }
        body();
        std::fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    // A child ended by a signal counts as failed, not as lacking permission.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return NamespaceOutcome::Failed;
    switch (WEXITSTATUS(status)) {
    case 0:
        return NamespaceOutcome::Passed;
    case 3:
        return NamespaceOutcome::NotPermitted;
    default:
        return NamespaceOutcome::Failed;
    }
}

} // namespace qensub_test
