#include <QenSubmission/ConfigManager.h>

#include <QenSubmission/Submission.h>

#include "submission/ComponentSettings.h"
#include "submission/ControlFileDocument.h"
#include "submission/VersionedName.h"

#include <QenBase/QenBase.h>

#include <cstdio>
#include <cstring>

namespace QenSubSDK {

namespace {

const char* const kComponentExpression =
    "//controlSettings/scd/control/product[@product=$product]/component[@component=$component]";
const char* const kScdExpression = "//controlSettings/scd";

const CFStringRef kScdFileKey = CFSTR("framework.scd_file");

// Writes name, or "name[major.minor]" when a version is given, into a 256-byte buffer (cut to 255).
void formatVersionedName(char (&buffer)[256], const char* name, unsigned short major, unsigned short minor) {
    if (major == 0xFFFF) {
        std::snprintf(buffer, sizeof buffer, "%s", name);
    } else {
        std::snprintf(buffer, sizeof buffer, "%s[%d.%d]", name, major, minor);
    }
}

// The "componentversion" attribute belongs with the component's own name; files that put it on the
// product element are read too.
std::string componentVersionOf(xmlNodePtr component, xmlNodePtr product) {
    std::string version = attributeText(component, "componentversion");
    return version.empty() ? attributeText(product, "componentversion") : version;
}

} // namespace

ConfigManager::ConfigManager(const char* path) : _path(nullptr) {
    if (path != nullptr) _path = CFStringCreateWithFileSystemRepresentation(kCFAllocatorDefault, path);
    if (_path == nullptr) throw QenException::BadAlloc();
}

ConfigManager::~ConfigManager() {
    CFRelease(_path);
}

bool ConfigManager::applyConfiguration(const char* service, const char* product, unsigned short productMajor,
                                       unsigned short productMinor, const char* component,
                                       unsigned short componentMajor, unsigned short componentMinor,
                                       Submission* submission) {
    if (productMajor == 0xFFFF && productMinor != 0xFFFF) return false;
    if (componentMajor == 0xFFFF && componentMinor != 0xFFFF) return false;
    if (product == nullptr || component == nullptr) return false;
    char productText[256];
    char componentText[256];
    formatVersionedName(productText, product, productMajor, productMinor);
    formatVersionedName(componentText, component, componentMajor, componentMinor);
    return applyConfiguration(service, productText, componentText, submission);
}

bool ConfigManager::applyConfiguration(const char* service, const char* product, const char* component,
                                       Submission* submission) {
    if (service == nullptr || product == nullptr || component == nullptr || submission == nullptr)
        return false;

    char path[1024];
    if (!CFStringGetFileSystemRepresentation(_path, path, sizeof path)) return false;

    ControlFileDocument document(path);
    if (!document.valid()) return false;

    VersionedName productName;
    VersionedName componentName;
    if (!VersionedName::parse(product, productName) || !VersionedName::parse(component, componentName)) {
        return false;
    }

    const std::vector<xmlNodePtr> components = document.select(
        kComponentExpression, {{"product", productName.name}, {"component", componentName.name}});
    // The file's identity comes from its first "scd"; it is the same for every candidate, so it is
    // looked up once, when the first candidate gets that far.
    bool scdRead = false;
    std::string scdVersion;
    std::string scdSequence;
    for (xmlNodePtr node : components) {
        if (!isElementNamed(node, "component") || node->parent == nullptr || node->parent->parent == nullptr)
            continue;
        xmlNodePtr productElement = node->parent;
        xmlNodePtr controlElement = productElement->parent;

        if (productName.hasVersion && !productName.matches(attributeText(productElement, "productversion")))
            continue;
        if (componentName.hasVersion && !componentName.matches(componentVersionOf(node, productElement)))
            continue;

        if (!scdRead) {
            const std::vector<xmlNodePtr> scds = document.select(kScdExpression);
            if (!scds.empty()) {
                scdVersion = attributeText(scds.front(), "scdVersion");
                scdSequence = attributeText(scds.front(), "scdSequence");
            }
            scdRead = true;
        }
        if (attributeText(controlElement, "type") != service) continue;

        // Everything is gathered before the submission is touched, so a failure leaves it unchanged.
        ZCFObject<CFMutableDictionaryRef> properties(
            CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                      &kCFTypeDictionaryValueCallBacks),
            true);
        addComponentSettings(node, properties.get());
        setStringProperty(properties.get(), kQenSubSDKSubmissionControlIDKey, service);
        setStringProperty(properties.get(), kQenSubSDKSubmissionControlProductKey, product);
        setStringProperty(properties.get(), kQenSubSDKSubmissionControlComponentKey, component);
        setStringProperty(properties.get(), kQenSubSDKSubmissionControlFileVersionKey, scdVersion.c_str());
        setStringProperty(properties.get(), kQenSubSDKSubmissionControlFileSequenceKey, scdSequence.c_str());
        CFDictionarySetValue(properties.get(), kScdFileKey, _path);
        submission->setProperties(properties.get());
        return true;
    }
    return false;
}

} // namespace QenSubSDK
