// qensub demo <output.bplist>: the round trip of a submission through its serialized form.
//
// Builds a DemoReport, prints its serialized form as an XML property list, writes the binary form to
// the file, registers the report's factory, reads the file back, rebuilds the report through
// Submission::deserialize and prints what came back. Exit 0 when the rebuilt report equals the
// original, 1 otherwise.
#include "Commands.h"
#include "DemoReport.h"
#include "ValuePrinter.h"

#include <QenBase/ZCFObject.h>
#include <QenSubmission/QenSubmission.h>

#include <boost/intrusive_ptr.hpp>

#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <vector>

namespace qensub {

namespace {

bool printXML(CFTypeRef serialized) {
    CFErrorRef rawError = nullptr;
    ZCFObject<CFDataRef> xml(CFPropertyListCreateData(kCFAllocatorDefault, serialized,
                                                      kCFPropertyListXMLFormat_v1_0, 0, &rawError));
    ZCFObject<CFErrorRef> error(rawError);
    if (xml.get() == nullptr) return false;
    std::fwrite(CFDataGetBytePtr(xml), 1, static_cast<size_t>(CFDataGetLength(xml)), stdout);
    return true;
}

bool writeFile(const char* path, CFDataRef data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), CFDataGetLength(data));
    return static_cast<bool>(out.flush());
}

ZCFObject<CFDataRef> readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return ZCFObject<CFDataRef>();
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ZCFObject<CFDataRef>(CFDataCreate(kCFAllocatorDefault,
                                             reinterpret_cast<const UInt8*>(bytes.data()),
                                             static_cast<CFIndex>(bytes.size())));
}

// The rebuilt report's properties or submission data as a dictionary, through the copy-all accessor.
ZCFObject<CFDictionaryRef> copyEntries(const QenSubSDK::Submission& submission, bool properties) {
    const void** keys = nullptr;
    const void** values = nullptr;
    CFIndex count = properties ? submission.copyAllProperties(keys, values)
                               : submission.copyAllSubmissionData(keys, values);
    ZCFObject<CFDictionaryRef> entries(CFDictionaryCreate(kCFAllocatorDefault, keys, values, count,
                                                          &kCFTypeDictionaryKeyCallBacks,
                                                          &kCFTypeDictionaryValueCallBacks));
    for (CFIndex i = 0; i < count; ++i) {
        CFRelease(keys[i]);
        CFRelease(values[i]);
    }
    delete[] keys;
    delete[] values;
    return entries;
}

int fail(const char* message) {
    std::fprintf(stderr, "qensub demo: %s\n", message);
    return 1;
}

int demo(const char* path) {
    boost::intrusive_ptr<DemoReport> report(new DemoReport(), false);

    ZCFObject<CFDictionaryRef> serialized(static_cast<CFDictionaryRef>(report->copySerializedData(false)));
    if (serialized.get() == nullptr) return fail("the report has no serialized form");
    std::printf("== serialized form (XML property list)\n");
    if (!printXML(serialized)) return fail("cannot write the serialized form as XML");

    ZCFObject<CFDataRef> binary(static_cast<CFDataRef>(report->copySerializedData(true)));
    if (binary.get() == nullptr || !writeFile(path, binary)) return fail("cannot write the binary form");
    std::printf("== wrote %ld bytes (binary property list) to %s\n",
                static_cast<long>(CFDataGetLength(binary)), path);

    QenSubSDK::ServicesManager::get().createServiceBinding(DemoReport::kService, DemoReport::kProduct,
                                                           DemoReport::kComponent,
                                                           QenSubSDK::ServiceBinding(&DemoReport::create));
    ZCFObject<CFDataRef> stored = readFile(path);
    if (stored.get() == nullptr) return fail("cannot read the file back");
    CFErrorRef rawError = nullptr;
    boost::intrusive_ptr<QenSubSDK::Submission> rebuilt(QenSubSDK::Submission::deserialize(stored, &rawError),
                                                        false);
    ZCFObject<CFErrorRef> error(rawError);
    if (!rebuilt) {
        std::fprintf(stderr, "qensub demo: deserialize failed (%s, code %ld)\n",
                     error ? utf8(CFErrorGetDomain(error)).c_str() : "no error",
                     error ? CFErrorGetCode(error) : 0L);
        return 1;
    }

    ZCFObject<CFStringRef> binding(QenSubSDK::Submission::copyBindingFromComponents(
        static_cast<CFStringRef>(rebuilt->getProperty(QenSubSDK::kQenSubSDKSubmissionControlIDKey)),
        static_cast<CFStringRef>(rebuilt->getProperty(QenSubSDK::kQenSubSDKSubmissionControlProductKey)),
        static_cast<CFStringRef>(rebuilt->getProperty(QenSubSDK::kQenSubSDKSubmissionControlComponentKey))));
    std::printf("== rebuilt from %s through the factory of binding %s\n", path, utf8(binding).c_str());
    ZCFObject<CFDictionaryRef> properties = copyEntries(*rebuilt, true);
    ZCFObject<CFDictionaryRef> data = copyEntries(*rebuilt, false);
    std::printf("properties:\n");
    printDictionary(stdout, properties);
    std::printf("submission data:\n");
    printDictionary(stdout, data);

    ZCFObject<CFDictionaryRef> originalProperties = copyEntries(*report, true);
    ZCFObject<CFDictionaryRef> originalData = copyEntries(*report, false);
    if (!(*rebuilt == report.get()) || !CFEqual(properties, originalProperties) ||
        !CFEqual(data, originalData)) {
        return fail("the rebuilt report differs from the original");
    }
    std::printf(
        "== round trip ok: same uuid, %ld properties and %ld submission data values as the original\n",
        static_cast<long>(CFDictionaryGetCount(properties)), static_cast<long>(CFDictionaryGetCount(data)));
    return 0;
}

} // namespace

int runDemo(int argc, char** argv) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: qensub demo <output.bplist>\n");
        return 2;
    }
    try {
        return demo(argv[0]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qensub demo: %s\n", e.what());
        return 1;
    }
}

} // namespace qensub
