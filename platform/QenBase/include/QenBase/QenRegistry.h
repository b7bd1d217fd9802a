// The product registry: the installed product modules and their layouts.
//
// Storage: one property-list file per module in the registry folder (QenBasePaths.h), named after
// the module's identifier with the extension ".plist". The file holds a dictionary:
//   "Type"     "Product" or "Layout" (required)
//   "Name", "Version", "Language"   strings (optional)
//   "Layout"   a product's layout: the identifier of a Layout module (optional)
//   "Channel"  a layout's build channel (optional)
// A file that is missing, larger than 1 MiB, not a property list or not of this shape counts as no
// module. Files are read at each lookup, so changes show at once; a file read with the same bytes as
// the last time is not parsed again.
//
// Ownership: modules are reference counted (ZSharedObject); copy... results carry one reference for
// the caller, get... results are borrowed from the module. Threads: any; modules are immutable.
// Errors: lookups answer NULL; nothing throws.
#pragma once

#include <QenBase/QenBaseExport.h>
#include <QenBase/ZSharedObject.h>

#include <CoreFoundation/CoreFoundation.h>

// The identifier of the product whose registry values a client reports by default.
QENBASE_EXPORT extern const CFStringRef kQenRegistryOrvikInternetSecurityProductID;

namespace QenRegistry {

class Layout;

class QENBASE_EXPORT Module : public ZSharedObject {
public:
    ~Module() override;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    CFStringRef getIdentifier() const { return _identifier; }
    CFStringRef getVersion() const { return _version; }
    CFStringRef getLanguage() const { return _language; }
    // The module's name, retained for the caller; NULL when it has none.
    CFStringRef copyName() const;

protected:
    // Takes the values of a registry dictionary (retained).
    Module(CFStringRef identifier, CFDictionaryRef description);
    // The string under key, retained, or NULL.
    static CFStringRef stringValue(CFDictionaryRef description, CFStringRef key);

private:
    CFStringRef _identifier;
    CFStringRef _name;
    CFStringRef _version;
    CFStringRef _language;
};

class QENBASE_EXPORT Product : public Module {
public:
    Product(CFStringRef identifier, CFDictionaryRef description);
    ~Product() override;

    // The product's layout module (one reference for the caller), or NULL when it names none or the
    // named module is no layout.
    Layout* copyLayout() const;

private:
    CFStringRef _layoutIdentifier;
};

class QENBASE_EXPORT Layout : public Module {
public:
    Layout(CFStringRef identifier, CFDictionaryRef description);
    ~Layout() override;

    CFStringRef getChannel() const { return _channel; }

private:
    CFStringRef _channel;
};

class QENBASE_EXPORT Registry {
public:
    // The process-wide registry.
    static Registry& get();

    // The module with that identifier (a Product or a Layout, one reference for the caller), or NULL.
    // Identifiers holding "/" or NUL, "", "." and ".." name no module.
    Module* copyModuleWithId(CFStringRef identifier) const;

private:
    Registry() = default;
};

} // namespace QenRegistry
