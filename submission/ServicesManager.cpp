// The factory registry behind Submission::deserialize.
#include <QenSubmission/ServicesManager.h>

#include <QenBase/QenException.h>

#include <utility>

namespace QenSubSDK {

namespace {

std::string keyFromComponents(const char* service, const char* product, const char* component) {
    std::string key(service);
    key += product;
    key += component;
    return key;
}

} // namespace

ServiceBinding::ServiceBinding(const Factory& factory) : _factory(factory) {}

ServiceBinding::ServiceBinding(const ServiceBinding& other) : _factory(other._factory) {}

ServiceBinding& ServiceBinding::operator=(const ServiceBinding& other) {
    if (this != &other) {
        Factory copy(other._factory);
        _factory.swap(copy);
    }
    return *this;
}

ServiceBinding::~ServiceBinding() = default;

ServicesManager& ServicesManager::get() {
    // Never destroyed: submissions may be rebuilt from other static destructors.
    static ServicesManager* instance = new ServicesManager();
    return *instance;
}

ServicesManager::ServicesManager() = default;

ServicesManager::~ServicesManager() = default;

void ServicesManager::createServiceBinding(const char* service, const char* product, const char* component,
                                           const ServiceBinding& binding) {
    if (service == nullptr) throw QenException::LogicError("service == NULL");
    if (product == nullptr) throw QenException::LogicError("product == NULL");
    if (component == nullptr) throw QenException::LogicError("component == NULL");
    _bindings.try_emplace(keyFromComponents(service, product, component), binding);
}

bool ServicesManager::instantiateBinding(const void* serialized, const char* service, const char* product,
                                         const char* component, Submission** outSubmission) {
    if (serialized == nullptr || outSubmission == nullptr) return false;
    if (service == nullptr || product == nullptr || component == nullptr) return false;
    auto found = _bindings.find(keyFromComponents(service, product, component));
    if (found == _bindings.end() || found->second._factory.empty()) return false;
    *outSubmission = found->second._factory(serialized);
    return true;
}

} // namespace QenSubSDK
