// The factory registry behind Submission::deserialize.
#include <QenSubmission/ServicesManager.h>

#include <QenBase/QenException.h>

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace QenSubSDK {

namespace {

// One lock for every registry (a process has one, get()'s): rebuilds on several threads look
// factories up at once, while a registration of a new binding excludes them.
std::shared_mutex& registryLock() {
    static std::shared_mutex* lock = new std::shared_mutex();
    return *lock;
}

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
    std::string key = keyFromComponents(service, product, component);
    {
        // Most registrations repeat a known key: they need no exclusive lock.
        std::shared_lock<std::shared_mutex> reading(registryLock());
        if (_bindings.count(key)) return;
    }
    std::unique_lock<std::shared_mutex> writing(registryLock());
    _bindings.try_emplace(std::move(key), binding);
}

bool ServicesManager::instantiateBinding(const void* serialized, const char* service, const char* product,
                                         const char* component, Submission** outSubmission) {
    if (serialized == nullptr || outSubmission == nullptr) return false;
    if (service == nullptr || product == nullptr || component == nullptr) return false;
    ServiceBinding::Factory factory;
    {
        std::shared_lock<std::shared_mutex> reading(registryLock());
        auto found = _bindings.find(keyFromComponents(service, product, component));
        if (found == _bindings.end() || found->second._factory.empty()) return false;
        factory = found->second._factory;
    }
    *outSubmission = factory(serialized);
    return true;
}

} // namespace QenSubSDK
