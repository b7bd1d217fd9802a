// CFURL paths: the path and its components, appending and deleting components, and file URLs made
// from and turned into file-system paths (POSIX: the UTF-8 bytes of the path, percent-escaped).
#include "CFScopedRef.h"
#include "CFURLInternal.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// Reads and edits the path of a URL and converts between file-system paths and file URLs. Most
// entry points pass through decomposableURL, which turns a wrong type or an opaque URL into NULL.
// Editing works on a copy of the parsed reference, changes its path and rebuilds a URL with the
// same base through cfurl::createURL. File paths are percent-escaped on the way in by
// createFileURL, and decoded and length-checked on the way out by
// CFURLGetFileSystemRepresentation. A trailing slash marks a directory throughout.
const __CFURL* decomposableURL(CFURLRef anURL) {
    const __CFURL* url = cfurl::urlOf(anURL);
    return url != nullptr && CFURLCanBeDecomposed(anURL) ? url : nullptr;
}

std::string withoutTrailingSlash(std::string path) {
    // Only one slash is removed, and the root "/" stays as it is.
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The UTF-8 bytes of a string; false when it has none (a lone surrogate) or memory runs out.
bool utf8Of(CFStringRef string, std::string* bytes) {
    CFIndex length = CFStringGetLength(string);
    // The first call has no buffer and only measures; the second one fills the bytes. A count
    // below the length means that some character did not convert.
    CFIndex size = 0;
    if (CFStringGetBytes(string, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false, nullptr, 0,
                         &size) != length) {
        return false;
    }
    try {
        bytes->assign(static_cast<size_t>(size), '\0');
    } catch (...) {
        return false;
    }
    CFStringGetBytes(string, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false,
                     reinterpret_cast<UInt8*>(&(*bytes)[0]), size, nullptr);
    return true;
}

// The current directory as a directory URL; NULL when it cannot be read.
CFURLRef createCurrentDirectoryURL() {
    std::string buffer(256, '\0');
    while (::getcwd(&buffer[0], buffer.size()) == nullptr) {
        // Only ERANGE, a buffer that is too small, is worth another try. Doubling from 256 stops
        // after a failed attempt with 2 MiB, the first size above the limit.
        if (errno != ERANGE || buffer.size() > (1u << 20)) return nullptr;
        buffer.resize(buffer.size() * 2);
    }
    // The zeros after the path must go, because createFileURL refuses any path that contains a
    // NUL.
    buffer.resize(std::strlen(buffer.c_str()));
    return CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(buffer.data()),
                                                   static_cast<CFIndex>(buffer.size()), true);
}

CFURLRef createFileURL(const std::string& path, bool isDirectory) {
    if (path.empty() || path.find('\0') != std::string::npos) return nullptr;
    cfurl::Reference reference;
    // Characters that would end the path, such as '?' and '#', are escaped, and so is '%'. "a b?c"
    // becomes "a%20b%3Fc" and cannot be read as having a query.
    reference.path = cfurl::escapeBytes(path, cfurl::isPathCharacter);
    if (isDirectory && reference.path.back() != '/') reference.path += '/';
    if (path[0] == '/') {
        reference.hasScheme = true;
        reference.scheme = "file";
        reference.hasAuthority = true;
        return cfurl::createURL(reference, nullptr);
    }
    // A relative path such as "a:b" would otherwise parse as scheme "a"; it becomes "a%3Ab".
    cfurl::protectFirstSegment(&reference);
    // The current directory is recorded now, so a later change of directory does not alter what
    // the URL means. If it cannot be read, the URL simply has no base.
    _CFScopedRef<CFURLRef> base(createCurrentDirectoryURL());
    return cfurl::createURL(reference, base.get());
}

// The last segment of a path and where it starts ("/a/b/" gives "b/" at 3).
size_t lastSegmentStart(const std::string& path) {
    // The trailing slash goes first, or the search would find it instead of the separator before
    // the last segment.
    std::string trimmed = withoutTrailingSlash(path);
    size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

} // namespace

CFStringRef CFURLCopyPath(CFURLRef anURL) {
    const __CFURL* url = decomposableURL(anURL);
    // The URL's own path is returned, still escaped, with its trailing slash and without resolving
    // it against the base.
    return url != nullptr ? cfurl::createASCIIString(url->reference.path) : nullptr;
}

CFStringRef CFURLCopyFileSystemPath(CFURLRef anURL, CFURLPathStyle pathStyle) {
    const __CFURL* url = decomposableURL(anURL);
    if (url == nullptr || pathStyle != kCFURLPOSIXPathStyle) return nullptr;
    // The path is decoded but not resolved, so a relative URL gives a relative path.
    return cfurl::createDecodedString(withoutTrailingSlash(url->reference.path));
}

Boolean CFURLHasDirectoryPath(CFURLRef anURL) {
    const __CFURL* url = decomposableURL(anURL);
    if (url == nullptr) return false;
    const std::string& path = url->reference.path;
    // An empty relative reference such as "?q" points at the base's own path, so the base decides.
    if (path.empty() && url->base != nullptr && !url->reference.hasAuthority)
        return CFURLHasDirectoryPath(url->base);
    return !path.empty() && path.back() == '/';
}

CFStringRef CFURLCopyLastPathComponent(CFURLRef anURL) {
    const __CFURL* url = decomposableURL(anURL);
    if (url == nullptr) return nullptr;
    const std::string& path = url->reference.path;
    // Without this case the root would give an empty name, since nothing follows its only slash.
    if (path == "/") return CFSTR("/");
    std::string trimmed = withoutTrailingSlash(path);
    return cfurl::createDecodedString(trimmed.substr(lastSegmentStart(path)));
}

CFStringRef CFURLCopyPathExtension(CFURLRef anURL) {
    _CFScopedRef<CFStringRef> component(CFURLCopyLastPathComponent(anURL));
    if (!component) return nullptr;
    // The last dot counts, and it must have text on both sides: ".profile" and "a." have no
    // extension. In "a.tar.gz" the dot is at 5 of 8 characters, so the two from 6 on, "gz", are
    // returned.
    CFIndex length = CFStringGetLength(component.get());
    CFRange dot;
    if (!CFStringFindWithOptions(component.get(), CFSTR("."), CFRangeMake(0, length), kCFCompareBackwards,
                                 &dot) ||
        dot.location == 0 || dot.location == length - 1) {
        return nullptr;
    }
    return CFStringCreateWithSubstring(nullptr, component.get(),
                                       CFRangeMake(dot.location + 1, length - dot.location - 1));
}

CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef, CFURLRef url, CFStringRef pathComponent,
                                               Boolean isDirectory) {
    const __CFURL* source = decomposableURL(url);
    std::string bytes;
    if (source == nullptr || !_CFIsType(pathComponent, CFStringGetTypeID()) ||
        !utf8Of(pathComponent, &bytes)) {
        return nullptr;
    }
    cfurl::Reference reference = source->reference;
    std::string& path = reference.path;
    if (path.empty() ? reference.hasAuthority : path.back() != '/') path += '/';
    // A slash inside the component is kept, so "a/b" appends two segments. Query and fragment of
    // the source stay in place behind the longer path.
    path += cfurl::escapeBytes(bytes, cfurl::isPathCharacter);
    if (isDirectory && (path.empty() || path.back() != '/')) path += '/';
    // With an empty source path the component becomes the first segment, where a colon would read
    // as the end of a scheme.
    cfurl::protectFirstSegment(&reference);
    return cfurl::createURL(reference, source->base);
}

CFURLRef CFURLCreateCopyDeletingLastPathComponent(CFAllocatorRef, CFURLRef url) {
    const __CFURL* source = decomposableURL(url);
    if (source == nullptr) return nullptr;
    cfurl::Reference reference = source->reference;
    std::string& path = reference.path;
    bool relative = !reference.hasScheme && !reference.hasAuthority;
    if (path.empty()) {
        // An empty relative path stands for the base itself, so its parent is written as "../";
        // after a scheme or authority the parent is the root.
        path = relative ? "../" : "/";
    } else if (path != "/") {
        size_t start = lastSegmentStart(path);
        std::string segment = withoutTrailingSlash(path).substr(start);
        // Erasing ".." would move down instead of up, so another level is added: ".." becomes
        // "../../".
        if (segment == "..") {
            if (path.back() != '/') path += '/';
            path += "../";
        } else {
            // The slash before the segment stays: "/a/b/" is cut at 3 and leaves "/a/". The path
            // "a" would become empty and mean the base itself, so it turns into "./".
            path.erase(start);
            if (path.empty()) path = "./";
        }
    }
    return cfurl::createURL(reference, source->base);
}

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* buffer, CFIndex bufLen,
                                                 Boolean isDirectory) {
    // A length of zero is refused here, as an empty path names no file.
    if (buffer == nullptr || bufLen <= 0) return nullptr;
    try {
        return createFileURL(std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(bufLen)),
                             isDirectory);
    } catch (...) {
        return nullptr;
    }
}

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef filePath, CFURLPathStyle pathStyle,
                                       Boolean isDirectory) {
    std::string bytes;
    if (!_CFIsType(filePath, CFStringGetTypeID()) || pathStyle != kCFURLPOSIXPathStyle ||
        !utf8Of(filePath, &bytes)) {
        return nullptr;
    }
    return createFileURL(bytes, isDirectory);
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8* buffer,
                                         CFIndex maxBufLen) {
    // At least one byte of room is needed for the terminating NUL.
    if (cfurl::urlOf(url) == nullptr || buffer == nullptr || maxBufLen <= 0) return false;
    // Both branches yield an owned reference, so the scoped holder can release either one.
    _CFScopedRef<CFURLRef> target(resolveAgainstBase ? CFURLCopyAbsoluteURL(url)
                                                     : static_cast<CFURLRef>(CFRetain(url)));
    const __CFURL* file = decomposableURL(target.get());
    if (file == nullptr) return false;
    _CFScopedRef<CFStringRef> scheme(CFURLCopyScheme(target.get()));
    // A URL without a scheme is accepted and treated as a plain path; one with a scheme must be
    // "file" in any letter case.
    if (scheme &&
        CFStringCompare(scheme.get(), CFSTR("file"), kCFCompareCaseInsensitive) != kCFCompareEqualTo) {
        return false;
    }
    _CFScopedRef<CFStringRef> host(CFURLCopyHostName(target.get()));
    if (host &&
        CFStringCompare(host.get(), CFSTR("localhost"), kCFCompareCaseInsensitive) != kCFCompareEqualTo) {
        return false;
    }
    std::string bytes;
    // All checks come before the copy, so a failure leaves the buffer untouched. An escaped NUL
    // would cut the path short for C callers, and ">=" keeps room for the terminator: "/tmp" needs
    // a maxBufLen of 5.
    if (!cfurl::decodeBytes(withoutTrailingSlash(file->reference.path), &bytes) || bytes.empty() ||
        bytes.find('\0') != std::string::npos || bytes.size() >= static_cast<size_t>(maxBufLen)) {
        return false;
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    buffer[bytes.size()] = 0;
    return true;
}
