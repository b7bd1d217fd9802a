// Helpers shared by the test programs.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <string>

namespace qensub_test {

// A fresh folder under the system's temporary folder, removed with its contents at scope end.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return _path; }
    std::string file(const std::string& name) const { return _path + "/" + name; }

private:
    std::string _path;
};

// The source tree's root (tests run with QENSUB_SOURCE_DIR set by CTest).
std::string sourceDir();

// Runs a command through the shell; returns its exit status and puts its standard output in *output.
int runCommand(const std::string& command, std::string* output = nullptr);

} // namespace qensub_test
