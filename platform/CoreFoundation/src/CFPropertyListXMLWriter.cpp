// Writer of XML property lists (version 1.0, UTF-8).
//
// The layout is the usual one: the XML declaration, the DOCTYPE line, <plist version="1.0">, one
// element per value indented by tabs, dictionary keys sorted by code point. Text escapes &, < and >
// (and carriage returns, which XML parsers would turn into line feeds); characters that XML 1.0 cannot
// carry make the write fail. Reals are printed in the shortest form that reads back to the same
// double, data as base64 in lines of 68 characters, dates as "YYYY-MM-DDTHH:MM:SSZ" in UTC (whole
// seconds, rounded down).
#include "CFPropertyListInternal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace cfplist {
namespace {

// The four adjacent literals join into one string that ends in a line feed, so the root value
// starts on a line of its own.
const char kPrologue[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                         "<plist version=\"1.0\">\n";
const char kEpilogue[] = "</plist>\n";

// 1970-01-01 plus z days as a proleptic Gregorian date (H. Hinnant's algorithm).
void civilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
    // Moves day 0 from 1970-01-01 to 0000-03-01. Counting years from March puts the leap day at
    // the end of the year, so the month formula below needs no leap-year case.
    z += 719468;
    // Division in C++ truncates towards zero, so negative days are shifted first to round down.
    // For z = -1 this gives (-1 - 146096) / 146097 = -1, which keeps doe within 0 to 146096.
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = unsigned(z - era * 146097);
    // Takes the leap days out before dividing by 365, giving a year of 0 to 399 within the era.
    // The last term matters on the era's final day: (146096 - 100 + 4 - 1) / 365 is 399, where
    // without it the result would be 400.
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Here mp counts months from March = 0. Day 0 (1970-01-01) reaches this line with yoe 369 and
    // doy 306, so mp is 10, the day is 1, the month 10 - 9 = 1 and the year 369 + 1600 + 1 = 1970.
    unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = int64_t(yoe) + era * 400 + (*m <= 2);
}

// Appends the string's UTF-8 form; false for strings holding unpaired surrogates.
bool appendUTF8(CFStringRef string, std::string& out) {
    CFIndex length = CFStringGetLength(string);
    if (length == 0) return true;
    size_t start = out.size();
    // Room for the worst case; the string is cut back to the bytes really used after the
    // conversion.
    CFIndex capacity = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8);
    out.resize(start + size_t(capacity));
    CFIndex used = 0;
    CFIndex converted = CFStringGetBytes(string, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false,
                                         reinterpret_cast<UInt8*>(&out[start]), capacity, &used);
    out.resize(start + size_t(used));
    // With a loss byte of 0 the conversion stops at the first character it cannot encode, so a
    // short count means failure. The part converted until then stays in out, and callers must give
    // up on false.
    return converted == length;
}

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Walks a property list depth first and appends its XML to the caller's byte vector. The value
// method picks the element by type and recurses through writeArray and writeDictionary; a false
// from any depth travels straight up to write, with the reason kept in _problem.
class XMLWriter {
public:
    explicit XMLWriter(std::vector<UInt8>& out) : _out(out) {}

    // Clears the vector first, so old contents are lost. On failure it holds the text written up
    // to the bad value, and *problem is set; on success *problem is left alone.
    bool write(CFPropertyListRef plist, Problem* problem) {
        _out.clear();
        append(kPrologue);
        if (!value(plist, 0)) {
            *problem = _problem;
            return false;
        }
        append(kEpilogue);
        return true;
    }

private:
    bool fail(Problem problem) {
        _problem = problem;
        return false;
    }

    void append(const char* text) { append(text, std::strlen(text)); }
    void append(const char* text, size_t length) { _out.insert(_out.end(), text, text + length); }
    void append(const std::string& text) { append(text.data(), text.size()); }
    void indent(CFIndex depth) { _out.insert(_out.end(), size_t(depth), '\t'); }

    // Writes one value with its indentation and closing line feed. Scalars are written directly,
    // containers call back into this method with depth + 1.
    bool value(CFTypeRef cf, CFIndex depth) {
        // Must come before CFGetTypeID, which needs a real object. Null entries of arrays and
        // dictionaries end up here too.
        if (cf == nullptr) return fail("property list holds NULL");
        CFTypeID type = CFGetTypeID(cf);
        indent(depth);
        if (type == CFStringGetTypeID()) return taggedText("string", static_cast<CFStringRef>(cf));
        if (type == CFNumberGetTypeID()) return writeNumber(static_cast<CFNumberRef>(cf));
        if (type == CFBooleanGetTypeID()) {
            append(CFBooleanGetValue(static_cast<CFBooleanRef>(cf)) ? "<true/>\n" : "<false/>\n");
            return true;
        }
        if (type == CFDateGetTypeID()) return writeDate(CFDateGetAbsoluteTime(static_cast<CFDateRef>(cf)));
        if (type == CFDataGetTypeID()) {
            writeData(static_cast<CFDataRef>(cf), depth);
            return true;
        }
        if (type == CFArrayGetTypeID() || type == CFDictionaryGetTypeID()) {
            // Bounds the recursion. The limit applies to containers alone: a scalar may still sit
            // at depth kCFPropertyListMaxDepth, inside a container one level above.
            if (depth >= kCFPropertyListMaxDepth) return fail("property list nested too deeply");
            // Compares by pointer, and with the enclosing containers alone. An array that holds
            // the same dictionary twice is therefore fine and is written out twice, while a
            // container reached from inside itself is refused before it recurses without end.
            if (std::find(_ancestors.begin(), _ancestors.end(), cf) != _ancestors.end())
                return fail("property list contains itself");
            _ancestors.push_back(cf);
            bool ok = type == CFArrayGetTypeID() ? writeArray(static_cast<CFArrayRef>(cf), depth)
                                                 : writeDictionary(static_cast<CFDictionaryRef>(cf), depth);
            // Popped on failure as well, so the list matches the containers still open.
            _ancestors.pop_back();
            return ok;
        }
        return fail("property list holds an object of a type that cannot be written");
    }

    // Appends <tag>escaped text</tag> and a line feed.
    bool taggedText(const char* tag, CFStringRef string) {
        // The buffer is shared by all strings to save allocations. That works because nothing
        // recurses between filling it and writing it; dictionary keys, which must outlive
        // recursion, have strings of their own.
        _text.clear();
        if (!appendUTF8(string, _text)) return fail("string holds an unpaired surrogate");
        return tagged(tag, _text);
    }

    // Works byte by byte on UTF-8. Bytes of multi-byte characters are 0x80 or above, so they
    // cannot be mistaken for markup. The text a<b with the tag string gives
    // <string>a&lt;b</string>.
    bool tagged(const char* tag, const std::string& utf8) {
        _out.push_back('<');
        append(tag);
        _out.push_back('>');
        for (size_t i = 0; i < utf8.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(utf8[i]);
            switch (c) {
            case '&':
                append("&amp;");
                break;
            case '<':
                append("&lt;");
                break;
            case '>':
                append("&gt;");
                break;
            case '\r':
                append("&#13;");
                break;
            case '\t':
            case '\n':
                _out.push_back(c);
                break;
            default:
                // Tab, line feed and carriage return have their own cases above, so the rest below
                // 0x20 fails, NUL included. The two noncharacters tested next are the byte
                // sequences EF BF BE and EF BF BF.
                if (c < 0x20) return fail("string holds a control character that XML cannot carry");
                // U+FFFE and U+FFFF are no XML characters.
                if (c == 0xEF && i + 2 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0xBF &&
                    static_cast<unsigned char>(utf8[i + 2]) >= 0xBE)
                    return fail("string holds a noncharacter that XML cannot carry");
                _out.push_back(c);
            }
        }
        append("</");
        append(tag);
        append(">\n");
        return true;
    }

    bool writeNumber(CFNumberRef number) {
        // Ample for the longest output: 20 characters for a 64-bit integer and 24 for a double in
        // shortest form.
        char buffer[64];
        if (CFNumberIsFloatType(number)) {
            double d = 0;
            CFNumberGetValue(number, kCFNumberFloat64Type, &d);
            append("<real>");
            // Handled apart from to_chars, which would spell the infinities "inf". A finite 1.0
            // comes out as 1, and the real tag keeps it from reading as an integer.
            if (std::isnan(d))
                append("nan");
            else if (std::isinf(d))
                append(d > 0 ? "+infinity" : "-infinity");
            else
                append(buffer, size_t(std::to_chars(buffer, buffer + sizeof buffer, d).ptr - buffer));
            append("</real>\n");
            return true;
        }
        append("<integer>");
        UInt64 u = 0;
        // Values from 9223372036854775808 up do not fit a signed 64-bit integer and are printed as
        // unsigned; the others take the signed path.
        if (_CFNumberIsUInt64AboveSInt64(number) && _CFNumberGetUInt64(number, &u)) {
            append(buffer, size_t(std::to_chars(buffer, buffer + sizeof buffer, u).ptr - buffer));
        } else {
            SInt64 value = 0;
            CFNumberGetValue(number, kCFNumberSInt64Type, &value);
            append(buffer, size_t(std::to_chars(buffer, buffer + sizeof buffer, value).ptr - buffer));
        }
        append("</integer>\n");
        return true;
    }

    bool writeDate(CFAbsoluteTime at) {
        // Years 1 to 9999: the range the four-digit year of the format can carry.
        static const double kFirst = double(daysFromCivil(1, 1, 1) - daysFromCivil(2001, 1, 1)) * 86400.0;
        // The upper bound is exclusive: it is the first instant of the year 10000.
        static const double kEnd = double(daysFromCivil(10000, 1, 1) - daysFromCivil(2001, 1, 1)) * 86400.0;
        // Written as a negated range test so that NaN, which fails both comparisons, is refused as
        // well.
        if (!(at >= kFirst && at < kEnd)) return fail("date outside the years 1 to 9999");
        // Rounds before the cast, which would truncate towards zero. For at = -0.5 the floor is
        // -1, giving 2000-12-31T23:59:59Z rather than midnight of the next day.
        int64_t seconds = int64_t(std::floor(at)) + kSecondsFrom1970To2001;
        // Rounds down for times before 1970 too, so secondOfDay stays within 0 to 86399. For
        // seconds = -1 the day is -1 and secondOfDay is 86399.
        int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
        int64_t secondOfDay = seconds - days * 86400;
        int64_t year;
        unsigned month, day;
        civilFromDays(days, &year, &month, &day);
        char buffer[64];
        int n = std::snprintf(buffer, sizeof buffer, "<date>%04d-%02u-%02uT%02d:%02d:%02dZ</date>\n",
                              int(year), month, day, int(secondOfDay / 3600), int(secondOfDay / 60 % 60),
                              int(secondOfDay % 60));
        append(buffer, size_t(n));
        return true;
    }

    void writeData(CFDataRef data, CFIndex depth) {
        append("<data>\n");
        const UInt8* bytes = CFDataGetBytePtr(data);
        size_t length = size_t(CFDataGetLength(data));
        const size_t kGroupsPerLine = 17; // 68 characters
        for (size_t i = 0; i < length;) {
            indent(depth);
            // Each group takes three bytes, so a full line carries 51. The last step may carry i
            // past length, which is why both loops test i < length and not equality.
            for (size_t group = 0; group < kGroupsPerLine && i < length; ++group, i += 3) {
                // Missing bytes of the last group count as zero bits and become '=' below. A
                // single byte 0x4D gives the indexes 19 and 16, hence "TQ==".
                uint32_t triple = uint32_t(bytes[i]) << 16;
                if (i + 1 < length) triple |= uint32_t(bytes[i + 1]) << 8;
                if (i + 2 < length) triple |= bytes[i + 2];
                char quad[4] = {kBase64[triple >> 18], kBase64[(triple >> 12) & 63],
                                i + 1 < length ? kBase64[(triple >> 6) & 63] : '=',
                                i + 2 < length ? kBase64[triple & 63] : '='};
                append(quad, 4);
            }
            _out.push_back('\n');
        }
        indent(depth);
        append("</data>\n");
    }

    // Elements are written one level deeper, in array order; the first that fails ends the array
    // without its closing tag.
    bool writeArray(CFArrayRef array, CFIndex depth) {
        CFIndex count = CFArrayGetCount(array);
        if (count == 0) {
            append("<array/>\n");
            return true;
        }
        append("<array>\n");
        for (CFIndex i = 0; i < count; ++i)
            if (!value(CFArrayGetValueAtIndex(array, i), depth + 1)) return false;
        indent(depth);
        append("</array>\n");
        return true;
    }

    // Converts and checks the keys before writing the opening tag, then writes key and value pairs
    // in sorted order.
    bool writeDictionary(CFDictionaryRef dict, CFIndex depth) {
        size_t count = size_t(CFDictionaryGetCount(dict));
        if (count == 0) {
            append("<dict/>\n");
            return true;
        }
        std::vector<const void*> keys(count), values(count);
        CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
        // Keeps key and value together through the sort. The value is borrowed from the
        // dictionary, not retained.
        struct Entry {
            std::string key;
            CFTypeRef value;
        };
        std::vector<Entry> entries(count);
        for (size_t i = 0; i < count; ++i) {
            if (keys[i] == nullptr || CFGetTypeID(keys[i]) != CFStringGetTypeID())
                return fail("dictionary key is not a string");
            if (!appendUTF8(static_cast<CFStringRef>(keys[i]), entries[i].key))
                return fail("string holds an unpaired surrogate");
            entries[i].value = values[i];
        }
        // std::string compares bytes as unsigned, and UTF-8 byte order equals code point order.
        // UTF-16 units would differ: U+1F600 starts with D83D and would sort before U+FF5E.
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.key < b.key; });
        append("<dict>\n");
        for (const Entry& entry : entries) {
            indent(depth + 1);
            // The key needs the indent above, while value writes its own.
            if (!tagged("key", entry.key) || !value(entry.value, depth + 1)) return false;
        }
        indent(depth);
        append("</dict>\n");
        return true;
    }

    std::vector<UInt8>& _out;
    std::vector<CFTypeRef> _ancestors; // containers being written
    std::string _text;
    // Set by fail, and read by write after a false result.
    Problem _problem = nullptr;
};

} // namespace

// Uses a fresh writer per call, so no state carries over from one list to the next.
bool writeXML(CFPropertyListRef plist, std::vector<UInt8>& out, Problem* problem) {
    XMLWriter writer(out);
    return writer.write(plist, problem);
}

} // namespace cfplist
