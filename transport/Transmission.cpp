// The abstract transmission and formatter bases.
#include <QenSubmission/Formatter.h>
#include <QenSubmission/Transmission.h>

namespace QenSubSDK {

Transmission::~Transmission() {}

Formatter::~Formatter() {}

void Formatter::finalize(Transmission*) {}

} // namespace QenSubSDK
