// Translator and EventTranslator: daemon event parameters into submission data.
//
// A client makes an EventTranslator for one event, registers mappings (parameter ID, submission
// data key, output type, encoding options) and calls translate, which stores one value per mapped
// parameter of the event with Submission::setSubmissionDataValue. For each parameter only the first
// mapping of its ID is used; a further mapping of the same ID receives the port of
// kCoercionSocketAddressAndPort. Parameters without a mapping, with an unusable value (a failed read,
// bytes shorter than the conversion reads, text that is not valid Unicode) or whose conversion gives
// nothing are passed over.
//
// Ownership: the translator shares the event and retains every mapping's key until it is destroyed.
// Threads: no lock; one translator is used by one thread at a time.
// Errors: UTF-16 output asked of bytes makes one failure report ('Tran', severity 0) and stores
// nothing. translate throws QenException::LogicError("inTypeRef") when a CF value cannot be created,
// and stops there (values stored before stay); addMapping throws QenException::LogicError for a NULL
// key, the constructor for an empty event pointer and translate for a NULL submission.
#pragma once

#include <QenSubmission/Export.h>

#include <CoreFoundation/CoreFoundation.h>

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>

namespace QenDaemon {
class Event;
}

namespace QenSubSDK {

class Submission;

class QENSUB_EXPORT Translator {
public:
    // The output type of a mapping; values above kCoercionPortString produce nothing.
    enum CoercionFlags : uint32_t {
        kCoercionDefault = 0,
        kCoercionString = 1,
        kCoercionData = 2,
        kCoercionUInt16 = 3,
        kCoercionSInt16 = 4,
        kCoercionUInt32 = 5,
        kCoercionSInt32 = 6,
        kCoercionUInt64 = 7,
        kCoercionSInt64 = 8,
        kCoercionFloat32 = 9,
        kCoercionFloat64 = 10,
        kCoercionInternetDate = 11,
        kCoercionSocketAddressAndPort = 12,
        kCoercionSocketAddress = 13,
        kCoercionPortString = 14,
    };
    // Encoding options, a bit set; other bits are ignored.
    enum AttributeFlags : uint32_t {
        kAttributeBase64 = 0x1,
        kAttributeUTF16 = 0x10,
        kAttributeIncludeBOM = 0x1000,
    };

    virtual ~Translator();
};

constexpr Translator::AttributeFlags operator|(Translator::AttributeFlags a, Translator::AttributeFlags b) {
    return static_cast<Translator::AttributeFlags>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

class QENSUB_EXPORT EventTranslator : public Translator {
public:
    // One registered mapping; copies retain the key, destruction releases it.
    struct QENSUB_EXPORT Mapping {
        Mapping(uint32_t parameterID, CoercionFlags coercion, AttributeFlags attributes, CFTypeRef key);
        Mapping(const Mapping& other);
        Mapping& operator=(const Mapping& other);
        ~Mapping();

        uint32_t parameterID;
        CoercionFlags coercion;
        AttributeFlags attributes;
        CFTypeRef key; // retained, never NULL
    };
    typedef std::multimap<uint32_t, Mapping> Mappings;

    explicit EventTranslator(boost::shared_ptr<QenDaemon::Event> event);
    ~EventTranslator() override;
    EventTranslator(const EventTranslator&) = delete;
    EventTranslator& operator=(const EventTranslator&) = delete;

    // Adds one mapping after any earlier ones of the same ID (the key is retained).
    void addMapping(const void* key, unsigned int parameterID, CoercionFlags coercion,
                    AttributeFlags attributes);
    // Adds the mappings of one ID given as triples (const void* key, int coercion, int attributes)
    // ended by a NULL key, in order.
    void addMapping(unsigned int parameterID, ...);

    // Stores the event's mapped parameters in the submission's data, replacing earlier values.
    virtual void translate(Submission* submission);

private:
    boost::shared_ptr<QenDaemon::Event> _event;
    Mappings _mappings;
};

} // namespace QenSubSDK
