// Operations on any IValue through its public interface (so they work for every implementation):
// deep equality, deep copy, containment (for the cycle check) and kind-checked casts.
#pragma once

#include <QenSharedSettings2/Hash.h>

namespace QenSS::detail {

bool valuesEqual(const IValue& a, const IValue& b);
// NULL when the value claims a kind whose interface it does not implement.
std::shared_ptr<IValue> copyValue(const IValue& value);
// Whether container is target or holds it at any depth.
bool containsValue(const IValue& container, const IValue* target);

// The value as the interface of its kind, or NULL when it is of another kind.
template <typename Interface>
std::shared_ptr<Interface> valueAs(const std::shared_ptr<IValue>& value, ValueKind kind) {
    if (value == nullptr || value->GetKind() != kind) return nullptr;
    return std::dynamic_pointer_cast<Interface>(value);
}

} // namespace QenSS::detail
