/*
 * Collects reports through a sink that captures this, which is why the recorder cannot be copied.
 * Destruction installs an empty sink, so two recorders must not overlap. The mutex guards the
 * list; withCode filters a copy taken under it.
 */
#include "ReportRecorder.h"

namespace qensub_test {

ReportRecorder::ReportRecorder() {
    QenErrReportingSetSink([this](const QenErrReport& report) {
        std::lock_guard<std::mutex> lock(_mutex);
        _reports.push_back(report);
    });
}

ReportRecorder::~ReportRecorder() {
    QenErrReportingSetSink(QenErrReportSink());
}

std::vector<QenErrReport> ReportRecorder::reports() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _reports;
}

std::vector<QenErrReport> ReportRecorder::withCode(const std::string& code) const {
    std::vector<QenErrReport> found;
    for (const QenErrReport& report : reports())
        if (report.codeText == code) found.push_back(report);
    return found;
}

void ReportRecorder::clear() {
    std::lock_guard<std::mutex> lock(_mutex);
    _reports.clear();
}

} // namespace qensub_test
