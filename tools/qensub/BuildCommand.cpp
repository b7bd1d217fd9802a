// qensub build detection|sample|statping: builds a submission and writes its binary serialized form.
#include "CFText.h"
#include "Commands.h"
#include "ControlFileCheck.h"
#include "FileInput.h"
#include "ValueArgument.h"
#include "ValuePrinter.h"

#include <QenSubmission/ConfigManager.h>
#include <QenSubmission/DIS.h>
#include <QenSubmission/StatPing.h>
#include <QenSubmission/Transmission.h>

#include <QenBase/QenSiloedPath.h>
#include <QenBase/ZSharedObject.h>
#include <QenSharedSettings2/Store.h>

#include <boost/intrusive_ptr.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace qensub {
namespace {

constexpr const char kUsage[] =
    "usage: qensub build detection|sample --product P --component C [--control-file FILE]\n"
    "                    [--set NAME=VALUE]... [--server URL] [-o FILE]\n"
    "       qensub build statping [--standard] [--set KEY=VALUE]... [--control-file FILE]\n"
    "                    [--server URL]... [-o FILE]\n"
    "  NAME=VALUE stores a string; NAME:int=, NAME:real=, NAME:bool=, NAME:date= (ISO 8601) and\n"
    "  NAME:data=@FILE store other types. For detections and samples NAME is a header name such as\n"
    "  X-Scan-Technology or a DataKey number. Without -o the binary form goes to standard output\n"
    "  when that is not a terminal.\n";

struct BuildOptions {
    std::string kind;
    std::string product;
    std::string component;
    std::string controlFile;
    std::string output;
    std::vector<ValueArgument> values;
    std::vector<std::string> servers;
    bool standard = false;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

ZCFObject<CFStringRef> cfString(const std::string& text) {
    ZCFObject<CFStringRef> string = qensub_engine::cfString(text);
    if (!string) throw UsageError("'" + text + "' is not UTF-8 text");
    return string;
}

// Every named DataKey's header name, in key order.
std::vector<std::pair<unsigned, std::string>> disKeyNames() {
    std::vector<std::pair<unsigned, std::string>> names;
    for (unsigned key = 0; key <= 55; ++key) {
        ZCFObject<CFStringRef> name(QenSubSDK::DIS::Base::copyKeyNameForID(key));
        if (name) names.emplace_back(key, utf8(name));
    }
    return names;
}

// The DataKey of a header name (compared without case) or of a key number; throws UsageError with
// the list of valid names otherwise.
unsigned disKey(const std::string& name) {
    const auto names = disKeyNames();
    for (const auto& entry : names) {
        if (strcasecmp(entry.second.c_str(), name.c_str()) == 0 || std::to_string(entry.first) == name)
            return entry.first;
    }
    std::string message = "'" + name + "' names no DataKey; valid names:";
    for (const auto& entry : names)
        message += "\n  " + std::to_string(entry.first) + " " + entry.second;
    throw UsageError(message);
}

const char* service(const std::string& kind) {
    static const std::string ping = utf8(QenSubSDK::DIS::kDISPingServiceName);
    static const std::string sample = utf8(QenSubSDK::DIS::kDISSubmissionServiceName);
    return kind == "detection" ? ping.c_str() : sample.c_str();
}

// Applies the control file's entry; throws naming the file when it cannot be read, has no such entry
// or writes servers that no delivery can use.
void configure(QenSubSDK::Submission& submission, const std::string& file, const char* serviceName,
               const std::string& product, const std::string& component) {
    if (access(file.c_str(), R_OK) != 0)
        throw std::runtime_error("cannot read the control file " + file + ": " + std::strerror(errno));
    QenSubSDK::ConfigManager manager(file.c_str());
    if (!manager.applyConfiguration(serviceName, product.c_str(), component.c_str(), &submission))
        throw std::runtime_error("the control file " + file + " has no entry for " + serviceName + " " +
                                 product + " " + component);
    const std::string fault = findServerFault(file, serviceName, product, component);
    if (!fault.empty()) throw std::runtime_error(fault);
}

void identify(QenSubSDK::Submission& submission, const BuildOptions& options, const char* serviceName,
              const std::string& product, const std::string& component) {
    if (!options.controlFile.empty())
        return configure(submission, options.controlFile, serviceName, product, component);
    submission.setProperty(QenSubSDK::kQenSubSDKSubmissionControlIDKey, cfString(serviceName));
    submission.setProperty(QenSubSDK::kQenSubSDKSubmissionControlProductKey, cfString(product));
    submission.setProperty(QenSubSDK::kQenSubSDKSubmissionControlComponentKey, cfString(component));
}

// Whether the engine will find a way to send the submission.
bool hasDeliveryServices(QenSubSDK::Submission& submission) {
    QenSubSDK::Transmission* transmission = nullptr;
    QenSubSDK::Formatter* formatter = nullptr;
    CFDictionaryRef options = nullptr;
    const bool found = submission.copyServicesForUploadingSubmission(&transmission, &formatter, &options);
    ZStSharedObject<QenSubSDK::Transmission> heldTransmission(transmission, false);
    ZStSharedObject<QenSubSDK::Formatter> heldFormatter(formatter, false);
    ZCFObject<CFDictionaryRef> heldOptions(options);
    return found && formatter != nullptr;
}

// A ping without a server goes to the built-in host, which reaches nobody.
bool hasPingServer(const QenSubSDK::Submission& submission) {
    if (submission.getProperty(QenSubSDK::kQenSubSDKSubmissionServerNameKey) != nullptr) return true;
    CFTypeRef list = submission.getProperty(QenSubSDK::kQenSubSDKSubmissionServerListKey);
    return list != nullptr && CFGetTypeID(list) == CFArrayGetTypeID() &&
           CFArrayGetCount(static_cast<CFArrayRef>(list)) > 0;
}

std::string defaultPingControlFile() {
    std::unique_ptr<char, decltype(&std::free)> path(
        QenCreateSiloedPath(nullptr, QenSubSDK::StatPing::kDefaultConfigurationSiloPath, nullptr),
        &std::free);
    return path ? path.get() : QenSubSDK::StatPing::kDefaultConfigurationSiloPath;
}

// A DIS report made without the machine's identity would carry the zero GUID: refused, naming why the
// settings store could not be opened.
void requireMachineIdentity() {
    if (!CFEqual(QenSubSDK::DIS::Base::getPlatformGUID(), CFSTR("{0000-0000-0000-0000}"))) return;
    const std::string folder = QenSS::GetStoreFolder();
    std::string reason = "it cannot be opened";
    if (access(folder.c_str(), R_OK | W_OK | X_OK) != 0)
        reason = std::string(std::strerror(errno)) +
                 "; products that are not root run as members of the group " + QENSUB_SHARED_GROUP;
    throw std::runtime_error("no machine identity: the settings store " + folder + " cannot be used (" +
                             reason + ")");
}

ZCFObject<CFURLRef> serverURL(const std::string& text) {
    ZCFObject<CFURLRef> url(CFURLCreateWithString(kCFAllocatorDefault, cfString(text), nullptr));
    ZCFObject<CFStringRef> scheme(url ? CFURLCopyScheme(url) : nullptr);
    ZCFObject<CFStringRef> host(url ? CFURLCopyHostName(url) : nullptr);
    if (!scheme || !host) throw UsageError("'" + text + "' is not an http or https URL");
    return url;
}

boost::intrusive_ptr<QenSubSDK::Submission> buildDIS(const BuildOptions& options) {
    if (options.product.empty() || options.component.empty())
        throw UsageError("a " + options.kind + " needs --product and --component");
    if (options.servers.size() > 1) throw UsageError("a " + options.kind + " takes one --server");
    boost::intrusive_ptr<QenSubSDK::DIS::Base> submission;
    if (options.kind == "detection")
        submission.reset(new QenSubSDK::DIS::Detection(), false);
    else
        submission.reset(new QenSubSDK::DIS::Sample(), false);
    identify(*submission, options, service(options.kind), options.product, options.component);
    for (const ValueArgument& value : options.values)
        submission->setSubmissionDataValue(static_cast<QenSubSDK::DIS::DataKey>(disKey(value.name)),
                                           value.value.get());
    if (!options.servers.empty())
        submission->setProperty(QenSubSDK::kQenSubSDKSubmissionURLKey, serverURL(options.servers.front()));
    if (!hasDeliveryServices(*submission))
        throw std::runtime_error("the " + options.kind +
                                 " has no server: give --server URL, or a --control-file " +
                                 "whose entry has exactly one server");
    requireMachineIdentity();
    return submission;
}

// A server dictionary of a ping ("server", "uri", "port", "proto") from a URL.
ZCFObject<CFMutableDictionaryRef> pingServer(const std::string& text) {
    ZCFObject<CFURLRef> url = serverURL(text);
    ZCFObject<CFMutableDictionaryRef> server(CFDictionaryCreateMutable(kCFAllocatorDefault, 0,
                                                                       &kCFTypeDictionaryKeyCallBacks,
                                                                       &kCFTypeDictionaryValueCallBacks),
                                             true);
    ZCFObject<CFStringRef> host(CFURLCopyHostName(url));
    ZCFObject<CFStringRef> scheme(CFURLCopyScheme(url));
    ZCFObject<CFStringRef> path(CFURLCopyPath(url));
    CFDictionarySetValue(server, QenSubSDK::kQenSubSDKSubmissionServerNameKey, host.get());
    CFDictionarySetValue(server, QenSubSDK::kQenSubSDKSubmissionServerProtocolKey, scheme.get());
    if (path && CFStringGetLength(path) > 0)
        CFDictionarySetValue(server, QenSubSDK::kQenSubSDKSubmissionServerURIKey, path.get());
    const SInt32 port = CFURLGetPortNumber(url);
    if (port >= 0) {
        // Kept as a control file keeps it: a signed 16-bit number, 32768 to 65535 stored negative.
        const SInt16 shortPort = static_cast<SInt16>(static_cast<UInt16>(port));
        ZCFObject<CFNumberRef> number(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt16Type, &shortPort),
                                      true);
        CFDictionarySetValue(server, QenSubSDK::kQenSubSDKSubmissionServerPortKey, number.get());
    }
    return server;
}

boost::intrusive_ptr<QenSubSDK::Submission> buildStatPing(const BuildOptions& options) {
    if (!options.product.empty() || !options.component.empty())
        throw UsageError("a statping takes no --product or --component");
    const bool hasModule = std::any_of(options.values.begin(), options.values.end(),
                                       [](const ValueArgument& value) { return value.name == "module"; });
    if (!hasModule) throw UsageError("a statping needs --set module=NAME");
    boost::intrusive_ptr<QenSubSDK::StatPing::Submission> submission(new QenSubSDK::StatPing::Submission(),
                                                                     false);
    // Without --control-file the ping applies its default control file, as in a product.
    if (!options.controlFile.empty())
        configure(*submission, options.controlFile, QenSubSDK::StatPing::kServiceBinding,
                  QenSubSDK::StatPing::kProductNameBinding, QenSubSDK::StatPing::kComponentBinding);
    ZCFObject<CFMutableDictionaryRef> values(CFDictionaryCreateMutable(kCFAllocatorDefault, 0,
                                                                       &kCFTypeDictionaryKeyCallBacks,
                                                                       &kCFTypeDictionaryValueCallBacks),
                                             true);
    if (options.standard)
        CFDictionarySetValue(values, QenSubSDK::StatPing::kAllStandardKeysKey, kCFBooleanTrue);
    for (const ValueArgument& value : options.values)
        CFDictionarySetValue(values, cfString(value.name), value.value.get());
    submission->setSubmissionDataValues(values, static_cast<const void*>(nullptr)); // no positional values
    if (!options.servers.empty()) {
        // The servers given replace those of any control file.
        for (CFStringRef key :
             {QenSubSDK::kQenSubSDKSubmissionServerNameKey, QenSubSDK::kQenSubSDKSubmissionServerURIKey,
              QenSubSDK::kQenSubSDKSubmissionServerPortKey, QenSubSDK::kQenSubSDKSubmissionServerProtocolKey,
              QenSubSDK::kQenSubSDKSubmissionServerListKey})
            submission->setProperty(key, nullptr);
    }
    if (options.servers.size() == 1) {
        submission->setProperties(pingServer(options.servers.front()));
    } else if (options.servers.size() > 1) {
        ZCFObject<CFMutableArrayRef> list(
            CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks), true);
        for (const std::string& text : options.servers)
            CFArrayAppendValue(list, pingServer(text).get());
        submission->setProperty(QenSubSDK::kQenSubSDKSubmissionServerListKey, list.get());
    }
    if (!hasPingServer(*submission))
        throw std::runtime_error(
            "the statping has no server: give --server URL or --control-file FILE, or put "
            "the default control file at " +
            defaultPingControlFile());
    return submission;
}

BuildOptions parseOptions(int argc, char** argv) {
    BuildOptions options;
    if (argc < 1) throw UsageError("build what? (detection, sample or statping)");
    options.kind = argv[0];
    if (options.kind != "detection" && options.kind != "sample" && options.kind != "statping")
        throw UsageError("unknown kind '" + options.kind + "' (detection, sample or statping)");
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--product")
            options.product = next();
        else if (arg == "--component")
            options.component = next();
        else if (arg == "--control-file")
            options.controlFile = next();
        else if (arg == "-o")
            options.output = next();
        else if (arg == "--server")
            options.servers.push_back(next());
        else if (arg == "--standard" && options.kind == "statping")
            options.standard = true;
        else if (arg == "--set") {
            ValueArgument value;
            std::string error;
            if (!parseValueArgument(next(), value, error)) throw UsageError(error);
            options.values.push_back(std::move(value));
        } else
            throw UsageError("unexpected argument '" + arg + "'");
    }
    return options;
}

} // namespace

int runBuild(int argc, char** argv) {
    if (argc >= 1 && std::strcmp(argv[0], "--help") == 0) return std::fputs(kUsage, stdout), 0;
    try {
        const BuildOptions options = parseOptions(argc, argv);
        if (options.output.empty() && isatty(STDOUT_FILENO))
            throw UsageError("standard output is a terminal: give -o FILE for the binary form");
        boost::intrusive_ptr<QenSubSDK::Submission> submission =
            options.kind == "statping" ? buildStatPing(options) : buildDIS(options);
        ZCFObject<CFDataRef> serialized(static_cast<CFDataRef>(submission->copySerializedData(true)));
        if (!serialized)
            throw std::runtime_error("the submission has no serialized form (no data or no binding)");
        std::string error;
        if (!writeOutput(options.output.empty() ? "/dev/stdout" : options.output, serialized, error))
            throw std::runtime_error(error);
        return 0;
    } catch (const UsageError& error) {
        std::fprintf(stderr, "qensub build: %s\n", error.what());
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qensub build: %s\n", error.what());
        return 1;
    }
}

} // namespace qensub
