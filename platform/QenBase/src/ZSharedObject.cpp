// Out-of-line destructor: the class's vtable and type information live in this library.
#include <QenBase/ZSharedObject.h>

ZSharedObject::~ZSharedObject() = default;
