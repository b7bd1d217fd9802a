// Translating an event of 30 parameters (texts, wide texts, integers, socket addresses, bytes, a
// double) through 30 mappings into a submission, against a baseline that makes the same 30 values
// directly with CoreFoundation calls and stores them in the submission. Prints the time per event
// (target: under 20 microseconds) and the ratio to the baseline. A second event adds one internet
// date, to show what the date helper costs.
#include <QenBase/ZCFObject.h>
#include <QenDaemon/QenDaemon.h>
#include <QenSubmission/QenSubmission.h>

#include <benchmark/benchmark.h>

#include "RunTimesReporter.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using QenDaemon::EventParameter;
using QenSubSDK::Translator;

class BenchSubmission : public QenSubSDK::Submission {
public:
    bool copyServicesForUploadingSubmission(QenSubSDK::Transmission**, QenSubSDK::Formatter**,
                                            CFDictionaryRef*) override {
        return false;
    }
};

// One event parameter and how its mapping renders it. Its position i in the vector from fields
// fixes everything else: the parameter id is 1000 + i and the key is keys[i].
struct Field {
    EventParameter parameter;
    Translator::CoercionFlags coercion;
    Translator::AttributeFlags attributes;
};

// Builds the raw socket address that the socket-address coercion reads. Port and address are in
// network byte order, as the sockets API requires: htons(443) puts the bytes 01 BB in memory.
EventParameter ipv4() {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(443);
    inet_pton(AF_INET, "192.0.2.7", &in.sin_addr);
    return EventParameter::withData(&in, sizeof in);
}

EventParameter ipv6() {
    sockaddr_in6 in{};
    in.sin6_family = AF_INET6;
    in.sin6_port = htons(8443);
    inet_pton(AF_INET6, "2001:db8::85a3:1", &in.sin6_addr);
    return EventParameter::withData(&in, sizeof in);
}

const Translator::AttributeFlags kPlain = static_cast<Translator::AttributeFlags>(0);

// The order is a contract. BM_DirectCoreFoundation30 addresses entries by position and by id, so
// inserting or moving one shifts the later indexes there. With withDate the count stays 30: entry
// 24 is coerced to an internet date instead of a double.
std::vector<Field> fields(bool withDate) {
    static const unsigned char kDigest[32] = {
        0x9f, 0x86, 0xd0, 0x81, 0x88, 0x4c, 0x7d, 0x65, 0x9a, 0x2f, 0xea, 0xa0, 0xc5, 0x5a, 0xd0, 0x15,
        0xa3, 0xbf, 0x4f, 0x1b, 0x2b, 0x0b, 0x82, 0x2c, 0xd1, 0x5d, 0x6c, 0x15, 0xb0, 0xf0, 0x0a, 0x08};
    std::vector<Field> f = {
        {EventParameter::withString("com.qenvale.scanner"), Translator::kCoercionString, kPlain},
        {EventParameter::withString("/Applications/Example.app/Contents/MacOS/Example"),
         Translator::kCoercionString, kPlain},
        {EventParameter::withString("Trojan.Generic.12345"), Translator::kCoercionDefault, kPlain},
        {EventParameter::withString("quarantined"), Translator::kCoercionString, kPlain},
        {EventParameter::withString("12.4.1"), Translator::kCoercionString, kPlain},
        {EventParameter::withString("en_US"), Translator::kCoercionDefault, kPlain},
        {EventParameter::withString("3f2504e0-4f89-11d3-9a0c-0305e82c3301"), Translator::kCoercionString,
         kPlain},
        {EventParameter::withString("4096"), Translator::kCoercionSInt32, kPlain},
        {EventParameter::withString("user@example.com"), Translator::kCoercionString,
         Translator::kAttributeBase64},
        {EventParameter::withString("--scan --deep"), Translator::kCoercionString,
         Translator::kAttributeBase64},
        {EventParameter::withString("R\u00e9sum\u00e9.pdf"), Translator::kCoercionString,
         Translator::kAttributeUTF16},
        {EventParameter::withWideString(U"C:\\Users\\example\\file.exe"), Translator::kCoercionString,
         kPlain},
        {EventParameter::withWideString(U"\u00dcberwachung"), Translator::kCoercionDefault, kPlain},
        {EventParameter::withWideString(U"1.25"), Translator::kCoercionFloat64, kPlain},
        {EventParameter::withSInt32(42), Translator::kCoercionDefault, kPlain},
        {EventParameter::withSInt32(-7), Translator::kCoercionString, kPlain},
        {EventParameter::withSInt32(8080), Translator::kCoercionPortString, kPlain},
        {EventParameter::withSInt32(3), Translator::kCoercionSInt32, kPlain},
        {EventParameter::withSInt32(70000), Translator::kCoercionUInt16, kPlain},
        {EventParameter::withSInt32(250), Translator::kCoercionFloat64, kPlain},
        {EventParameter::withSInt64(1234567890123LL), Translator::kCoercionDefault, kPlain},
        {EventParameter::withSInt64(-1), Translator::kCoercionString, kPlain},
        {EventParameter::withSInt64(5000000000LL), Translator::kCoercionSInt64, kPlain},
        {EventParameter::withSInt64(70000), Translator::kCoercionUInt32, kPlain},
        {EventParameter::withSInt64(1709210096),
         withDate ? Translator::kCoercionInternetDate : Translator::kCoercionFloat64, kPlain},
        {ipv4(), Translator::kCoercionSocketAddress, kPlain},
        {ipv6(), Translator::kCoercionSocketAddress, kPlain},
        {EventParameter::withData(kDigest, sizeof kDigest), Translator::kCoercionString,
         Translator::kAttributeBase64},
        {EventParameter::withData(kDigest, 16), Translator::kCoercionDefault, kPlain},
        {EventParameter::withDouble(0.875), Translator::kCoercionDefault, kPlain},
    };
    return f;
}

// keys[i] names the value of parameter 1000 + i. The vector owns the strings, so it must outlive
// the loops that use the raw pointers from get().
struct Prepared {
    boost::shared_ptr<QenDaemon::Event> event;
    std::vector<ZCFObject<CFStringRef>> keys;
};

Prepared prepare(bool withDate) {
    Prepared p;
    p.event.reset(new QenDaemon::Event);
    unsigned int id = 1000;
    for (Field& f : fields(withDate)) {
        // The id is raised before the key is made, so parameter 1000 gets the key field1001 and
        // the last, 1029, gets field1030. Translator and baseline take their keys from the same
        // vector positions, so both use the same texts.
        p.event->setParameter(id++, f.parameter);
        p.keys.emplace_back(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("field%u"), id));
    }
    return p;
}

void translateEvent(benchmark::State& state, bool withDate) {
    Prepared p = prepare(withDate);
    const std::vector<Field> f = fields(withDate);
    QenSubSDK::EventTranslator translator(p.event);
    // Connects id, key and rendering by position: i = 16 maps parameter 1016, the value 8080,
    // through kCoercionPortString to keys[16].
    for (size_t i = 0; i < f.size(); ++i)
        translator.addMapping(p.keys[i].get(), static_cast<unsigned int>(1000 + i), f[i].coercion,
                              f[i].attributes);
    BenchSubmission submission;
    translator.translate(&submission); // the dictionary exists and holds every key from here on
    for (auto _ : state)
        translator.translate(&submission);
}

void BM_TranslateEvent30(benchmark::State& state) {
    translateEvent(state, false);
}
BENCHMARK(BM_TranslateEvent30);

void BM_TranslateEvent30WithDate(benchmark::State& state) {
    translateEvent(state, true);
}
BENCHMARK(BM_TranslateEvent30WithDate);

// The same 30 values made directly from the known parameters (no mapping look-up, no table).
void BM_DirectCoreFoundation30(benchmark::State& state) {
    Prepared p = prepare(false);
    BenchSubmission submission;
    const QenDaemon::Event& event = *p.event;
    // Takes over the reference from a Create or copy call: once the submission has been given the
    // value, the release drops the caller's share. Values must not be null, since CFRelease does
    // not accept null.
    auto put = [&](size_t i, CFTypeRef value) {
        submission.setSubmissionDataValue(p.keys[i].get(), value);
        CFRelease(value);
    };
    // Relies on position i in getParameters being parameter 1000 + i, the order in which prepare
    // adds them. The text must end in a zero byte, as strtol and strlen read up to it.
    auto textOf = [&](size_t i) {
        return static_cast<const char*>(event.getParameters()[i].second.getValueAsString());
    };
    // The size counts bytes, not characters: each char32_t takes four, and U+00DC is stored as DC
    // 00 00 00 in UTF-32LE. The final false says that no byte order mark is expected.
    auto wideOf = [&](size_t i) {
        const EventParameter& parameter = event.getParameters()[i].second;
        return CFStringCreateWithBytes(nullptr, static_cast<const UInt8*>(parameter.getValueAsString()),
                                       static_cast<CFIndex>(parameter.getSize()), kCFStringEncodingUTF32LE,
                                       false);
    };
    // Returns the pointer and sets size through the reference. The calls below share one size
    // variable, so each value must be made before the next call overwrites it. The bytes are not
    // freed here.
    auto bytesOf = [&](size_t i, unsigned long& size) {
        void* bytes = nullptr;
        event.getParameters()[i].second.getValueAsData(&bytes, size);
        return static_cast<const unsigned char*>(bytes);
    };
    for (auto _ : state) {
        for (size_t i : {0, 1, 2, 3, 4, 5, 6})
            put(i, CFStringCreateWithCString(nullptr, textOf(i), kCFStringEncodingUTF8));
        // The baseline parses the text too, 4096 in base 10. The CFNumber type has to match the
        // variable's type, because CFNumberCreate reads that many bytes from the address.
        long parsed = std::strtol(textOf(7), nullptr, 10);
        put(7, CFNumberCreate(nullptr, kCFNumberLongType, &parsed));
        for (size_t i : {8, 9})
            put(i, QenSubSDK::HTTP::copyBase64ForData(reinterpret_cast<const unsigned char*>(textOf(i)),
                                                      std::strlen(textOf(i))));
        {
            ZCFObject<CFStringRef> s(CFStringCreateWithCString(nullptr, textOf(10), kCFStringEncodingUTF8));
            // The text becomes UTF-16 before base64. The 10 characters of entry 10 take 20 bytes,
            // well inside the 64, without a byte order mark because external representation is
            // false. CFStringGetBytes stores the number of bytes written in used, so the rest of
            // the buffer is not encoded.
            UInt8 buffer[64];
            CFIndex used = 0;
            CFStringGetBytes(s, CFRangeMake(0, CFStringGetLength(s)), kCFStringEncodingUnicode, 0, false,
                             buffer, sizeof buffer, &used);
            put(10, QenSubSDK::HTTP::copyBase64ForData(buffer, static_cast<unsigned long>(used)));
        }
        put(11, wideOf(11));
        put(12, wideOf(12));
        // The text 1.25 of entry 13 is not parsed here, so the translator's parsing shows up in
        // the ratio as extra cost.
        double wideNumber = 1.25;
        put(13, CFNumberCreate(nullptr, kCFNumberDoubleType, &wideNumber));
        int v = 0;
        // The type of the second argument selects the width: int for ids 1014 to 1019, int64_t for
        // 1020 to 1024 and double for 1029. v is overwritten each time, so each put must follow
        // its own read.
        event.getParameterValueAsInteger(1014, v);
        put(14, CFNumberCreate(nullptr, kCFNumberSInt32Type, &v));
        event.getParameterValueAsInteger(1015, v);
        put(15, CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%d"), v));
        event.getParameterValueAsInteger(1016, v);
        put(16, CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%hu"), static_cast<unsigned short>(v)));
        event.getParameterValueAsInteger(1017, v);
        put(17, CFNumberCreate(nullptr, kCFNumberSInt32Type, &v));
        event.getParameterValueAsInteger(1018, v);
        // The cast keeps the low 16 bits: 70000 - 65536 = 4464, so the text is 4464.
        put(18, CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%hu"), static_cast<unsigned short>(v)));
        event.getParameterValueAsInteger(1019, v);
        double d = v;
        put(19, CFNumberCreate(nullptr, kCFNumberDoubleType, &d));
        int64_t w = 0;
        event.getParameterValueAsInteger(1020, w);
        put(20, CFNumberCreate(nullptr, kCFNumberSInt64Type, &w));
        event.getParameterValueAsInteger(1021, w);
        put(21, CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%qi"), static_cast<long long>(w)));
        event.getParameterValueAsInteger(1022, w);
        put(22, CFNumberCreate(nullptr, kCFNumberSInt64Type, &w));
        event.getParameterValueAsInteger(1023, w);
        put(23, CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%u"), static_cast<unsigned>(w)));
        event.getParameterValueAsInteger(1024, w);
        // Exact, since a double holds every integer up to 2^53. This matches entry 24 as
        // prepare(false) sets it up, without a date.
        d = static_cast<double>(w);
        put(24, CFNumberCreate(nullptr, kCFNumberDoubleType, &d));
        unsigned long size = 0;
        const unsigned char* address = bytesOf(25, size);
        put(25, QenDaemon::createString(reinterpret_cast<const sockaddr*>(address),
                                        static_cast<socklen_t>(size)));
        address = bytesOf(26, size);
        put(26, QenDaemon::createString(reinterpret_cast<const sockaddr*>(address),
                                        static_cast<socklen_t>(size)));
        const unsigned char* digest = bytesOf(27, size);
        // All 32 digest bytes give 44 base64 characters with padding. Entry 28 takes the first 16
        // of the same digest and stores them as raw CFData instead.
        put(27, QenSubSDK::HTTP::copyBase64ForData(digest, size));
        digest = bytesOf(28, size);
        put(28, CFDataCreate(nullptr, digest, static_cast<CFIndex>(size)));
        event.getParameterValueAsInteger(1029, d);
        put(29, CFNumberCreate(nullptr, kCFNumberDoubleType, &d));
    }
}
BENCHMARK(BM_DirectCoreFoundation30);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RunTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.time("BM_TranslateEvent30");
    const double direct = reporter.time("BM_DirectCoreFoundation30");
    const double withDate = reporter.time("BM_TranslateEvent30WithDate");
    if (ours > 0) std::printf("30-parameter event: %.2f us per event (target < 20 us)\n", ours / 1000);
    if (ours > 0 && direct > 0) {
        // Ours over the baseline here, so less is better: 15 us against 10 us prints 1.50.
        std::printf("30-parameter event: ratio %.2f (time translator / direct CoreFoundation calls)\n",
                    ours / direct);
    }
    // Compared with the first line this shows the cost of the date, since the two events differ in
    // the coercion of entry 24 alone.
    if (withDate > 0) std::printf("with one internet date: %.2f us per event\n", withDate / 1000);
    benchmark::Shutdown();
    return 0;
}
