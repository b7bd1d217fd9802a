// Factories of the built-in kinds, registered with the process-wide services manager.
#include "KindFactories.h"

#include "CFText.h"

#include <QenSubmission/DIS.h>
#include <QenSubmission/ServicesManager.h>
#include <QenSubmission/StatPing.h>

#include <QenBase/QenBase.h>

#include <exception>
#include <string>

namespace qensub_engine {
namespace {

QenSubSDK::Submission* makeDetection(const void* serialized) {
    return new QenSubSDK::DIS::Detection(serialized);
}

QenSubSDK::Submission* makeSample(const void* serialized) {
    return new QenSubSDK::DIS::Sample(serialized);
}

QenSubSDK::Submission* makeStatPing(const void* serialized) {
    return new QenSubSDK::StatPing::Submission(serialized);
}

// Registers the DIS factory for the binding ("service/product/component") when it names a DIS
// service; other bindings are left alone.
void registerKindFor(const void* binding) {
    if (!binding || CFGetTypeID(binding) != CFStringGetTypeID()) return;
    const std::string text = utf8(binding);
    const std::string::size_type first = text.find('/');
    const std::string::size_type second = first == std::string::npos ? first : text.find('/', first + 1);
    if (second == std::string::npos) return;
    const std::string service = text.substr(0, first);
    const std::string product = text.substr(first + 1, second - first - 1);
    const std::string component = text.substr(second + 1);
    if (service == utf8(QenSubSDK::DIS::kDISPingServiceName))
        QenSubSDK::ServicesManager::get().createServiceBinding(
            service.c_str(), product.c_str(), component.c_str(), QenSubSDK::ServiceBinding(makeDetection));
    else if (service == utf8(QenSubSDK::DIS::kDISSubmissionServiceName))
        QenSubSDK::ServicesManager::get().createServiceBinding(
            service.c_str(), product.c_str(), component.c_str(), QenSubSDK::ServiceBinding(makeSample));
}

} // namespace

void registerFixedKinds() {
    QenSubSDK::ServicesManager::get().createServiceBinding(
        QenSubSDK::StatPing::kServiceBinding, QenSubSDK::StatPing::kProductNameBinding,
        QenSubSDK::StatPing::kComponentBinding, QenSubSDK::ServiceBinding(makeStatPing));
}

boost::intrusive_ptr<QenSubSDK::Submission> rebuildSubmission(const std::uint8_t* bytes, std::size_t size) {
    ZCFObject<CFDataRef> data(CFDataCreateWithBytesNoCopy(kCFAllocatorDefault, bytes,
                                                          static_cast<CFIndex>(size), kCFAllocatorNull));
    ZCFObject<CFPropertyListRef> list(data ? CFPropertyListCreateWithData(kCFAllocatorDefault, data,
                                                                          kCFPropertyListImmutable, nullptr,
                                                                          nullptr)
                                           : nullptr);
    if (!list || CFGetTypeID(list) != CFDictionaryGetTypeID()) return nullptr;
    CFDictionaryRef dictionary = static_cast<CFDictionaryRef>(list.get());
    registerKindFor(CFDictionaryGetValue(dictionary, CFSTR("Binding")));
    try {
        return boost::intrusive_ptr<QenSubSDK::Submission>(
            QenSubSDK::Submission::deserialize(dictionary, nullptr), false);
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace qensub_engine
