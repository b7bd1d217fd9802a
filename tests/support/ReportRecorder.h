// Records every failure report submitted through QenBase's sink while it is alive.
#pragma once

#include <QenBase/QenErrReporting.h>

#include <mutex>
#include <string>
#include <vector>

namespace qensub_test {

class ReportRecorder {
public:
    ReportRecorder();
    ~ReportRecorder();
    ReportRecorder(const ReportRecorder&) = delete;
    ReportRecorder& operator=(const ReportRecorder&) = delete;

    std::vector<QenErrReport> reports() const;
    // The reports with that component code ("DIS ", "DISB", ...).
    std::vector<QenErrReport> withCode(const std::string& code) const;
    void clear();

private:
    mutable std::mutex _mutex;
    std::vector<QenErrReport> _reports;
};

} // namespace qensub_test
