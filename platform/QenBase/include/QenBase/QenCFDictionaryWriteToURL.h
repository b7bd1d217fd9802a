// Writing a dictionary to a property-list file.
//
// QenCFDictionaryWriteToURL writes `dictionary` as an XML property list to the file of the file URL,
// created with the permission bits `mode` (0664 and the like; the process umask does not apply). The
// file is written to a temporary file in the same folder and renamed over the target, so the target
// holds either its old contents or the whole new list. True on success; false for NULL arguments, a
// URL that is not a file URL, a value that is no property list, or a write failure (errno is left
// set then). Threads: any. Errors: never throws.
#pragma once

#include <QenBase/QenBaseExport.h>

#include <CoreFoundation/CoreFoundation.h>

#include <sys/types.h>

QENBASE_EXPORT bool QenCFDictionaryWriteToURL(CFAllocatorRef allocator, CFDictionaryRef dictionary,
                                              CFURLRef url, mode_t mode);
