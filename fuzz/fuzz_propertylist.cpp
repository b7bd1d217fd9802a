// libFuzzer target: CFPropertyListCreateWithData over arbitrary bytes (binary and XML readers).
// Whatever parses must write back: the binary form reads back equal (CFEqual), the XML form reads back
// and writes out the same text again (XML keeps whole seconds of dates only), and deep copies are
// equal. Any other outcome, or a crash, is a finding.
#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <type_traits>

namespace {

struct Releaser {
    void operator()(CFTypeRef cf) const {
        if (cf != nullptr) CFRelease(cf);
    }
};
template <class Ref> using Holder = std::unique_ptr<std::remove_pointer_t<Ref>, Releaser>;

// Stops the run with the failed condition's text.
#define check(condition)                                                                                     \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "property-list fuzz check failed: %s (line %d)\n", #condition, __LINE__);   \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)

CFPropertyListRef parse(CFDataRef data, CFOptionFlags options) {
    CFErrorRef rawError = nullptr;
    CFPropertyListRef result = CFPropertyListCreateWithData(nullptr, data, options, nullptr, &rawError);
    Holder<CFErrorRef> error(rawError);
    check((result == nullptr) == (error != nullptr));
    return result;
}

void roundTrip(CFPropertyListRef plist) {
    Holder<CFDataRef> binary(
        CFPropertyListCreateData(nullptr, plist, kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
    check(binary != nullptr);
    Holder<CFTypeRef> fromBinary(parse(binary.get(), kCFPropertyListImmutable));
    check(fromBinary != nullptr && CFEqual(plist, fromBinary.get()));

    Holder<CFDataRef> xml(
        CFPropertyListCreateData(nullptr, plist, kCFPropertyListXMLFormat_v1_0, 0, nullptr));
    if (!xml) return; // text XML cannot carry, or a date outside its years
    Holder<CFTypeRef> fromXML(parse(xml.get(), kCFPropertyListImmutable));
    check(fromXML != nullptr);
    Holder<CFDataRef> again(
        CFPropertyListCreateData(nullptr, fromXML.get(), kCFPropertyListXMLFormat_v1_0, 0, nullptr));
    check(again != nullptr && CFEqual(xml.get(), again.get()));

    for (CFOptionFlags option : {kCFPropertyListImmutable, kCFPropertyListMutableContainers,
                                 kCFPropertyListMutableContainersAndLeaves}) {
        Holder<CFTypeRef> copy(CFPropertyListCreateDeepCopy(nullptr, plist, option));
        check(copy != nullptr && CFEqual(plist, copy.get()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    Holder<CFDataRef> data(CFDataCreateWithBytesNoCopy(nullptr, bytes, CFIndex(size), kCFAllocatorNull));
    Holder<CFTypeRef> plist(parse(data.get(), kCFPropertyListImmutable));
    if (!plist) return 0;
    check(CFPropertyListIsValid(plist.get(), kCFPropertyListBinaryFormat_v1_0));
    roundTrip(plist.get());
    Holder<CFTypeRef> mutablePlist(parse(data.get(), kCFPropertyListMutableContainersAndLeaves));
    check(mutablePlist != nullptr && CFEqual(plist.get(), mutablePlist.get()));
    return 0;
}
