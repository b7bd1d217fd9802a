// libFuzzer target: an event of arbitrary parameters (any type code, any bytes, any length) and
// arbitrary mappings (any coercion, attribute bits and keys), both read from the fuzzer's bytes, is
// translated into a submission. Nothing may crash, read past a parameter's bytes or leak.
//
// Input: a parameter count byte, then per parameter an ID byte, a type byte and a length byte
// followed by that many value bytes; the rest is read as mappings of four bytes each (ID, coercion,
// attribute bits, key number).
#include <QenBase/QenErrReporting.h>
#include <QenBase/ZCFObject.h>
#include <QenDaemon/Event.h>
#include <QenSubmission/QenSubmission.h>

#include <cstddef>
#include <cstdint>

namespace {

class FuzzSubmission : public QenSubSDK::Submission {
public:
    bool copyServicesForUploadingSubmission(QenSubSDK::Transmission**, QenSubSDK::Formatter**,
                                            CFDictionaryRef*) override {
        return false;
    }
};

class Reader {
public:
    Reader(const uint8_t* bytes, size_t size) : _bytes(bytes), _size(size) {}
    bool empty() const { return _offset >= _size; }
    size_t left() const { return _size - _offset; }
    uint8_t byte() { return empty() ? 0 : _bytes[_offset++]; }
    const uint8_t* take(size_t& count) {
        if (count > left()) count = left();
        const uint8_t* p = _bytes + _offset;
        _offset += count;
        return p;
    }

private:
    const uint8_t* _bytes;
    size_t _size;
    size_t _offset = 0;
};

// Attribute bits from one byte: the three meaningful bits and an ignored one.
QenSubSDK::Translator::AttributeFlags attributesOf(uint8_t bits) {
    uint32_t attributes = 0;
    if (bits & 1) attributes |= QenSubSDK::Translator::kAttributeBase64;
    if (bits & 2) attributes |= QenSubSDK::Translator::kAttributeUTF16;
    if (bits & 4) attributes |= QenSubSDK::Translator::kAttributeIncludeBOM;
    if (bits & 8) attributes |= 0x2;
    return static_cast<QenSubSDK::Translator::AttributeFlags>(attributes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const bool quiet = [] {
        QenErrReportingSetSink([](const QenErrReport&) {}); // the 'Tran' reports need not reach the log
        return true;
    }();
    (void)quiet;
    static CFStringRef const kKeys[8] = {CFSTR("k0"), CFSTR("k1"), CFSTR("k2"), CFSTR("k3"),
                                         CFSTR("k4"), CFSTR("k5"), CFSTR("k6"), CFSTR("k7")};
    Reader in(bytes, size);
    boost::shared_ptr<QenDaemon::Event> event(new QenDaemon::Event);
    const unsigned count = in.byte() % 32;
    for (unsigned i = 0; i < count && !in.empty(); ++i) {
        const unsigned id = in.byte() % 16;
        const unsigned type = in.byte() % 8;
        size_t length = in.byte();
        const uint8_t* value = in.take(length);
        event->setParameter(id, QenDaemon::EventParameter::withRaw(type, value, length));
    }
    QenSubSDK::EventTranslator translator(event);
    while (in.left() >= 4) {
        const unsigned id = in.byte() % 16;
        const auto coercion = static_cast<QenSubSDK::Translator::CoercionFlags>(in.byte() % 17);
        const auto attributes = attributesOf(in.byte());
        translator.addMapping(kKeys[in.byte() % 8], id, coercion, attributes);
    }
    FuzzSubmission submission;
    translator.translate(&submission);
    return 0;
}
