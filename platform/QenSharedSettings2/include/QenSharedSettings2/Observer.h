// Observers of a domain.
//
// An observer added to a domain (QSSDomain::AddObserver) is told, on the dispatch queue it was added
// with, after every successful commit made in this process to the same domain, through any domain
// object that opened it. Commits made by other processes are not observed.
#pragma once

#include <QenSharedSettings2/Export.h>

#include <string>
#include <vector>

namespace QenSS {

class QSS_EXPORT IObserver {
public:
    virtual ~IObserver();
    // domainName: the domain's name; keys: the keys set or deleted by the commit, in ascending order.
    virtual void DomainChanged(const std::string& domainName, const std::vector<std::string>& keys) = 0;
};

} // namespace QenSS
