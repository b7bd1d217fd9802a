// CFPropertyListCreateDeepCopy.
//
// The walk bounds the nesting to kCFPropertyListMaxDepth and stops at a container that contains
// itself, so a cyclic mutable container gives NULL instead of endless recursion. Numbers,
// booleans and dates are immutable and shared by a copy; strings and data are copied; keys are always
// immutable copies.
#include "CFDictionaryHashTable.h"
#include "CFPropertyListInternal.h"

#include <algorithm>

namespace cfplist {
namespace {

class DeepCopier {
public:
    DeepCopier(CFAllocatorRef allocator, CFOptionFlags option) : _allocator(allocator), _option(option) {}

    CFTypeRef copy(CFTypeRef cf, CFIndex depth, bool asKey) {
        if (cf == nullptr) return nullptr;
        const CFTypeID type = typeOf(cf);
        const bool mutableLeaf = !asKey && _option == kCFPropertyListMutableContainersAndLeaves;
        switch (type) {
        case _kCFRuntimeIDString:
            // An immutable copy of an immutable string is the string itself.
            if (!mutableLeaf && !_CFIsMutable(cf)) return CFRetain(cf);
            return mutableLeaf ? CFStringCreateMutableCopy(_allocator, 0, static_cast<CFStringRef>(cf))
                               : CFStringCreateCopy(_allocator, static_cast<CFStringRef>(cf));
        case _kCFRuntimeIDData:
            return mutableLeaf ? CFDataCreateMutableCopy(_allocator, 0, static_cast<CFDataRef>(cf))
                               : CFDataCreateCopy(_allocator, static_cast<CFDataRef>(cf));
        case _kCFRuntimeIDNumber:
        case _kCFRuntimeIDBoolean:
        case _kCFRuntimeIDDate:
            return CFRetain(cf);
        case _kCFRuntimeIDArray:
        case _kCFRuntimeIDDictionary:
            break;
        default:
            return nullptr;
        }
        if (depth >= kCFPropertyListMaxDepth) return nullptr;
        if (std::find(_ancestors.begin(), _ancestors.end(), cf) != _ancestors.end()) return nullptr;
        _ancestors.push_back(cf);
        bool mutableContainer = !asKey && _option != kCFPropertyListImmutable;
        CFTypeRef result =
            type == _kCFRuntimeIDArray
                ? copyArray(static_cast<CFArrayRef>(cf), depth + 1, asKey, mutableContainer)
                : copyDictionary(static_cast<CFDictionaryRef>(cf), depth + 1, asKey, mutableContainer);
        _ancestors.pop_back();
        return result;
    }

private:
    // Owned copies of a container's children, released at scope end.
    struct Copies {
        std::vector<const void*> items;
        ~Copies() {
            for (const void* item : items)
                CFRelease(item);
        }
    };

    CFTypeRef copyArray(CFArrayRef array, CFIndex depth, bool asKey, bool isMutable) {
        CFIndex count = CFArrayGetCount(array);
        Copies copies;
        copies.items.reserve(size_t(count));
        for (CFIndex i = 0; i < count; ++i) {
            CFTypeRef item = copy(CFArrayGetValueAtIndex(array, i), depth, asKey);
            if (item == nullptr) return nullptr;
            copies.items.push_back(item);
        }
        if (!isMutable) return CFArrayCreate(_allocator, copies.items.data(), count, &kCFTypeArrayCallBacks);
        CFMutableArrayRef result = CFArrayCreateMutable(_allocator, count, &kCFTypeArrayCallBacks);
        if (result != nullptr)
            for (const void* item : copies.items)
                CFArrayAppendValue(result, item);
        return result;
    }

    // Where the children of one dictionary are copied to.
    struct DictionaryCopy {
        DeepCopier* copier;
        CFIndex depth;
        bool asKey; // the dictionary itself is a key
    };

    static const void* copyEntry(const void* item, bool isKey, void* context) {
        auto* to = static_cast<DictionaryCopy*>(context);
        return to->copier->copy(item, to->depth, isKey || to->asKey);
    }

    CFTypeRef copyDictionary(CFDictionaryRef dict, CFIndex depth, bool asKey, bool isMutable) {
        DictionaryCopy to{this, depth, asKey};
        return CFCollections::createDictionaryMapping(dict, &DeepCopier::copyEntry, &to, isMutable);
    }

    CFAllocatorRef _allocator;
    CFOptionFlags _option;
    std::vector<CFTypeRef> _ancestors; // containers being copied
};

} // namespace
} // namespace cfplist

CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef allocator, CFPropertyListRef propertyList,
                                               CFOptionFlags mutabilityOption) {
    if (mutabilityOption > kCFPropertyListMutableContainersAndLeaves)
        mutabilityOption = kCFPropertyListMutableContainersAndLeaves;
    cfplist::DeepCopier copier(allocator, mutabilityOption);
    return copier.copy(propertyList, 0, false);
}
