// Paths in the product data silo, the folder where products keep their own files (a build setting,
// QENSUB_DATA_SILO_FOLDER; see QenBasePaths.h).
//
// QenCreateSiloedPath returns the absolute path of relativePath inside the silo as a heap string that
// the caller frees with free(), or NULL for a NULL, empty or absolute relative path, one with a "."
// or ".." component (a path must stay inside the silo), or when memory runs out. The file need not
// exist. allocator and reserved are unused (pass NULL). Threads: any. Errors: NULL, never an exception.
#pragma once

#include <QenBase/QenBaseExport.h>

#include <CoreFoundation/CoreFoundation.h>

QENBASE_EXPORT char* QenCreateSiloedPath(CFAllocatorRef allocator, const char* relativePath, void* reserved);
