// qensub inspect [FILE|-] [--json|--xml]: what a serialized submission holds.
#include "Commands.h"
#include "FileInput.h"
#include "JsonValue.h"
#include "ValuePrinter.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace qensub {
namespace {

constexpr const char kUsage[] = "usage: qensub inspect [FILE|-] [--json|--xml]\n"
                                "  prints the binding, properties and data of a serialized submission\n"
                                "  (binary or XML property list; standard input without FILE or with -)\n";

CFDictionaryRef dictionaryEntry(CFDictionaryRef serialized, CFStringRef key) {
    const void* value = CFDictionaryGetValue(serialized, key);
    return value && CFGetTypeID(value) == CFDictionaryGetTypeID() ? static_cast<CFDictionaryRef>(value)
                                                                  : nullptr;
}

} // namespace

int runInspect(int argc, char** argv) {
    std::string path;
    enum class Form { Text, Json, Xml } form = Form::Text;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") return std::fputs(kUsage, stdout), 0;
        if (arg == "--json")
            form = Form::Json;
        else if (arg == "--xml")
            form = Form::Xml;
        else if (path.empty() && (arg == "-" || arg[0] != '-'))
            path = arg;
        else
            return std::fprintf(stderr, "qensub inspect: unexpected argument '%s'\n%s", argv[i], kUsage), 2;
    }
    std::string error;
    ZCFObject<CFDataRef> data = readInput(path, error);
    ZCFObject<CFDictionaryRef> serialized =
        data ? parseSerializedSubmission(data, error) : ZCFObject<CFDictionaryRef>();
    if (!serialized) {
        std::fprintf(stderr, "qensub inspect: %s: %s\n", path.empty() ? "-" : path.c_str(), error.c_str());
        return 1;
    }
    CFDictionaryRef properties = dictionaryEntry(serialized, CFSTR("Properties"));
    CFDictionaryRef submissionData = dictionaryEntry(serialized, CFSTR("SubmissionData"));
    const void* binding = CFDictionaryGetValue(serialized, CFSTR("Binding"));

    switch (form) {
    case Form::Xml: {
        ZCFObject<CFDataRef> xml(CFPropertyListCreateData(kCFAllocatorDefault, serialized,
                                                          kCFPropertyListXMLFormat_v1_0, 0, nullptr));
        if (!xml) return std::fprintf(stderr, "qensub inspect: cannot write it as XML\n"), 1;
        std::fwrite(CFDataGetBytePtr(xml), 1, static_cast<std::size_t>(CFDataGetLength(xml)), stdout);
        return 0;
    }
    case Form::Json: {
        nlohmann::ordered_json out;
        out["binding"] = jsonValue(binding);
        out["properties"] = properties ? jsonObject(properties) : nlohmann::ordered_json::object();
        out["data"] = submissionData ? jsonObject(submissionData) : nlohmann::ordered_json::object();
        std::printf("%s\n",
                    out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
        return 0;
    }
    case Form::Text:
        std::printf("binding: %s\n", describeValue(binding).c_str());
        std::printf("properties:\n");
        if (properties) printDictionary(stdout, properties);
        std::printf("data:\n");
        if (submissionData) printDictionary(stdout, submissionData);
        return 0;
    }
    return 0;
}

} // namespace qensub
