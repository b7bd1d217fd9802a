#include "StateTestSupport.h"

#include <QenSubmission/StatePaths.h>

#include <os/log_capture.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace state_test {

TraceRecorder::TraceRecorder() {
    _os_log_set_capture(&TraceRecorder::capture, this);
}

TraceRecorder::~TraceRecorder() {
    _os_log_set_capture(nullptr, nullptr);
}

std::vector<std::string> TraceRecorder::messages() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _messages;
}

void TraceRecorder::capture(unsigned char type, const char*, const char*, const char* message,
                            void* context) {
    if (type != OS_LOG_TYPE_FAULT) return;
    auto* self = static_cast<TraceRecorder*>(context);
    std::lock_guard<std::mutex> lock(self->_mutex);
    self->_messages.push_back(message);
}

StateTest::StateTest() {
    chmod(_root.path().c_str(), 0755);
    makeFolders(path(kFallbackFolder));
    chmod(path(kFallbackFolder).c_str(), 01777);
    makeFolders(path(kDaemonGrandparentFolder));
    QenSubSDK::SetPersistentStateRoot(_root.path().c_str());
}

StateTest::~StateTest() {
    QenSubSDK::SetPersistentStateRoot(nullptr);
}

std::string readFile(const std::string& path) {
    std::string contents;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_GE(fd, 0) << path << ": " << std::strerror(errno);
    if (fd < 0) return contents;
    char buffer[4096];
    ssize_t count;
    while ((count = read(fd, buffer, sizeof buffer)) > 0)
        contents.append(buffer, static_cast<size_t>(count));
    close(fd);
    return contents;
}

void writeFile(const std::string& path, const std::string& contents) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    ASSERT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    close(fd);
}

bool exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

void makeFolders(const std::string& path, unsigned mode) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    ASSERT_FALSE(error) << path << ": " << error.message();
    chmod(path.c_str(), mode);
}

std::string runUnprivileged(const std::function<std::string()>& check, bool* skipped) {
    *skipped = false;
    uid_t uid = 65534;
    gid_t gid = 65534;
    if (const passwd* nobody = getpwnam("nobody")) {
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
    }
    int channel[2];
    if (pipe(channel) != 0) return "pipe failed";
    const pid_t child = fork();
    if (child < 0) return "fork failed";
    if (child == 0) {
        close(channel[0]);
        std::string result;
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
            result = "\x01"; // cannot drop privileges
        else
            result = check();
        if (write(channel[1], result.data(), result.size()) < 0) _exit(2);
        _exit(0);
    }
    close(channel[1]);
    std::string result;
    char buffer[512];
    ssize_t count;
    while ((count = read(channel[0], buffer, sizeof buffer)) > 0)
        result.append(buffer, static_cast<size_t>(count));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (result == "\x01") {
        *skipped = true;
        return "";
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child process failed (status " + std::to_string(status) + ")";
    return result;
}

int runInChildren(int n, const std::function<bool()>& body) {
    std::vector<pid_t> children;
    for (int i = 0; i < n; ++i) {
        const pid_t child = fork();
        if (child == 0) _exit(body() ? 0 : 1);
        if (child > 0) children.push_back(child);
    }
    int succeeded = 0;
    for (pid_t child : children) {
        int status = 0;
        if (waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0) ++succeeded;
    }
    return succeeded;
}

std::vector<std::string> runTogetherInChildren(int n, const std::function<void(int)>& prepare,
                                               const std::function<std::string()>& body) {
    int barrier[2];
    if (pipe(barrier) != 0) return {};
    struct Child {
        pid_t pid;
        int output;
    };
    std::vector<Child> children;
    for (int i = 0; i < n; ++i) {
        int output[2];
        if (pipe(output) != 0) break;
        const pid_t pid = fork();
        if (pid == 0) {
            close(barrier[1]);
            close(output[0]);
            prepare(i);
            char byte;
            while (read(barrier[0], &byte, 1) < 0 && errno == EINTR) {
            }
            const std::string result = body();
            const bool sent =
                write(output[1], result.data(), result.size()) == static_cast<ssize_t>(result.size());
            _exit(sent ? 0 : 1);
        }
        close(output[1]);
        if (pid < 0) {
            close(output[0]);
            break;
        }
        children.push_back({pid, output[0]});
    }
    close(barrier[0]);
    close(barrier[1]);
    std::vector<std::string> results;
    for (const Child& child : children) {
        std::string result;
        char buffer[512];
        ssize_t count;
        while ((count = read(child.output, buffer, sizeof buffer)) > 0)
            result.append(buffer, static_cast<size_t>(count));
        close(child.output);
        int status = 0;
        const bool exited =
            waitpid(child.pid, &status, 0) == child.pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        results.push_back(exited ? result : std::string());
    }
    return results;
}

bool isUpperCaseUUIDText(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = text[i];
        if (hyphen ? c != '-' : !(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

} // namespace state_test
