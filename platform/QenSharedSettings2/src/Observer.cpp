// Out-of-line destructor of the observer interface (anchors its type information here).
#include <QenSharedSettings2/Observer.h>

namespace QenSS {

IObserver::~IObserver() = default;

} // namespace QenSS
