// Deep equality, deep copy and containment over the public value interfaces.
#include "ValueOps.h"

#include "ScalarValues.h"

namespace QenSS::detail {
namespace {

// The pointer form of the cast gives NULL instead of throwing, which is how a value that claims a
// kind it does not implement is noticed.
template <typename Interface> const Interface* as(const IValue& value) {
    return dynamic_cast<const Interface*>(&value);
}

} // namespace

bool valuesEqual(const IValue& a, const IValue& b) {
    // Saves walking a shared container, and makes a value equal to itself even when it does not
    // implement the kind it claims. Below this there is no depth limit, so the walk relies on
    // containers without cycles.
    if (&a == &b) return true;
    if (a.GetKind() != b.GetKind()) return false;
    switch (a.GetKind()) {
    case ValueKind::kBool: {
        auto *x = as<IBool>(a), *y = as<IBool>(b);
        return x != nullptr && y != nullptr && x->GetValue() == y->GetValue();
    }
    case ValueKind::kUInt64: {
        auto *x = as<IUInt64>(a), *y = as<IUInt64>(b);
        return x != nullptr && y != nullptr && x->GetValue() == y->GetValue();
    }
    case ValueKind::kString: {
        auto *x = as<IString>(a), *y = as<IString>(b);
        return x != nullptr && y != nullptr && x->GetValue() == y->GetValue();
    }
    case ValueKind::kUUID: {
        auto *x = as<IUUID>(a), *y = as<IUUID>(b);
        return x != nullptr && y != nullptr && x->GetBytes() == y->GetBytes();
    }
    case ValueKind::kArray: {
        auto *x = as<IArray>(a), *y = as<IArray>(b);
        // Elements are compared by position: [1,2] and [2,1] differ. With equal counts checked
        // first, one index serves both arrays.
        if (x == nullptr || y == nullptr || x->GetCount() != y->GetCount()) return false;
        for (size_t i = 0; i < x->GetCount(); ++i) {
            std::shared_ptr<IValue> u, v;
            if (x->GetValue(i, u) != ErrorCode::kSuccess || y->GetValue(i, v) != ErrorCode::kSuccess)
                return false;
            if (!valuesEqual(*u, *v)) return false;
        }
        return true;
    }
    case ValueKind::kHash: {
        auto *x = as<IHash>(a), *y = as<IHash>(b);
        // Once both key collections match, the keys of x cover those of y too, so one loop is
        // enough. An entry that cannot be read counts as a difference.
        if (x == nullptr || y == nullptr || x->CopyKeys() != y->CopyKeys()) return false;
        for (const std::string& key : x->CopyKeys()) {
            std::shared_ptr<IValue> u, v;
            if (x->GetValue(key, u) != ErrorCode::kSuccess || y->GetValue(key, v) != ErrorCode::kSuccess)
                return false;
            if (!valuesEqual(*u, *v)) return false;
        }
        return true;
    }
    }
    return false;
}

// Rebuilds the value from this library's own types, level by level, so the copy shares no element
// with the source. An object held twice becomes two separate copies. Any failure below gives NULL
// for the whole, not a partial container.
std::shared_ptr<IValue> copyValue(const IValue& value) {
    switch (value.GetKind()) {
    case ValueKind::kBool:
        if (auto* v = as<IBool>(value)) return std::make_shared<BoolValue>(v->GetValue());
        return nullptr;
    case ValueKind::kUInt64:
        if (auto* v = as<IUInt64>(value)) return std::make_shared<UInt64Value>(v->GetValue());
        return nullptr;
    case ValueKind::kString:
        if (auto* v = as<IString>(value)) return std::make_shared<StringValue>(v->GetValue());
        return nullptr;
    case ValueKind::kUUID: {
        auto* v = as<IUUID>(value);
        std::shared_ptr<IUUID> copy;
        if (v == nullptr || UUIDFactory::Create(copy, v->GetBytes()) != ErrorCode::kSuccess) return nullptr;
        return copy;
    }
    case ValueKind::kArray: {
        auto* v = as<IArray>(value);
        std::shared_ptr<IArray> copy;
        if (v == nullptr || ArrayFactory::Create(copy) != ErrorCode::kSuccess) return nullptr;
        for (size_t i = 0; i < v->GetCount(); ++i) {
            std::shared_ptr<IValue> element;
            if (v->GetValue(i, element) != ErrorCode::kSuccess) return nullptr;
            std::shared_ptr<IValue> elementCopy = copyValue(*element);
            // The element's copy is tested before Append gets it, and a refused Append fails the
            // whole copy, since the result would otherwise lack an element.
            if (elementCopy == nullptr || copy->Append(elementCopy) != ErrorCode::kSuccess) return nullptr;
        }
        return copy;
    }
    case ValueKind::kHash: {
        auto* v = as<IHash>(value);
        std::shared_ptr<IHash> copy;
        if (v == nullptr || HashFactory::Create(copy) != ErrorCode::kSuccess) return nullptr;
        for (const std::string& key : v->CopyKeys()) {
            std::shared_ptr<IValue> entry;
            if (v->GetValue(key, entry) != ErrorCode::kSuccess) return nullptr;
            std::shared_ptr<IValue> entryCopy = copyValue(*entry);
            if (entryCopy == nullptr || copy->SetValue(key, entryCopy) != ErrorCode::kSuccess) return nullptr;
        }
        return copy;
    }
    }
    return nullptr;
}

// Compares addresses, not contents: an equal but separate value is no match, and a NULL target
// matches nothing. When array b hands out array a as an element, containsValue(*b, a.get()) is
// true, which tells that putting b into a would close a loop.
bool containsValue(const IValue& container, const IValue* target) {
    if (&container == target) return true;
    // Interface and kind must agree before the elements are walked; otherwise the value is a leaf.
    if (auto* array = as<IArray>(container); array != nullptr && container.GetKind() == ValueKind::kArray) {
        for (size_t i = 0; i < array->GetCount(); ++i) {
            std::shared_ptr<IValue> element;
            if (array->GetValue(i, element) == ErrorCode::kSuccess && containsValue(*element, target))
                return true;
        }
    } else if (auto* hash = as<IHash>(container);
               hash != nullptr && container.GetKind() == ValueKind::kHash) {
        for (const std::string& key : hash->CopyKeys()) {
            std::shared_ptr<IValue> entry;
            // An entry that cannot be read is skipped and the search goes on, where valuesEqual
            // would stop.
            if (hash->GetValue(key, entry) == ErrorCode::kSuccess && containsValue(*entry, target))
                return true;
        }
    }
    return false;
}

} // namespace QenSS::detail
