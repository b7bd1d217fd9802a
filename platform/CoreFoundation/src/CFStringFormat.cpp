// The format engine behind CFStringCreateWithFormat and CFStringAppendFormat.
//
// A format is parsed once into conversions; the arguments are then read from the va_list in
// argument order (which positional "%n$" conversions need) and each conversion is rendered. Numeric
// conversions go through snprintf in the C locale, so they print exactly as printf does. Widths and
// precisions above kMaxWidth are refused, and at most kMaxArguments arguments are read, so no format
// makes the engine allocate without bound.
#include "CFStringInternal.h"

#include <cinttypes>
#include <clocale>
#include <cstdio>
#include <cwchar>
#include <locale.h>
#include <string>
#include <vector>

using namespace cfstring;

namespace {

// Expands a printf-style format into a string object in two passes. The first turns each '%'
// sequence into a conversion record and notes which type each argument index has; the second walks
// the records, copying the literal text between them and rendering each value. The argument list
// is read between the passes, because its types are known only once the whole format has been
// parsed. The public functions at the end wrap this engine, one pair building a new string and the
// other appending to an existing one through a temporary. A failed append stops the expansion,
// whereas a malformed conversion is copied through as text.
constexpr int kMaxWidth = 1 << 20;
// Valid argument indexes run from 0 to 255, so "%256$d" is accepted and "%257$d" is malformed.
constexpr int kMaxArguments = 256;

// The type that va_arg is called with. There are no char, short or float entries because C
// promotes those to int and double when they are passed through "...". kNone marks an index that
// no conversion has claimed.
enum class ArgType : uint8_t {
    kNone,
    kInt,
    kLong,
    kLongLong,
    kIntMax,
    kSize,
    kPtrdiff,
    kDouble,
    kLongDouble,
    kPointer
};

// The order must match the kModifiers table in Renderer::number, which is indexed by these values.
enum class Length : uint8_t { kNone, kChar, kShort, kLong, kLongLong, kIntMax, kSize, kPtrdiff, kLongDouble };

// Only the member selected by type is filled; the others keep their zero defaults. An entry whose
// type is still kNone was never read from the list.
struct Arg {
    ArgType type = ArgType::kNone;
    intmax_t integer = 0;
    double real = 0;
    long double longReal = 0;
    const void* pointer = nullptr;
};

struct Conversion {
    CFIndex start = 0; // the conversion's text in the format, from '%'
    // One past the last character, so end - start is the length of the text and scanning resumes
    // here.
    CFIndex end = 0;
    char letter = 0; // 0: malformed, copied as it stands
    // Kept in the order written, without removing duplicates, and replayed to snprintf for
    // numbers. The parser stores at most seven.
    char flags[8] = {};
    int flagCount = 0;
    Length length = Length::kNone;
    // -1 means no width was given. When widthArg is set, the value comes from that argument
    // instead; precision and precisionArg work the same way.
    int width = -1;
    int widthArg = -1;
    int precision = -1;
    int precisionArg = -1;
    // Zero-based index of the value to print; -1 for malformed conversions and for "%%".
    int arg = -1;
};

// Turns one '%' sequence at a time into a Conversion and records the argument types it needs in
// the caller's table. The view passed in is held by reference, so it must outlive the parser.
class Parser {
public:
    explicit Parser(const View& format) : _format(format) {}

    // Parses the conversion starting at the '%' at i.
    Conversion parse(CFIndex i, int& nextArg, std::vector<ArgType>& types) {
        // The parts are consumed in printf order: position, flags, width, precision, length
        // modifier, letter. For "%-8.3lf" that gives the flag '-', width 8, precision 3,
        // Length::kLong and 'f'.
        Conversion conversion;
        conversion.start = i;
        _i = i + 1;
        int position = positional();
        while (_i < _format.length && conversion.flagCount < 7 && isFlag(_format.at(_i))) {
            conversion.flags[conversion.flagCount++] = static_cast<char>(_format.at(_i++));
        }
        bool ok = position != -2;
        // The width must be handled before the precision, and both before the value, since each
        // '*' takes the next argument. "%*.*f" therefore claims indexes 0, 1 and 2 in that order.
        ok = ok && amount(conversion.width, conversion.widthArg, nextArg, types);
        if (ok && peek() == '.') {
            ++_i;
            ok = amount(conversion.precision, conversion.precisionArg, nextArg, types);
            // A '.' without digits means precision 0, as in printf, and not "no precision": "%.f"
            // prints 3.7 as 4.
            if (ok && conversion.precision < 0 && conversion.precisionArg < 0) conversion.precision = 0;
        }
        conversion.length = ok ? lengthModifier() : Length::kNone;
        UniChar c = peek();
        ArgType type = ok ? argType(c, conversion.length) : ArgType::kNone;
        // The letter is included in the range. When the format ends early there is no letter to
        // include, so end stops at the format's length and never passes it.
        conversion.end = _i < _format.length ? _i + 1 : _i;
        if (!ok || (type == ArgType::kNone && c != '%')) return malformed(conversion);
        conversion.letter = static_cast<char>(c);
        if (c == '%') return conversion;
        // An explicit position leaves nextArg alone, so in "%2$d %d" the second conversion reads
        // argument 0.
        conversion.arg = position >= 0 ? position : nextArg++;
        if (!declare(types, conversion.arg, type)) return malformed(conversion);
        return conversion;
    }

private:
    static bool isFlag(UniChar c) {
        return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0' || c == '\'';
    }

    UniChar peek() const { return _i < _format.length ? _format.at(_i) : 0; }

    // Digits at _i as a number (-1 when there are none, -2 when too large).
    int number() {
        if (_i >= _format.length || _format.at(_i) < '0' || _format.at(_i) > '9') return -1;
        long value = 0;
        while (_i < _format.length && _format.at(_i) >= '0' && _format.at(_i) <= '9') {
            value = value * 10 + (_format.at(_i++) - '0');
            if (value > kMaxWidth) return -2;
        }
        return static_cast<int>(value);
    }

    // "n$" at _i: the zero-based argument index; -1 when absent; -2 when invalid.
    int positional() {
        CFIndex saved = _i;
        int n = number();
        if (n > 0 && peek() == '$') {
            ++_i;
            return n <= kMaxArguments ? n - 1 : -2;
        }
        _i = saved;
        return -1;
    }

    // A width or precision: digits, '*' or "*n$".
    bool amount(int& value, int& argIndex, int& nextArg, std::vector<ArgType>& types) {
        if (peek() == '*') {
            ++_i;
            int position = positional();
            if (position == -2) return false;
            argIndex = position >= 0 ? position : nextArg++;
            return declare(types, argIndex, ArgType::kInt);
        }
        value = number();
        return value != -2;
    }

    // A second 'h' or 'l' is looked for before settling on the shorter form, so "ll" is not taken
    // as 'l' followed by an unknown letter.
    Length lengthModifier() {
        switch (peek()) {
        case 'h':
            ++_i;
            if (peek() == 'h') {
                ++_i;
                return Length::kChar;
            }
            return Length::kShort;
        case 'l':
            ++_i;
            if (peek() == 'l') {
                ++_i;
                return Length::kLongLong;
            }
            return Length::kLong;
        case 'q':
            ++_i;
            return Length::kLongLong;
        case 'j':
            ++_i;
            return Length::kIntMax;
        case 'z':
            ++_i;
            return Length::kSize;
        case 't':
            ++_i;
            return Length::kPtrdiff;
        case 'L':
            ++_i;
            return Length::kLongDouble;
        default:
            return Length::kNone;
        }
    }

    // Maps a letter and its length to the type to read. 'hh' and 'h' fall to kInt because of
    // promotion; the modifier stays in the conversion, so snprintf does the narrowing. An unknown
    // letter gives kNone, which makes the conversion malformed.
    static ArgType argType(UniChar c, Length length) {
        switch (c) {
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            switch (length) {
            case Length::kLong:
                return ArgType::kLong;
            case Length::kLongLong:
            case Length::kLongDouble:
                return ArgType::kLongLong;
            case Length::kIntMax:
                return ArgType::kIntMax;
            case Length::kSize:
                return ArgType::kSize;
            case Length::kPtrdiff:
                return ArgType::kPtrdiff;
            default:
                return ArgType::kInt;
            }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            return length == Length::kLongDouble ? ArgType::kLongDouble : ArgType::kDouble;
        case 'c':
        case 'C':
            return ArgType::kInt;
        case 's':
        case 'S':
        case 'p':
        case '@':
        case 'n':
            return ArgType::kPointer;
        default:
            return ArgType::kNone;
        }
    }

    // The first conversion to name an index decides its type; later ones leave it as it is.
    // Growing the table fills skipped indexes with kNone, so "%3$d" alone leaves 0 and 1
    // unclaimed.
    static bool declare(std::vector<ArgType>& types, int index, ArgType type) {
        if (index < 0 || index >= kMaxArguments) return false;
        if (types.size() <= static_cast<size_t>(index))
            types.resize(static_cast<size_t>(index) + 1, ArgType::kNone);
        if (types[static_cast<size_t>(index)] == ArgType::kNone) types[static_cast<size_t>(index)] = type;
        return true;
    }

    // Clears the letter and argument but keeps start and end, which render needs to copy the
    // original text. Any '*' already parsed keeps its claim on an argument.
    Conversion malformed(Conversion conversion) {
        conversion.letter = 0;
        conversion.arg = -1;
        return conversion;
    }

    const View& _format;
    CFIndex _i = 0;
};

// Reads the arguments in order, up to the first index that no conversion uses.
std::vector<Arg> readArguments(const std::vector<ArgType>& types, va_list arguments) {
    std::vector<Arg> args(types.size());
    for (size_t i = 0; i < types.size(); ++i) {
        Arg& arg = args[i];
        arg.type = types[i];
        switch (types[i]) {
        case ArgType::kNone:
            // The type of an unclaimed argument is unknown, so va_arg can't step over it to reach
            // the later ones. Those keep kNone and their conversions print nothing.
            return args;
        case ArgType::kInt:
            arg.integer = va_arg(arguments, int);
            break;
        case ArgType::kLong:
            arg.integer = va_arg(arguments, long);
            break;
        case ArgType::kLongLong:
            arg.integer = va_arg(arguments, long long);
            break;
        case ArgType::kIntMax:
            arg.integer = va_arg(arguments, intmax_t);
            break;
        case ArgType::kSize:
            // A size_t above the intmax_t range is stored as a negative number; print casts it
            // back to size_t, which restores the value.
            arg.integer = static_cast<intmax_t>(va_arg(arguments, size_t));
            break;
        case ArgType::kPtrdiff:
            arg.integer = va_arg(arguments, ptrdiff_t);
            break;
        case ArgType::kDouble:
            arg.real = va_arg(arguments, double);
            break;
        case ArgType::kLongDouble:
            arg.longReal = va_arg(arguments, long double);
            break;
        case ArgType::kPointer:
            arg.pointer = va_arg(arguments, const void*);
            break;
        }
    }
    return args;
}

// Switches the calling thread to the C locale for as long as it lives, so numbers use '.'.
class CLocaleScope {
public:
    CLocaleScope() {
        // Created once, on first use, and kept for the life of the process. If creation fails,
        // _previous stays zero and both constructor and destructor leave the thread's locale
        // alone.
        static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        if (cLocale != static_cast<locale_t>(0)) _previous = uselocale(cLocale);
    }
    ~CLocaleScope() {
        if (_previous != static_cast<locale_t>(0)) uselocale(_previous);
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t _previous = static_cast<locale_t>(0);
};

// Writes conversions to _out, one call to render for each. Its bool results report whether
// appending worked; a conversion with nothing to print still returns true. The format and
// arguments are held by reference and must outlive it.
class Renderer {
public:
    Renderer(StringObject* out, const View& format, const std::vector<Arg>& args)
        : _out(out), _format(format), _args(args) {}

    bool render(const Conversion& conversion) {
        if (conversion.letter == 0)
            return appendView(_out, _format.sub(conversion.start, conversion.end - conversion.start));
        if (conversion.letter == '%') return appendASCII(_out, reinterpret_cast<const UInt8*>("%"), 1);
        const Arg* arg = argument(conversion.arg);
        // An argument that could not be read prints nothing, and the rest of the format carries
        // on.
        if (arg == nullptr) return true;
        int width = conversion.width, precision = conversion.precision;
        bool left = hasFlag(conversion, '-');
        if (conversion.widthArg >= 0) {
            const Arg* w = argument(conversion.widthArg);
            // A width taken from an argument is clamped to the limit, unlike one written in the
            // format, which makes the conversion malformed.
            width = w == nullptr ? -1 : clamp(w->integer);
            if (width < 0 && w != nullptr) {
                // As in printf, a negative '*' width means left alignment in the absolute width:
                // -6 pads on the right to 6 units.
                left = true;
                width = -width;
            }
        }
        if (conversion.precisionArg >= 0) {
            const Arg* p = argument(conversion.precisionArg);
            // A negative precision argument counts as no precision at all, as in printf.
            precision = p == nullptr || p->integer < 0 ? -1 : clamp(p->integer);
        }
        switch (conversion.letter) {
        case '@':
            return object(static_cast<CFTypeRef>(arg->pointer), width, precision, left);
        case 's':
            if (conversion.length == Length::kLong)
                return wideCString(static_cast<const wchar_t*>(arg->pointer), width, precision, left);
            return cString(static_cast<const char*>(arg->pointer), width, precision, left);
        case 'S':
            return uniString(static_cast<const UniChar*>(arg->pointer), width, precision, left);
        case 'c':
        case 'C': {
            // Plain 'c' keeps only the low byte, so 0x141 becomes 0x41, 'A'. 'C' and "%lc" keep
            // the low 16 bits as one UTF-16 unit.
            UniChar unit = conversion.letter == 'c' && conversion.length != Length::kLong
                               ? static_cast<UniChar>(static_cast<unsigned char>(arg->integer))
                               : static_cast<UniChar>(arg->integer);
            return padded(viewOfUnits(&unit, 1), width, left);
        }
        case 'p':
            return pointer(arg->pointer, width, left);
        case 'n':
            // Nothing is written through the pointer. The argument is still declared and read, so
            // the ones after it stay in step.
            return true;
        default:
            return number(conversion, *arg, width, precision, left);
        }
    }

private:
    const Arg* argument(int index) const {
        if (index < 0 || static_cast<size_t>(index) >= _args.size()) return nullptr;
        const Arg& arg = _args[static_cast<size_t>(index)];
        return arg.type == ArgType::kNone ? nullptr : &arg;
    }

    // The lower bound mirrors the upper one, so negating a clamped width cannot overflow, even
    // when the argument was INT_MIN.
    static int clamp(intmax_t value) {
        if (value > kMaxWidth) return kMaxWidth;
        if (value < -kMaxWidth) return -kMaxWidth;
        return static_cast<int>(value);
    }

    static bool hasFlag(const Conversion& conversion, char flag) {
        for (int i = 0; i < conversion.flagCount; ++i) {
            if (conversion.flags[i] == flag) return true;
        }
        return false;
    }

    // The view only borrows the units, so they must stay alive until it has been appended.
    static View viewOfUnits(const UniChar* units, CFIndex count) {
        View v;
        v.utf16 = units;
        v.length = count;
        return v;
    }

    // Appends in chunks of up to 32: a count of 70 goes out as 32, 32 and 6. Zero or less appends
    // nothing.
    bool spaces(CFIndex count) {
        static const UInt8 kSpaces[] = "                                ";
        for (; count > 0; count -= 32) {
            if (!appendASCII(_out, kSpaces, count < 32 ? count : 32)) return false;
        }
        return true;
    }

    // Width counts UTF-16 units, not visible characters. A width of -1, or one no larger than the
    // text, adds no padding and never shortens the text.
    bool padded(const View& text, int width, bool left) {
        CFIndex pad = width > text.length ? width - text.length : 0;
        if (!left && !spaces(pad)) return false;
        if (!appendView(_out, text)) return false;
        return !left || spaces(pad);
    }

    // Here precision is a maximum length in UTF-16 units, and it is applied before padding:
    // "%5.2@" with "abc" gives three spaces and "ab".
    bool text(const View& v, int width, int precision, bool left) {
        View shown = precision >= 0 && precision < v.length ? v.sub(0, precision) : v;
        return padded(shown, width, left);
    }

    bool object(CFTypeRef cf, int width, int precision, bool left) {
        if (cf == nullptr) return cString(nullptr, width, precision, left);
        if (isString(cf)) return text(viewOf(static_cast<CFStringRef>(cf)), width, precision, left);
        // The holder keeps the description alive while text reads the view onto it.
        Holder description(CFCopyDescription(cf));
        if (description == nullptr) return cString(nullptr, width, precision, left);
        return text(viewOf(static_cast<CFStringRef>(description.get())), width, precision, left);
    }

    // Without a width or precision the text can go straight to the output. Otherwise it is decoded
    // into a temporary string first, because the padding depends on the length in UTF-16 units,
    // which isn't known until decoding is done. The view of piece is taken only after append has
    // succeeded.
    template <class Append> bool decoded(int width, int precision, bool left, Append append) {
        if (width <= 0 && precision < 0) return append(_out);
        StringObject* piece = newString(true);
        if (piece == nullptr) return false;
        ObjectHolder holder(piece);
        return append(piece) && text(viewOf(piece), width, precision, left);
    }

    bool cString(const char* s, int width, int precision, bool left) {
        if (s == nullptr) s = "(null)";
        // For C strings precision counts bytes. strnlen stops at that limit, so a buffer without a
        // terminator is fine if it holds at least that many bytes. The same limit cuts the null
        // text: "%.3s" with a null pointer prints "(nu".
        size_t length = precision >= 0 ? strnlen(s, static_cast<size_t>(precision)) : std::strlen(s);
        const auto* bytes = reinterpret_cast<const UInt8*>(s);
        // Precision is passed as -1 because the byte length has already applied it; using it again
        // would count UTF-16 units.
        return decoded(width, -1, left, [&](StringObject* target) {
            return appendUTF8Lossy(target, bytes, static_cast<CFIndex>(length));
        });
    }

    bool uniString(const UniChar* s, int width, int precision, bool left) {
        if (s == nullptr) return cString(nullptr, width, precision, left);
        CFIndex length = 0;
        // The precision is tested before s[length] is read, so an unterminated array is not read
        // past the limit.
        while ((precision < 0 || length < precision) && s[length] != 0)
            ++length;
        return padded(viewOfUnits(s, length), width, left);
    }

    bool wideCString(const wchar_t* s, int width, int precision, bool left) {
        if (s == nullptr) return cString(nullptr, width, precision, left);
        std::vector<UniChar> units;
        for (size_t i = 0; s[i] != 0 && (precision < 0 || units.size() < static_cast<size_t>(precision));
             ++i) {
            auto cp = static_cast<uint32_t>(s[i]);
            // Code points above 0xFFFF need a surrogate pair. For 0x1F600 the offset is 0xF600;
            // its upper bits, 0x3D, give 0xD83D and its low ten bits, 0x200, give 0xDE00.
            if (cp >= 0x10000 && cp <= 0x10FFFF) {
                units.push_back(static_cast<UniChar>(0xD800 + ((cp - 0x10000) >> 10)));
                units.push_back(static_cast<UniChar>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            } else {
                // Values beyond 0x10FFFF are not code points and become the replacement character
                // U+FFFD.
                units.push_back(cp <= 0xFFFF ? static_cast<UniChar>(cp) : 0xFFFD);
            }
        }
        return padded(viewOfUnits(units.data(), static_cast<CFIndex>(units.size())), width, left);
    }

    // The "0x" is part of the text, so a null pointer prints as 0x0 and the prefix counts towards
    // the width. Of the flags, only '-' has an effect here.
    bool pointer(const void* p, int width, bool left) {
        char buffer[32];
        int n = std::snprintf(buffer, sizeof buffer, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(p));
        View v;
        v.ascii = reinterpret_cast<const UInt8*>(buffer);
        v.length = n;
        return padded(v, width, left);
    }

    // Rebuilds a printf format from the parsed parts and hands it to snprintf. Width and precision
    // arrive already resolved, so '*' and "n$" never appear in it: "%2$*1$d" with a width argument
    // of 6 becomes "%6d".
    bool number(const Conversion& conversion, const Arg& arg, int width, int precision, bool left) {
        // The longest result is 28 characters with its terminator: '%', seven flags, an added '-',
        // seven width digits, '.', seven precision digits, a two-letter modifier and the letter.
        // Raising kMaxWidth or the flag limit means checking this size again.
        char format[40];
        size_t f = 0;
        format[f++] = '%';
        for (int i = 0; i < conversion.flagCount; ++i)
            format[f++] = conversion.flags[i];
        // left can come from a negative width argument, in which case the format has no '-' flag
        // of its own.
        if (left && !hasFlag(conversion, '-')) format[f++] = '-';
        int written = width >= 0 ? std::snprintf(format + f, sizeof format - f, "%d", width) : 0;
        f += static_cast<size_t>(written);
        if (precision >= 0)
            f += static_cast<size_t>(std::snprintf(format + f, sizeof format - f, ".%d", precision));
        static const char* const kModifiers[] = {"", "hh", "h", "l", "ll", "j", "z", "t", "L"};
        bool integer = arg.type != ArgType::kDouble && arg.type != ArgType::kLongDouble;
        const char* modifier = kModifiers[static_cast<int>(conversion.length)];
        // 'L' is defined only for floating-point letters; its integer form was read as long long,
        // so it has to be printed with "ll".
        if (integer && conversion.length == Length::kLongDouble) modifier = "ll";
        if (!integer && conversion.length != Length::kLongDouble) modifier = "";
        for (const char* m = modifier; *m != 0; ++m)
            format[f++] = *m;
        format[f++] = conversion.letter;
        format[f] = 0;

        char small[128];
        int needed = print(small, sizeof small, format, arg);
        // A failed conversion is dropped without stopping the rest of the format.
        if (needed < 0) return true;
        // snprintf returns the full length without the terminator, even when it had to cut the
        // output. 127 characters still fit in small; 128 or more are printed again into a buffer
        // of the exact size.
        if (static_cast<size_t>(needed) < sizeof small) {
            return appendASCII(_out, reinterpret_cast<const UInt8*>(small), needed);
        }
        std::string large(static_cast<size_t>(needed) + 1, '\0');
        print(large.data(), large.size(), format, arg);
        return appendASCII(_out, reinterpret_cast<const UInt8*>(large.data()), needed);
    }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The value is cast back to the type it was read as, since snprintf takes its arguments by
    // type. Unsigned letters work through the same signed types: 4294967295 passed for "%u" is
    // stored as -1, and "%u" prints it as 4294967295 again.
    static int print(char* buffer, size_t size, const char* format, const Arg& arg) {
        switch (arg.type) {
        case ArgType::kInt:
            return std::snprintf(buffer, size, format, static_cast<int>(arg.integer));
        case ArgType::kLong:
            return std::snprintf(buffer, size, format, static_cast<long>(arg.integer));
        case ArgType::kLongLong:
            return std::snprintf(buffer, size, format, static_cast<long long>(arg.integer));
        case ArgType::kIntMax:
            return std::snprintf(buffer, size, format, arg.integer);
        case ArgType::kSize:
            return std::snprintf(buffer, size, format, static_cast<size_t>(arg.integer));
        case ArgType::kPtrdiff:
            return std::snprintf(buffer, size, format, static_cast<ptrdiff_t>(arg.integer));
        case ArgType::kDouble:
            return std::snprintf(buffer, size, format, arg.real);
        case ArgType::kLongDouble:
            return std::snprintf(buffer, size, format, arg.longReal);
        default:
            return -1;
        }
    }
#pragma GCC diagnostic pop

    StringObject* _out;
    const View& _format;
    const std::vector<Arg>& _args;
};

} // namespace

namespace cfstring {

// Appends the expansion to obj. When it returns false, obj may already hold part of the output, so
// both callers give it a new string that they can discard.
bool appendFormat(StringObject* obj, CFStringRef format, va_list arguments) {
    View f = viewOf(format);
    Parser parser(f);
    std::vector<Conversion> specs;
    std::vector<ArgType> types;
    int nextArg = 0;
    for (CFIndex i = 0; i < f.length; ++i) {
        if (f.at(i) != '%') continue;
        specs.push_back(parser.parse(i, nextArg, types));
        // The loop's own ++i then lands on end. end is at least one past the '%', so the scan
        // always moves forward.
        i = specs.back().end - 1;
    }
    va_list copy;
    // Reading from a copy leaves the caller's list where it was; on platforms where va_list is an
    // array type, readArguments would otherwise advance it.
    va_copy(copy, arguments);
    std::vector<Arg> args = readArguments(types, copy);
    va_end(copy);

    // Covers the whole rendering loop, including the descriptions made for '@', and is undone on
    // every return path.
    CLocaleScope cLocale;
    Renderer renderer(obj, f, args);
    CFIndex copied = 0;
    for (const Conversion& conversion : specs) {
        // copied is the end of the format text dealt with so far. For "a%db" this appends "a",
        // then the number, and the last line of the function appends "b".
        if (!appendView(obj, f.sub(copied, conversion.start - copied)) || !renderer.render(conversion))
            return false;
        copied = conversion.end;
    }
    return appendView(obj, f.sub(copied, f.length - copied));
}

} // namespace cfstring

// The allocator and the format options are ignored. Returns nullptr if format is not a string or
// if any append fails, never a partial result.
CFStringRef CFStringCreateWithFormatAndArguments(CFAllocatorRef, CFDictionaryRef, CFStringRef format,
                                                 va_list arguments) {
    if (!isString(format)) return nullptr;
    StringObject* obj = newString(false);
    if (obj == nullptr) return nullptr;
    ObjectHolder holder(obj);
    if (!appendFormat(obj, format, arguments)) return nullptr;
    return finish(std::move(holder));
}

CFStringRef CFStringCreateWithFormat(CFAllocatorRef alloc, CFDictionaryRef formatOptions, CFStringRef format,
                                     ...) {
    va_list arguments;
    va_start(arguments, format);
    // The result is kept in a variable because va_end has to run before returning.
    CFStringRef result = CFStringCreateWithFormatAndArguments(alloc, formatOptions, format, arguments);
    va_end(arguments);
    return result;
}

void CFStringAppendFormatAndArguments(CFMutableStringRef theString, CFDictionaryRef, CFStringRef format,
                                      va_list arguments) {
    if (!isMutableString(theString) || !isString(format)) return;
    // Rendering into a separate piece leaves theString unchanged until the expansion is complete.
    // A failure midway adds nothing to it, and theString can itself be the format or a "%@"
    // argument without changing while it is being read.
    StringObject* piece = newString(true);
    if (piece == nullptr) return;
    ObjectHolder holder(piece);
    if (appendFormat(piece, format, arguments))
        appendView(static_cast<StringObject*>(theString), viewOf(piece));
}

void CFStringAppendFormat(CFMutableStringRef theString, CFDictionaryRef formatOptions, CFStringRef format,
                          ...) {
    va_list arguments;
    va_start(arguments, format);
    CFStringAppendFormatAndArguments(theString, formatOptions, format, arguments);
    va_end(arguments);
}
