// The product registry read from its folder, one property-list file per module.
#include <QenBase/QenRegistry.h>

#include "BoundedFile.h"
#include "QenBasePaths.h"

#include <QenBase/ZCFObject.h>

#include <map>
#include <mutex>
#include <string>

// Turns a module identifier into a Product or Layout object. The identifier is checked as a file
// name, the file is read, its property list is parsed or taken from a cache, and the Type entry
// picks the class. Files are read again on each lookup, so edits are noticed; just the parsing is
// saved. Each lookup creates a new object, which the caller must release.
const CFStringRef kQenRegistryOrvikInternetSecurityProductID = CFSTR("com.qenvale.OrvikInternetSecurity");

namespace QenRegistry {
namespace {

constexpr size_t kMaxModuleFileBytes = 1 << 20;

bool isString(CFTypeRef value) {
    return value != nullptr && CFGetTypeID(value) == CFStringGetTypeID();
}

// The identifier as a file name, or "" when it cannot name a file of the registry folder.
std::string fileName(CFStringRef identifier) {
    if (!isString(identifier)) return "";
    const CFRange whole = CFRangeMake(0, CFStringGetLength(identifier));
    CFIndex size = 0;
    // With no buffer this call just measures. It returns the number of characters converted, which
    // falls short when one has no UTF-8 form, such as a lone surrogate, and the identifier is then
    // refused.
    if (CFStringGetBytes(identifier, whole, kCFStringEncodingUTF8, 0, false, nullptr, 0, &size) !=
        whole.length)
        return "";
    std::string name(static_cast<size_t>(size), '\0');
    CFStringGetBytes(identifier, whole, kCFStringEncodingUTF8, 0, false, reinterpret_cast<UInt8*>(&name[0]),
                     size, nullptr);
    // The length 2 is needed: without it the set would end at its NUL and hold just the slash. A
    // slash would lead to another folder, and a NUL would cut the path short.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string("/\0", 2)) != std::string::npos)
        return "";
    return name;
}

// The file's dictionary when it is a property list of the registry's shape.
ZCFObject<CFDictionaryRef> parseDescription(const std::string& bytes) {
    // Borrows the bytes without copying or freeing them, which works because the data object is
    // gone before the caller's string.
    ZCFObject<CFDataRef> data(
        CFDataCreateWithBytesNoCopy(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
                                    static_cast<CFIndex>(bytes.size()), kCFAllocatorNull));
    if (!data) return {};
    ZCFObject<CFPropertyListRef> list(
        CFPropertyListCreateWithData(kCFAllocatorDefault, data, kCFPropertyListImmutable, nullptr, nullptr));
    if (!list || CFGetTypeID(list) != CFDictionaryGetTypeID()) return {};
    CFDictionaryRef description = static_cast<CFDictionaryRef>(list.get());
    CFTypeRef type = CFDictionaryGetValue(description, CFSTR("Type"));
    // Type is required and the keys below are optional, but each one present must be a string.
    // createModule and stringValue rely on this when they compare and cast without checking.
    if (!isString(type)) return {};
    for (CFStringRef key :
         {CFSTR("Name"), CFSTR("Version"), CFSTR("Language"), CFSTR("Layout"), CFSTR("Channel")}) {
        CFTypeRef value = CFDictionaryGetValue(description, key);
        if (value != nullptr && !isString(value)) return {};
    }
    // The list holder drops its reference on return, so the returned holder needs one of its own.
    CFRetain(description);
    return ZCFObject<CFDictionaryRef>(description);
}

// The last dictionary parsed from each module file, with the bytes it came from: a file read again
// with the same bytes is not parsed again. At most 64 files of up to 64 KiB each are kept; never
// destroyed, so usable during exit.
class ParsedFiles {
public:
    // Parses between two short locks, so a slow parse does not hold up other threads. Two threads
    // may parse the same file at once; the later one to store wins, and both results are usable.
    ZCFObject<CFDictionaryRef> descriptionOf(const std::string& path, const std::string& bytes) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            auto kept = _entries.find(path);
            // The whole content is compared, so any change to the file counts. The holder is
            // copied while the lock is held, before another thread can replace the entry.
            if (kept != _entries.end() && kept->second.bytes == bytes) return kept->second.description;
        }
        ZCFObject<CFDictionaryRef> description = parseDescription(bytes);
        if (bytes.size() > kMaxKeptFileBytes) return description;
        std::lock_guard<std::mutex> lock(_mutex);
        // The 65th path empties the whole cache instead of choosing an entry to drop. A path
        // already kept is just replaced.
        if (_entries.size() >= kMaxKeptFiles && _entries.find(path) == _entries.end()) _entries.clear();
        _entries[path] = Entry{bytes, description};
        return description;
    }

private:
    static constexpr size_t kMaxKeptFiles = 64;
    static constexpr size_t kMaxKeptFileBytes = 64 << 10;
    struct Entry {
        std::string bytes;
        ZCFObject<CFDictionaryRef> description; // empty: the bytes are no module
    };
    std::mutex _mutex;
    std::map<std::string, Entry> _entries;
};

ParsedFiles& parsedFiles() {
    static ParsedFiles* files = new ParsedFiles;
    return *files;
}

// The module file's dictionary when it has the registry's shape.
ZCFObject<CFDictionaryRef> copyDescription(CFStringRef identifier) {
    const std::string name = fileName(identifier);
    if (name.empty()) return {};
    const std::string path = QenBasePaths::registryFolder() + "/" + name + ".plist";
    std::string bytes;
    if (!QenBaseFiles::readFile(path, kMaxModuleFileBytes, QenBaseFiles::Trust::Any, bytes)) return {};
    return parsedFiles().descriptionOf(path, bytes);
}

// Returns null for a missing or malformed file and for a Type other than these two. The new object
// retains the strings it needs, so the dictionary can go when this returns.
Module* createModule(CFStringRef identifier) {
    ZCFObject<CFDictionaryRef> description = copyDescription(identifier);
    if (!description) return nullptr;
    CFTypeRef type = CFDictionaryGetValue(description, CFSTR("Type"));
    if (CFEqual(type, CFSTR("Product"))) return new Product(identifier, description);
    if (CFEqual(type, CFSTR("Layout"))) return new Layout(identifier, description);
    return nullptr;
}

CFStringRef retained(CFStringRef string) {
    if (string != nullptr) CFRetain(string);
    return string;
}

} // namespace

// CFRetain does not accept NULL; createModule gets here just with an identifier that fileName
// found to be a string. The other fields are null when their key is missing.
Module::Module(CFStringRef identifier, CFDictionaryRef description)
    : _identifier(static_cast<CFStringRef>(CFRetain(identifier))),
      _name(stringValue(description, CFSTR("Name"))), _version(stringValue(description, CFSTR("Version"))),
      _language(stringValue(description, CFSTR("Language"))) {}

Module::~Module() {
    for (CFStringRef string : {_identifier, _name, _version, _language})
        if (string != nullptr) CFRelease(string);
}

CFStringRef Module::stringValue(CFDictionaryRef description, CFStringRef key) {
    return retained(static_cast<CFStringRef>(CFDictionaryGetValue(description, key)));
}

// The caller owns the returned reference; null means that the module has no name.
CFStringRef Module::copyName() const {
    return retained(_name);
}

Product::Product(CFStringRef identifier, CFDictionaryRef description)
    : Module(identifier, description), _layoutIdentifier(stringValue(description, CFSTR("Layout"))) {}

Product::~Product() {
    if (_layoutIdentifier != nullptr) CFRelease(_layoutIdentifier);
}

// Looks the layout up anew on each call, and the caller must release it.
Layout* Product::copyLayout() const {
    if (_layoutIdentifier == nullptr) return nullptr;
    Module* module = Registry::get().copyModuleWithId(_layoutIdentifier);
    Layout* layout = dynamic_cast<Layout*>(module);
    // The identifier may name a module that is not a layout; the cast then gives null and the
    // module would leak without this.
    if (layout == nullptr && module != nullptr) module->Release();
    return layout;
}

Layout::Layout(CFStringRef identifier, CFDictionaryRef description)
    : Module(identifier, description), _channel(stringValue(description, CFSTR("Channel"))) {}

Layout::~Layout() {
    if (_channel != nullptr) CFRelease(_channel);
}

Registry& Registry::get() {
    static Registry registry;
    return registry;
}

Module* Registry::copyModuleWithId(CFStringRef identifier) const {
    return createModule(identifier);
}

} // namespace QenRegistry
