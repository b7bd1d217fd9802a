// Appending query parameters to a URL.
//
// QenCFURLCreateURLAppendingParametersWithEncoding returns a new URL (create rule): url with every
// entry of parameters appended to its query as name=value, joined by "&" (also to a query the URL
// already has), before its fragment, which stays last. Names and values are converted to bytes in
// encoding and every byte but RFC 3986's unreserved characters (A-Z a-z 0-9 - . _ ~) is
// percent-escaped ("%2B" for "+", "%20" for a space). Values: strings as they are; numbers of integer
// types as decimal text, of floating types with six decimals ("0.500000"); booleans as 1 and 0; an
// entry whose name is not a string or whose value is of another type is passed over. The order is the
// dictionary's. Empty parameters give a copy of url.
// Threads: any. Errors: NULL for a NULL argument, a name or value that has no form in encoding, or a
// result that makes no URL; never an exception.
#pragma once

#include <QenBase/QenBaseExport.h>

#include <CoreFoundation/CoreFoundation.h>

QENBASE_EXPORT CFURLRef QenCFURLCreateURLAppendingParametersWithEncoding(CFURLRef url,
                                                                         CFDictionaryRef parameters,
                                                                         CFStringEncoding encoding);
