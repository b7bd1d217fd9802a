// The form check of a received submission against the library's own rebuild: the forms the intake
// reads without rebuilding are exactly those that rebuild.
#include "CFText.h"
#include "DeliveryPolicy.h"
#include "KindFactories.h"

#include "../submission/SubmissionTestKinds.h"

#include <QenSubmission/DIS.h>
#include <QenSubmission/ServicesManager.h>
#include <QenSubmission/StatPing.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace submission_test;
using qensub_engine::DeliveryPolicy;
using qensub_engine::rebuildSubmission;
using qensub_engine::SubmissionForm;

const std::string kUUID = "5C1E0B6E-2A53-4A8E-9E6B-7D3E5B1B6C2A";

ZCFObject<CFMutableDictionaryRef> mutableDictionary() {
    return ZCFObject<CFMutableDictionaryRef>(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
}

// A serialized submission's top level; binding, properties and data may be replaced by any value,
// or left out (NULL).
struct Form {
    CFTypeRef binding;
    CFTypeRef properties;
    CFTypeRef data;
};

std::vector<std::uint8_t> serializedValue(CFPropertyListRef value, CFPropertyListFormat format) {
    ZCFObject<CFDataRef> bytes(CFPropertyListCreateData(kCFAllocatorDefault, value, format, 0, nullptr),
                               true);
    const UInt8* start = CFDataGetBytePtr(bytes);
    return std::vector<std::uint8_t>(start, start + CFDataGetLength(bytes));
}

std::vector<std::uint8_t> serialized(const Form& form, CFPropertyListFormat format) {
    ZCFObject<CFMutableDictionaryRef> top = mutableDictionary();
    if (form.binding) CFDictionarySetValue(top, CFSTR("Binding"), form.binding);
    if (form.properties) CFDictionarySetValue(top, CFSTR("Properties"), form.properties);
    if (form.data) CFDictionarySetValue(top, CFSTR("SubmissionData"), form.data);
    return serializedValue(top.get(), format);
}

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The "Binding" entry of a serialized form, or "".
std::string bindingIn(const std::vector<std::uint8_t>& bytes) {
    ZCFObject<CFDataRef> data(
        CFDataCreate(kCFAllocatorDefault, bytes.data(), static_cast<CFIndex>(bytes.size())), true);
    ZCFObject<CFPropertyListRef> list(
        CFPropertyListCreateWithData(kCFAllocatorDefault, data, kCFPropertyListImmutable, nullptr, nullptr));
    if (!list || CFGetTypeID(list) != CFDictionaryGetTypeID()) return std::string();
    return qensub_engine::utf8(
        CFDictionaryGetValue(static_cast<CFDictionaryRef>(list.get()), CFSTR("Binding")));
}

// What the library's deserialize makes of the bytes once a factory is registered for every binding
// that names a DIS service, independent of the engine's check.
bool libraryRebuilds(const std::vector<std::uint8_t>& bytes) {
    ZCFObject<CFDataRef> data(
        CFDataCreate(kCFAllocatorDefault, bytes.data(), static_cast<CFIndex>(bytes.size())), true);
    const std::string binding = bindingIn(bytes);
    const std::string::size_type first = binding.find('/');
    const std::string::size_type second = first == std::string::npos ? first : binding.find('/', first + 1);
    const std::string service = binding.substr(0, first);
    if (second != std::string::npos &&
        (service == qensub_engine::utf8(QenSubSDK::DIS::kDISPingServiceName) ||
         service == qensub_engine::utf8(QenSubSDK::DIS::kDISSubmissionServiceName)))
        QenSubSDK::ServicesManager::get().createServiceBinding(
            service.c_str(), binding.substr(first + 1, second - first - 1).c_str(),
            binding.substr(second + 1).c_str(),
            QenSubSDK::ServiceBinding([](const void* form) -> QenSubSDK::Submission* {
                return new QenSubSDK::DIS::Detection(form);
            }));
    CFErrorRef error = nullptr;
    SubmissionPtr rebuilt;
    try {
        rebuilt = adopt(QenSubSDK::Submission::deserialize(data.get(), &error));
    } catch (...) {
    }
    if (error) CFRelease(error);
    return rebuilt != nullptr;
}

TEST(SubmissionForm, AcceptsExactlyTheFormsThatRebuild) {
    qensub_engine::registerFixedKinds();
    const std::string detections = qensub_engine::utf8(QenSubSDK::DIS::kDISPingServiceName);
    const std::string samples = qensub_engine::utf8(QenSubSDK::DIS::kDISSubmissionServiceName);
    const std::string statPing = std::string(QenSubSDK::StatPing::kServiceBinding) + "/" +
                                 QenSubSDK::StatPing::kProductNameBinding + "/" +
                                 QenSubSDK::StatPing::kComponentBinding;

    ZCFObject<CFMutableDictionaryRef> properties = mutableDictionary();
    CFDictionarySetValue(properties, QenSubSDK::kQenSubSDKSubmissionUniqueIDKey, cfString(kUUID).get());
    CFDictionarySetValue(properties, QenSubSDK::kQenSubSDKSubmissionMaxSizeKey, cfNumber(5000).get());
    CFDictionarySetValue(properties, QenSubSDK::kQenSubSDKSubmissionDelayKey, cfNumber(30).get());
    CFDictionarySetValue(properties, QenSubSDK::kQenSubSDKSubmissionProbabilityKey, cfNumber(40).get());
    CFDictionarySetValue(properties, QenSubSDK::kQenSubSDKSubmissionURLKey, CFSTR("http://127.0.0.1:9/d"));
    ZCFObject<CFMutableDictionaryRef> data = mutableDictionary();
    CFDictionarySetValue(data, CFSTR("X-Scan-Technology"), CFSTR("AutoProtect"));
    ZCFObject<CFArrayRef> list(CFArrayCreate(kCFAllocatorDefault, nullptr, 0, &kCFTypeArrayCallBacks), true);
    ZCFObject<CFStringRef> nonASCII(
        CFStringCreateWithCString(kCFAllocatorDefault, (detections + "/Endpo\xC3\xAFnt/Detection").c_str(),
                                  kCFStringEncodingUTF8),
        true);
    const UniChar withNUL[] = {'D', '/', 'P', '/', 'C', 0, 'x'};
    ZCFObject<CFStringRef> nulInside(CFStringCreateWithCharacters(kCFAllocatorDefault, withNUL, 7), true);
    ZCFObject<CFStringRef> nulBinding(CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, CFSTR("%s%@"),
                                                               detections.c_str(), nulInside.get()),
                                      true);

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool accepted;
    };
    const Case cases[] = {
        {"a detection",
         serialized({cfString(detections + "/Endpoint/Detection"), properties, data},
                    kCFPropertyListBinaryFormat_v1_0),
         true},
        {"a detection as XML",
         serialized({cfString(detections + "/Endpoint/Detection"), properties, data},
                    kCFPropertyListXMLFormat_v1_0),
         true},
        {"a sample",
         serialized({cfString(samples + "/Endpoint/Files"), properties, data},
                    kCFPropertyListBinaryFormat_v1_0),
         true},
        {"a statistics ping",
         serialized({cfString(statPing), properties, data}, kCFPropertyListBinaryFormat_v1_0), true},
        {"empty product and component",
         serialized({cfString(detections + "//"), properties, data}, kCFPropertyListBinaryFormat_v1_0), true},
        {"the ping service with another product",
         serialized({cfString(std::string(QenSubSDK::StatPing::kServiceBinding) + "/Other/QenSubSDK"),
                     properties, data},
                    kCFPropertyListBinaryFormat_v1_0),
         false},
        {"an unknown service",
         serialized({cfString("Other/Endpoint/Detection"), properties, data},
                    kCFPropertyListBinaryFormat_v1_0),
         false},
        {"two parts",
         serialized({cfString(detections + "/Endpoint"), properties, data}, kCFPropertyListBinaryFormat_v1_0),
         false},
        {"four parts",
         serialized({cfString(detections + "/Endpoint/Detection/More"), properties, data},
                    kCFPropertyListBinaryFormat_v1_0),
         false},
        {"a part not ASCII", serialized({nonASCII, properties, data}, kCFPropertyListBinaryFormat_v1_0),
         false},
        {"a NUL in a part", serialized({nulBinding, properties, data}, kCFPropertyListBinaryFormat_v1_0),
         false},
        {"a binding that is a number",
         serialized({cfNumber(3), properties, data}, kCFPropertyListBinaryFormat_v1_0), false},
        {"no binding", serialized({nullptr, properties, data}, kCFPropertyListBinaryFormat_v1_0), false},
        {"properties that are an array",
         serialized({cfString(detections + "/Endpoint/Detection"), list, data},
                    kCFPropertyListBinaryFormat_v1_0),
         false},
        {"no submission data",
         serialized({cfString(detections + "/Endpoint/Detection"), properties, nullptr},
                    kCFPropertyListBinaryFormat_v1_0),
         false},
        {"a top level that is no dictionary", serializedValue(list.get(), kCFPropertyListBinaryFormat_v1_0),
         false},
        {"a truncated form",
         [&] {
             std::vector<std::uint8_t> bytes =
                 serialized({cfString(detections + "/Endpoint/Detection"), properties, data},
                            kCFPropertyListBinaryFormat_v1_0);
             bytes.resize(bytes.size() / 2);
             return bytes;
         }(),
         false},
        {"no property list", bytesOf("not a property list"), false},
        {"nothing", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(libraryRebuilds(c.bytes), c.accepted);
        const std::optional<SubmissionForm> form = SubmissionForm::read(c.bytes.data(), c.bytes.size());
        const SubmissionPtr rebuilt = rebuildSubmission(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(form.has_value(), c.accepted);
        EXPECT_EQ(rebuilt != nullptr, c.accepted);
        if (!form || !rebuilt) continue;
        // Of the kind its binding names.
        const std::string binding = bindingIn(c.bytes);
        const bool ping = dynamic_cast<QenSubSDK::StatPing::Submission*>(rebuilt.get()) != nullptr;
        const bool sample = dynamic_cast<QenSubSDK::DIS::Sample*>(rebuilt.get()) != nullptr;
        const bool detection = dynamic_cast<QenSubSDK::DIS::Detection*>(rebuilt.get()) != nullptr;
        EXPECT_EQ(ping, binding == statPing) << binding;
        EXPECT_EQ(sample, binding.rfind(samples + "/", 0) == 0) << binding;
        EXPECT_EQ(detection, binding.rfind(detections + "/", 0) == 0) << binding;
        // What the intake reads is what the rebuilt submission holds.
        EXPECT_EQ(qensub_engine::utf8(form->property(QenSubSDK::kQenSubSDKSubmissionUniqueIDKey)), kUUID);
        EXPECT_EQ(qensub_engine::utf8(rebuilt->getProperty(QenSubSDK::kQenSubSDKSubmissionUniqueIDKey)),
                  kUUID);
        const DeliveryPolicy read = DeliveryPolicy::of(form->properties());
        const DeliveryPolicy ofRebuilt = DeliveryPolicy::of(*rebuilt);
        EXPECT_EQ(read.maxSize, ofRebuilt.maxSize);
        EXPECT_EQ(read.delay, ofRebuilt.delay);
        EXPECT_EQ(read.probability, ofRebuilt.probability);
        EXPECT_EQ(read.maxSize.value_or(0), 5000);
        EXPECT_EQ(read.delay, 30);
        EXPECT_EQ(read.probability, 40);
    }
}

} // namespace
