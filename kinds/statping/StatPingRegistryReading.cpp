// The registry modules of one fill, read once per thread and fill.
#include "kinds/statping/StatPingRegistryReading.h"

#include <QenBase/ZCFObject.h>

#include <memory>
#include <vector>

namespace QenSubSDK::StatPing::RegistryReading {
namespace {

// One module read during the fill, and its layout once asked for; each holds one reference.
struct ReadModule {
    ZCFObject<CFStringRef> identifier;
    QenRegistry::Module* module = nullptr;
    bool layoutRead = false;
    QenRegistry::Layout* layout = nullptr;

    ~ReadModule() {
        if (module != nullptr) module->Release();
        if (layout != nullptr) layout->Release();
    }
};

using Reading = std::vector<std::unique_ptr<ReadModule>>;

thread_local std::unique_ptr<Reading> tReading;

template <typename T> T* attached(T* object) {
    if (object != nullptr) object->Attach();
    return object;
}

} // namespace

Scope::Scope() : _outermost(tReading == nullptr) {
    if (_outermost) tReading = std::make_unique<Reading>();
}

Scope::~Scope() {
    if (_outermost) tReading.reset();
}

QenRegistry::Module* copyModule(CFStringRef identifier) {
    if (tReading == nullptr) return QenRegistry::Registry::get().copyModuleWithId(identifier);
    for (const auto& read : *tReading)
        if (CFEqual(read->identifier, identifier)) return attached(read->module);
    auto read = std::make_unique<ReadModule>();
    read->identifier.reset(static_cast<CFStringRef>(CFRetain(identifier)));
    read->module = QenRegistry::Registry::get().copyModuleWithId(identifier);
    tReading->push_back(std::move(read));
    return attached(tReading->back()->module);
}

QenRegistry::Layout* copyLayout(const QenRegistry::Product& product) {
    if (tReading == nullptr) return product.copyLayout();
    for (const auto& read : *tReading) {
        if (read->module != &product) continue;
        if (!read->layoutRead) {
            read->layout = product.copyLayout();
            read->layoutRead = true;
        }
        return attached(read->layout);
    }
    return product.copyLayout();
}

} // namespace QenSubSDK::StatPing::RegistryReading
