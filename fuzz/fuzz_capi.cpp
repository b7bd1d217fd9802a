// libFuzzer target: the C interface reads an arbitrary property list (binary or XML) as a report, then
// names, types and reads every value and serializes it again, as a C caller would. Any input must give
// a status and a message, never a crash, a leak or an exception out of the interface.
#include <QenSubmission/qensub.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

void readValue(qensub_report* report, const char* name) {
    qensub_error error;
    qensub_type type = QENSUB_TYPE_OTHER;
    if (qensub_report_get_type(report, name, &type, &error) != QENSUB_OK) return;
    char* text = nullptr;
    void* bytes = nullptr;
    size_t size = 0;
    int64_t integer = 0;
    double real = 0;
    int boolean = 0;
    switch (type) {
    case QENSUB_TYPE_TEXT:
        if (qensub_report_get_text(report, name, &text, &error) == QENSUB_OK) qensub_free(text);
        break;
    case QENSUB_TYPE_INTEGER:
        qensub_report_get_integer(report, name, &integer, &error);
        break;
    case QENSUB_TYPE_REAL:
        qensub_report_get_real(report, name, &real, &error);
        break;
    case QENSUB_TYPE_BOOLEAN:
        qensub_report_get_boolean(report, name, &boolean, &error);
        break;
    case QENSUB_TYPE_DATE:
        qensub_report_get_date(report, name, &real, &error);
        break;
    case QENSUB_TYPE_BYTES:
        if (qensub_report_get_bytes(report, name, &bytes, &size, &error) == QENSUB_OK) qensub_free(bytes);
        break;
    case QENSUB_TYPE_OTHER:
        qensub_report_get_text(report, name, &text, &error);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The platform facts and the machine GUID of a rebuilt report's kind come from a private root.
    static char root[] = "/tmp/fuzz_capi.XXXXXX";
    if (mkdtemp(root) == nullptr) return 0;
    qensub_set_state_root(root, nullptr);
    std::atexit([] { std::filesystem::remove_all(root); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qensub_report* report = nullptr;
    qensub_error error;
    if (qensub_report_from_bytes(data, size, &report, &error) != QENSUB_OK) return 0;
    char* names = nullptr;
    if (qensub_report_copy_names(report, &names, &error) == QENSUB_OK) {
        for (const char* name = names; *name != '\0'; name += std::strlen(name) + 1)
            readValue(report, name);
        qensub_free(names);
    }
    char* uuid = nullptr;
    if (qensub_report_copy_uuid(report, &uuid, &error) == QENSUB_OK) qensub_free(uuid);
    void* bytes = nullptr;
    size_t length = 0;
    if (qensub_report_serialize(report, &bytes, &length, &error) == QENSUB_OK) qensub_free(bytes);
    qensub_report_free(report);
    return 0;
}
