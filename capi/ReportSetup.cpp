// Shaping a report through the C interface: a control file's entry, and the server it goes to.
#include "capi/CallGuard.h"
#include "capi/ReportHandle.h"

#include <QenSubmission/ConfigManager.h>
#include <QenSubmission/StatPing.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace QenSubSDK;
using namespace QenSubSDK::CInterface;

namespace {

std::string propertyText(const qensub_report& report, CFStringRef key) {
    const void* value = report.submission->getProperty(key);
    return value != nullptr && CFGetTypeID(value) == CFStringGetTypeID()
               ? utf8(static_cast<CFStringRef>(value))
               : std::string();
}

void applyControlFile(qensub_report& report, const char* path) {
    require(path, "path");
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr)
        throw CallFailure(QENSUB_ERROR_CONTROL_FILE,
                          std::string("cannot read the control file ") + path + ": " + std::strerror(errno));
    std::fclose(file);
    std::string service, product, component;
    if (report.kind == QENSUB_KIND_STATPING) {
        service = StatPing::kServiceBinding;
        product = StatPing::kProductNameBinding;
        component = StatPing::kComponentBinding;
    } else {
        service = propertyText(report, kQenSubSDKSubmissionControlIDKey);
        product = propertyText(report, kQenSubSDKSubmissionControlProductKey);
        component = propertyText(report, kQenSubSDKSubmissionControlComponentKey);
    }
    ConfigManager manager(path);
    if (!manager.applyConfiguration(service.c_str(), product.c_str(), component.c_str(),
                                    report.submission.get()))
        throw CallFailure(QENSUB_ERROR_CONTROL_FILE, std::string("the control file ") + path +
                                                         " has no entry for " + service + " " + product +
                                                         " " + component);
}

// An http or https URL with a host.
ZCFObject<CFURLRef> serverURL(const char* text) {
    ZCFObject<CFStringRef> string = makeString(text, "url");
    ZCFObject<CFURLRef> url(CFURLCreateWithString(kCFAllocatorDefault, string, nullptr));
    ZCFObject<CFStringRef> scheme(url ? CFURLCopyScheme(url) : nullptr);
    ZCFObject<CFStringRef> host(url ? CFURLCopyHostName(url) : nullptr);
    const bool web =
        scheme && (CFStringCompare(scheme, CFSTR("http"), kCFCompareCaseInsensitive) == kCFCompareEqualTo ||
                   CFStringCompare(scheme, CFSTR("https"), kCFCompareCaseInsensitive) == kCFCompareEqualTo);
    if (!web || !host || CFStringGetLength(host) == 0)
        throw CallFailure(QENSUB_ERROR_ARGUMENT, std::string("'") + text + "' is not an http or https URL");
    return url;
}

// A ping's server values ("server", "proto", "uri", "port") in place of any server list it had.
void setPingServer(Submission& ping, CFURLRef url) {
    const SInt32 port = CFURLGetPortNumber(url);
    ZCFObject<CFStringRef> host(CFURLCopyHostName(url), true);
    ZCFObject<CFStringRef> scheme(CFURLCopyScheme(url), true);
    ZCFObject<CFStringRef> path(CFURLCopyPath(url));
    ping.setProperty(kQenSubSDKSubmissionServerListKey, nullptr);
    ping.setProperty(kQenSubSDKSubmissionServerNameKey, host.get());
    ping.setProperty(kQenSubSDKSubmissionServerProtocolKey, scheme.get());
    ping.setProperty(kQenSubSDKSubmissionServerURIKey,
                     path && CFStringGetLength(path) > 0 ? path.get() : nullptr);
    ZCFObject<CFNumberRef> number;
    if (port >= 0) {
        // Kept as a control file keeps it: a signed 16-bit number, 32768 to 65535 stored negative.
        const SInt16 shortPort = static_cast<SInt16>(static_cast<UInt16>(port));
        number.reset(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt16Type, &shortPort));
        if (!number) throw std::bad_alloc();
    }
    ping.setProperty(kQenSubSDKSubmissionServerPortKey, number.get());
}

} // namespace

extern "C" {

qensub_status qensub_report_apply_control_file(qensub_report* report, const char* path, qensub_error* error) {
    return guard(error, [&] { applyControlFile(reportOf(report), path); });
}

qensub_status qensub_report_set_server(qensub_report* report, const char* url, qensub_error* error) {
    return guard(error, [&] {
        qensub_report& held = reportOf(report);
        ZCFObject<CFURLRef> server = serverURL(url);
        if (held.kind == QENSUB_KIND_STATPING)
            setPingServer(*held.submission, server);
        else
            held.submission->setProperty(kQenSubSDKSubmissionURLKey, server.get());
    });
}

} // extern "C"
