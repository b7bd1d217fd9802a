// EventTranslator: walks the event's parameters, reads each mapped one and converts it by the
// conversion table.
#include <QenSubmission/EventTranslator.h>

#include "translate/ConversionTable.h"
#include "translate/NumberValues.h"

#include <QenBase/QenException.h>
#include <QenDaemon/Event.h>
#include <QenSubmission/Submission.h>

#include <cstdarg>
#include <cstring>
#include <iterator>

namespace QenSubSDK {

namespace {

// Ends a va_list on every way out.
class ArgumentsEnd {
public:
    explicit ArgumentsEnd(va_list& arguments) : _arguments(arguments) {}
    ~ArgumentsEnd() { va_end(_arguments); }
    ArgumentsEnd(const ArgumentsEnd&) = delete;
    ArgumentsEnd& operator=(const ArgumentsEnd&) = delete;

private:
    va_list& _arguments;
};

unsigned long wideLength(const char32_t* text) {
    unsigned long length = 0;
    while (text[length] != 0)
        ++length;
    return length;
}

// Reads the value of a parameter of type 0 to 4 as the table's cells take it; false when it cannot
// be had.
bool readValue(const QenDaemon::Event& event, unsigned int id, const QenDaemon::EventParameter& parameter,
               translate::ParameterValue& value) {
    switch (parameter.getType()) {
    case QenDaemon::kEventParameterTypeData: {
        void* bytes = nullptr;
        if (!parameter.getValueAsData(&bytes, value.size)) return false;
        value.bytes = static_cast<const unsigned char*>(bytes);
        return true;
    }
    case QenDaemon::kEventParameterTypeString: {
        const char* text = static_cast<const char*>(parameter.getValueAsString());
        if (text == nullptr) return false;
        value.bytes = reinterpret_cast<const unsigned char*>(text);
        value.size = std::strlen(text);
        return true;
    }
    case QenDaemon::kEventParameterTypeWideString: {
        const char32_t* text = static_cast<const char32_t*>(parameter.getValueAsString());
        if (text == nullptr) return false;
        value.bytes = reinterpret_cast<const unsigned char*>(text);
        value.size = wideLength(text) * 4;
        return true;
    }
    case QenDaemon::kEventParameterTypeSInt32: {
        int integer = 0;
        if (!event.getParameterValueAsInteger(id, integer)) return false;
        value.integer = integer;
        return true;
    }
    default: { // kEventParameterTypeSInt64
        int64_t integer = 0;
        if (!event.getParameterValueAsInteger(id, integer)) return false;
        value.integer = integer;
        return true;
    }
    }
}

} // namespace

Translator::~Translator() {}

EventTranslator::Mapping::Mapping(uint32_t parameterID_, CoercionFlags coercion_, AttributeFlags attributes_,
                                  CFTypeRef key_)
    : parameterID(parameterID_), coercion(coercion_), attributes(attributes_), key(CFRetain(key_)) {}

EventTranslator::Mapping::Mapping(const Mapping& other)
    : parameterID(other.parameterID), coercion(other.coercion), attributes(other.attributes),
      key(CFRetain(other.key)) {}

EventTranslator::Mapping& EventTranslator::Mapping::operator=(const Mapping& other) {
    CFTypeRef previous = key;
    parameterID = other.parameterID;
    coercion = other.coercion;
    attributes = other.attributes;
    key = CFRetain(other.key);
    CFRelease(previous);
    return *this;
}

EventTranslator::Mapping::~Mapping() {
    CFRelease(key);
}

EventTranslator::EventTranslator(boost::shared_ptr<QenDaemon::Event> event) : _event(std::move(event)) {
    if (!_event) throw QenException::LogicError("event == NULL");
}

EventTranslator::~EventTranslator() {
    _mappings.clear(); // releases the keys before the share of the event is given up
}

void EventTranslator::addMapping(const void* key, unsigned int parameterID, CoercionFlags coercion,
                                 AttributeFlags attributes) {
    if (key == nullptr) throw QenException::LogicError("key == NULL");
    _mappings.emplace(parameterID, Mapping(parameterID, coercion, attributes, key));
}

void EventTranslator::addMapping(unsigned int parameterID, ...) {
    va_list arguments;
    va_start(arguments, parameterID);
    ArgumentsEnd end(arguments);
    for (;;) {
        const void* key = va_arg(arguments, const void*);
        if (key == nullptr) break;
        const int coercion = va_arg(arguments, int);
        const int attributes = va_arg(arguments, int);
        addMapping(key, parameterID, static_cast<CoercionFlags>(coercion),
                   static_cast<AttributeFlags>(attributes));
    }
}

void EventTranslator::translate(Submission* submission) {
    if (submission == nullptr) throw QenException::LogicError("submission == NULL");
    const QenDaemon::Event& event = *_event;
    for (const auto& entry : event.getParameters()) {
        const unsigned int id = entry.first;
        const QenDaemon::EventParameter& parameter = entry.second;
        const auto mappings = _mappings.equal_range(id);
        if (mappings.first == mappings.second) continue;
        const Mapping& mapping = mappings.first->second;
        const unsigned int type = parameter.getType();

        if (type == QenDaemon::kEventParameterTypeDouble) { // the coercion does not matter
            double value = 0;
            if (!event.getParameterValueAsInteger(id, value)) continue;
            ZCFObject<CFNumberRef> number(translate::createNumber(kCFNumberDoubleType, &value));
            submission->setSubmissionDataValue(mapping.key, number);
            continue;
        }
        if (type >= translate::kTableTypes || mapping.coercion >= translate::kTableCoercions) continue;
        const translate::Conversion conversion = translate::kConversionTable[mapping.coercion].byType[type];
        if (conversion == nullptr) continue;
        translate::ParameterValue value{};
        if (!readValue(event, id, parameter, value)) continue;

        translate::ConversionOutput output;
        conversion(value, mapping.attributes, output);
        if (output.value.get() != nullptr) submission->setSubmissionDataValue(mapping.key, output.value);
        const auto next = std::next(mappings.first);
        if (output.port.get() != nullptr && next != mappings.second) {
            submission->setSubmissionDataValue(next->second.key, output.port);
        }
    }
}

} // namespace QenSubSDK
