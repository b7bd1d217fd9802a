// The registry modules behind the registry values of statistics pings. Internal to the kinds
// component.
//
// While a RegistryReading::Scope is alive on a thread (setSubmissionDataValues makes one for each
// fill), each product module and its layout are read from the registry once, and every value of the
// fill comes from that reading; without a scope every lookup reads the registry. Results carry one
// reference for the caller (NULL when there is no such module). Threads: a scope serves the thread
// that made it; nested scopes share the outermost one.
#pragma once

#include <QenBase/QenRegistry.h>

#include <CoreFoundation/CoreFoundation.h>

namespace QenSubSDK::StatPing::RegistryReading {

class Scope {
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    bool _outermost;
};

QenRegistry::Module* copyModule(CFStringRef identifier);
QenRegistry::Layout* copyLayout(const QenRegistry::Product& product);

} // namespace QenSubSDK::StatPing::RegistryReading
