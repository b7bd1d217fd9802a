// The statistics ping's factory, registered with the process-wide services manager, and the check
// of a serialized submission's form that decides which kind's constructor rebuilds it.
#include "KindFactories.h"

#include "CFText.h"

#include <QenSubmission/DIS.h>
#include <QenSubmission/ServicesManager.h>
#include <QenSubmission/StatPing.h>

#include <exception>
#include <string>

namespace qensub_engine {
namespace {

QenSubSDK::Submission* makeStatPing(const void* serialized) {
    return new QenSubSDK::StatPing::Submission(serialized);
}

bool isDictionary(const void* value) {
    return value && CFGetTypeID(value) == CFDictionaryGetTypeID();
}

enum class Kind { Detection, Sample, StatPing };

struct Binding {
    std::string service, product, component;
    Kind kind;
};

// The parts of a binding "service/product/component" and the kind it names; empty when it is no
// string, does not split into exactly three parts, holds a character other than ASCII or a NUL, or
// names no built-in kind.
std::optional<Binding> bindingOf(const void* value) {
    if (!value || CFGetTypeID(value) != CFStringGetTypeID()) return std::nullopt;
    const std::string text = utf8(value);
    for (const char c : text)
        if (c == '\0' || static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    const std::string::size_type first = text.find('/');
    if (first == std::string::npos) return std::nullopt;
    const std::string::size_type second = text.find('/', first + 1);
    if (second == std::string::npos || text.find('/', second + 1) != std::string::npos) return std::nullopt;
    Binding binding{text.substr(0, first), text.substr(first + 1, second - first - 1),
                    text.substr(second + 1), Kind::StatPing};
    static const std::string detections = utf8(QenSubSDK::DIS::kDISPingServiceName);
    static const std::string samples = utf8(QenSubSDK::DIS::kDISSubmissionServiceName);
    if (binding.service == detections) {
        binding.kind = Kind::Detection;
    } else if (binding.service == samples) {
        binding.kind = Kind::Sample;
    } else if (binding.service != QenSubSDK::StatPing::kServiceBinding ||
               binding.product != QenSubSDK::StatPing::kProductNameBinding ||
               binding.component != QenSubSDK::StatPing::kComponentBinding) {
        return std::nullopt;
    }
    return binding;
}

// The parsed top level of a submission of a built-in kind, and its binding.
struct Checked {
    ZCFObject<CFPropertyListRef> list;
    Binding binding;
};

std::optional<Checked> check(const std::uint8_t* bytes, std::size_t size) {
    ZCFObject<CFDataRef> data(CFDataCreateWithBytesNoCopy(kCFAllocatorDefault, bytes,
                                                          static_cast<CFIndex>(size), kCFAllocatorNull));
    ZCFObject<CFPropertyListRef> list(data ? CFPropertyListCreateWithData(kCFAllocatorDefault, data,
                                                                          kCFPropertyListImmutable, nullptr,
                                                                          nullptr)
                                           : nullptr);
    if (!isDictionary(list.get())) return std::nullopt;
    CFDictionaryRef dictionary = static_cast<CFDictionaryRef>(list.get());
    std::optional<Binding> binding = bindingOf(CFDictionaryGetValue(dictionary, CFSTR("Binding")));
    if (!binding || !isDictionary(CFDictionaryGetValue(dictionary, CFSTR("Properties"))) ||
        !isDictionary(CFDictionaryGetValue(dictionary, CFSTR("SubmissionData"))))
        return std::nullopt;
    return Checked{std::move(list), std::move(*binding)};
}

} // namespace

void registerFixedKinds() {
    QenSubSDK::ServicesManager::get().createServiceBinding(
        QenSubSDK::StatPing::kServiceBinding, QenSubSDK::StatPing::kProductNameBinding,
        QenSubSDK::StatPing::kComponentBinding, QenSubSDK::ServiceBinding(makeStatPing));
}

std::optional<SubmissionForm> SubmissionForm::read(const std::uint8_t* bytes, std::size_t size) {
    std::optional<Checked> checked = check(bytes, size);
    if (!checked) return std::nullopt;
    const void* properties =
        CFDictionaryGetValue(static_cast<CFDictionaryRef>(checked->list.get()), CFSTR("Properties"));
    return SubmissionForm(std::move(checked->list), static_cast<CFDictionaryRef>(properties));
}

boost::intrusive_ptr<QenSubSDK::Submission> rebuildSubmission(const std::uint8_t* bytes, std::size_t size) {
    const std::optional<Checked> checked = check(bytes, size);
    if (!checked) return nullptr;
    // The check has read the binding: the kind's own constructor builds it, as the factory that the
    // library's deserialize would look up for that binding does, without the look-up and without a
    // registration for every product and component that comes.
    const void* form = checked->list.get();
    try {
        switch (checked->binding.kind) {
        case Kind::Detection:
            return boost::intrusive_ptr<QenSubSDK::Submission>(new QenSubSDK::DIS::Detection(form), false);
        case Kind::Sample:
            return boost::intrusive_ptr<QenSubSDK::Submission>(new QenSubSDK::DIS::Sample(form), false);
        case Kind::StatPing:
            return boost::intrusive_ptr<QenSubSDK::Submission>(makeStatPing(form), false);
        }
    } catch (const std::exception&) {
    }
    return nullptr;
}

} // namespace qensub_engine
