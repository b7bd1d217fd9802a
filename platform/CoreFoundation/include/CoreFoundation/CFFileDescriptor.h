// CFFileDescriptor: a run-loop source that calls back when a file descriptor becomes readable or
// writable.
//
// Callbacks are one-shot: a callback type is disabled when its callback is delivered and must be
// enabled again for the next one. Enabling and disabling are cheap (no system call on the run loop's
// own thread) and may be done from any thread. A descriptor that is closed or reports an error while a
// callback type is enabled gets that callback, so its owner notices. CFFileDescriptorInvalidate stops
// every callback, invalidates the run-loop source and closes the descriptor when closeOnInvalidate was
// given; the last release of the object invalidates it too and releases the context's info. The
// run-loop source keeps the CFFileDescriptor alive while it exists, and
// CFFileDescriptorCreateRunLoopSource answers the same source while it lives.
#pragma once

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFRunLoop.h>

typedef int CFFileDescriptorNativeDescriptor;
typedef struct __CFFileDescriptor* CFFileDescriptorRef;

enum : CFOptionFlags {
    kCFFileDescriptorReadCallBack = 1UL << 0,
    kCFFileDescriptorWriteCallBack = 1UL << 1,
};

// callBackTypes: the types that fired (now disabled).
typedef void (*CFFileDescriptorCallBack)(CFFileDescriptorRef f, CFOptionFlags callBackTypes, void* info);

typedef struct {
    CFIndex version; // 0
    void* info;
    void* (*retain)(void* info);
    void (*release)(void* info);
    CFStringRef (*copyDescription)(void* info);
} CFFileDescriptorContext;

CF_EXPORT CFTypeID CFFileDescriptorGetTypeID(void);
// NULL for a negative descriptor or a NULL callout. context may be NULL; its info is retained.
CF_EXPORT CFFileDescriptorRef CFFileDescriptorCreate(CFAllocatorRef allocator,
                                                     CFFileDescriptorNativeDescriptor fd,
                                                     Boolean closeOnInvalidate,
                                                     CFFileDescriptorCallBack callout,
                                                     const CFFileDescriptorContext* context);
// The descriptor; -1 once invalidated.
CF_EXPORT CFFileDescriptorNativeDescriptor CFFileDescriptorGetNativeDescriptor(CFFileDescriptorRef f);
CF_EXPORT void CFFileDescriptorGetContext(CFFileDescriptorRef f, CFFileDescriptorContext* context);
CF_EXPORT void CFFileDescriptorEnableCallBacks(CFFileDescriptorRef f, CFOptionFlags callBackTypes);
CF_EXPORT void CFFileDescriptorDisableCallBacks(CFFileDescriptorRef f, CFOptionFlags callBackTypes);
CF_EXPORT void CFFileDescriptorInvalidate(CFFileDescriptorRef f);
CF_EXPORT Boolean CFFileDescriptorIsValid(CFFileDescriptorRef f);
// Create rule. NULL for an invalid CFFileDescriptor.
CF_EXPORT CFRunLoopSourceRef CFFileDescriptorCreateRunLoopSource(CFAllocatorRef allocator,
                                                                 CFFileDescriptorRef f, CFIndex order);
