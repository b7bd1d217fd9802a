// The servers that a control file's entry writes, checked the way a delivery will need them. The SDK
// keeps a server without a host name or "URI" out and reads a port as atoi does, so "@PORT@" becomes
// 0 and 70000 a different port: this check names such a value before a report is built that can never
// be delivered.
#pragma once

#include <string>

namespace qensub {

// The first fault of the servers of every component that the file lists for service, product and
// component (names without a version suffix), as a sentence naming the file, the entry and the value;
// "" when there is none. A file that cannot be parsed gives "" too: the configuration reports that.
std::string findServerFault(const std::string& file, const std::string& service, const std::string& product,
                            const std::string& component);

} // namespace qensub
