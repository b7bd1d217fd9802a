// ServiceBinding and ServicesManager: the process-wide registry of submission factories.
//
// A factory takes a serialized submission (the top-level dictionary of its serialized form) and
// returns a new submission, whose reference passes to the caller, or NULL. Factories are keyed by
// service, product and component concatenated without a separator, so different triples giving the
// same bytes share one entry; the first registration of a key wins and later ones are ignored.
//
// Threads: safe from any thread. Registrations take the registry's lock alone; look-ups share it,
// and a factory runs outside it (so a factory may itself rebuild or register).
// Errors: nothing is reported; an unregistered key or an empty factory makes instantiateBinding
// return false. Exceptions thrown by a factory pass through unchanged; memory exhaustion raises
// std::bad_alloc.
#pragma once

#include <QenSubmission/Export.h>

#include <boost/function.hpp>

#include <map>
#include <string>

namespace QenSubSDK {

class Submission;

class QENSUB_EXPORT ServiceBinding {
public:
    typedef boost::function<Submission*(const void*)> Factory;

    ServiceBinding(const Factory& factory);
    ServiceBinding(const ServiceBinding& other);
    // Copy-and-swap: a failed copy leaves the target unchanged.
    ServiceBinding& operator=(const ServiceBinding& other);
    ~ServiceBinding();

private:
    friend class ServicesManager;
    Factory _factory;
};

class QENSUB_EXPORT ServicesManager {
public:
    // The process-wide instance, created on first use and never destroyed.
    static ServicesManager& get();

    ServicesManager();
    ~ServicesManager();
    ServicesManager(const ServicesManager&) = delete;
    ServicesManager& operator=(const ServicesManager&) = delete;

    // Registers a copy of binding unless the key is registered already. The components must not be
    // NULL (QenException::LogicError otherwise).
    void createServiceBinding(const char* service, const char* product, const char* component,
                              const ServiceBinding& binding);

    // Calls the factory registered for the components with serialized and stores its result (which
    // may be NULL) in *outSubmission. Returns false, leaving *outSubmission untouched, when serialized
    // or a component is NULL, the key is not registered or its factory is empty.
    bool instantiateBinding(const void* serialized, const char* service, const char* product,
                            const char* component, Submission** outSubmission);

private:
    std::map<std::string, ServiceBinding> _bindings;
};

} // namespace QenSubSDK
