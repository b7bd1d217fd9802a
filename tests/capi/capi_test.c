/* The C interface called from C: bad calls give their code and message and change nothing; typed
 * values come back as they went in, also through the binary form.
 *
 * usage: capi_test FIXTURE_FOLDER (the folder of tests/fixtures/capi) */
#define _XOPEN_SOURCE 700
#include <QenSubmission/qensub.h>

#include <ftw.h>
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Raised by CHECK without any locking, so only the main thread may use CHECK. The worker threads
   count their own failures and hand the number back when they are joined. */
static int failures = 0;
static char control_file[4096];
static char missing_file[4096];

/* A failed check is counted and printed, but the test goes on, so the lines after it must cope
   with the failure. The message arguments are evaluated only on failure. The do/while wrapper
   makes the macro a single statement, which lets it be the body of a loop without braces. */
#define CHECK(condition, ...)                                                                                \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            ++failures;                                                                                      \
            fprintf(stderr, "%s:%d: FAIL: ", __FILE__, __LINE__);                                            \
            fprintf(stderr, __VA_ARGS__);                                                                    \
            fprintf(stderr, "\n");                                                                           \
        }                                                                                                    \
    } while (0)

/* Fixtures the bad calls use, made in main. */
static qensub_report* detection;
/* Must stay without a "module" value: the cases that serialize and send it expect
   QENSUB_ERROR_INCOMPLETE for exactly that reason. */
static qensub_report* ping;

/* Ends the program instead of counting a failure, because the callers use the report without
   looking at it for NULL. The caller owns the result and gives it to qensub_report_free. */
static qensub_report* make(qensub_kind kind, const char* product, const char* component) {
    qensub_report* report = NULL;
    qensub_error error;
    if (qensub_report_create(kind, product, component, &report, &error) != QENSUB_OK) {
        fprintf(stderr, "cannot make a report: %s\n", error.message);
        exit(1);
    }
    return report;
}

/* ---- the table of bad calls ---- */

static qensub_status create_without_out(qensub_error* e) {
    return qensub_report_create(QENSUB_KIND_DETECTION, "P", "C", NULL, e);
}
/* The out parameter shared by the create and read cases. test_bad_calls sets it to NULL before a
   case and expects NULL afterwards, so a refused call that still hands out a report is noticed. */
static qensub_report* created;
static qensub_status create_unknown_kind(qensub_error* e) {
    return qensub_report_create((qensub_kind)99, "P", "C", &created, e);
}
static qensub_status create_without_product(qensub_error* e) {
    return qensub_report_create(QENSUB_KIND_DETECTION, NULL, "C", &created, e);
}
static qensub_status create_with_empty_component(qensub_error* e) {
    return qensub_report_create(QENSUB_KIND_SAMPLE, "P", "", &created, e);
}
/* "/" separates the parts of a binding. "P/Q" with component "C" would give service/P/Q/C, four
   parts, and a binding must split into exactly three to be read back. */
static qensub_status create_with_slash(qensub_error* e) {
    return qensub_report_create(QENSUB_KIND_DETECTION, "P/Q", "C", &created, e);
}
/* The byte 0xFF occurs nowhere in UTF-8, so this product is invalid whatever follows it. */
static qensub_status create_with_bad_utf8(qensub_error* e) {
    return qensub_report_create(QENSUB_KIND_DETECTION, "P\xff", "C", &created, e);
}
static qensub_status create_ping_with_product(qensub_error* e) {
    return qensub_report_create(QENSUB_KIND_STATPING, "P", NULL, &created, e);
}
static qensub_status set_on_null_report(qensub_error* e) {
    return qensub_report_set_text(NULL, "X-Scan-Technology", "x", e);
}
static qensub_status set_null_name(qensub_error* e) {
    return qensub_report_set_text(detection, NULL, "x", e);
}
static qensub_status set_empty_name(qensub_error* e) {
    return qensub_report_set_text(detection, "", "x", e);
}
static qensub_status set_unknown_header(qensub_error* e) {
    return qensub_report_set_text(detection, "X-No-Such-Header", "x", e);
}
/* A name may also be the number of a DataKey in decimal, as "34" and "9" are in the value tests.
   15 lies below the last number but has no name, and it is refused with the same code as an
   unknown header. */
static qensub_status set_unnamed_key(qensub_error* e) {
    return qensub_report_set_text(detection, "15", "x", e);
}
static qensub_status set_key_past_the_last(qensub_error* e) {
    return qensub_report_set_integer(detection, "56", 1, e);
}
static qensub_status set_null_text(qensub_error* e) {
    return qensub_report_set_text(detection, "X-Scan-Technology", NULL, e);
}
/* 0xC3 opens a two-byte character, but 0x28 is "(" and no continuation byte. This is a broken
   sequence, unlike the impossible byte in the product case. */
static qensub_status set_bad_utf8_text(qensub_error* e) {
    return qensub_report_set_text(detection, "X-Scan-Technology", "\xc3\x28", e);
}
static qensub_status set_nan_real(qensub_error* e) {
    return qensub_report_set_real(detection, "X-Scan-Engine-Version", NAN, e);
}
static qensub_status set_infinite_date(qensub_error* e) {
    return qensub_report_set_date(detection, "X-Date-Detected", INFINITY, e);
}
/* NULL is refused here because the size is 3. NULL with size 0 is a valid empty value, which the
   round trip test stores. */
static qensub_status set_null_bytes(qensub_error* e) {
    return qensub_report_set_bytes(detection, "X-Content-Checksum", NULL, 3, e);
}
static qensub_status set_all_standard_to_integer(qensub_error* e) {
    return qensub_report_set_integer(ping, "*", 1, e);
}
/* No test sets X-Checksum-Method, X-Platform-Country or X-Date-Created on `detection`. This case
   and the next two rely on creation having stored a text, an integer and a date there; without
   them the status would be QENSUB_ERROR_NOT_FOUND instead of QENSUB_ERROR_WRONG_TYPE. */
static qensub_status get_text_as_integer(qensub_error* e) {
    int64_t value;
    return qensub_report_get_integer(detection, "X-Checksum-Method", &value, e);
}
static qensub_status get_integer_as_real(qensub_error* e) {
    double value;
    return qensub_report_get_real(detection, "X-Platform-Country", &value, e);
}
static qensub_status get_date_as_text(qensub_error* e) {
    char* text;
    return qensub_report_get_text(detection, "X-Date-Created", &text, e);
}
/* X-Customer-Name is a known header without a value in this report, which tells
   QENSUB_ERROR_NOT_FOUND apart from QENSUB_ERROR_UNKNOWN_NAME. Setting it on `detection` would
   break this case and remove_absent. */
static qensub_status get_absent(qensub_error* e) {
    char* text;
    return qensub_report_get_text(detection, "X-Customer-Name", &text, e);
}
static qensub_status get_without_out(qensub_error* e) {
    return qensub_report_get_text(detection, "X-Checksum-Method", NULL, e);
}
static qensub_status remove_absent(qensub_error* e) {
    return qensub_report_remove(detection, "X-Customer-Name", e);
}
static qensub_status kind_of_null(qensub_error* e) {
    qensub_kind kind;
    return qensub_report_get_kind(NULL, &kind, e);
}
/* NULL is an argument error even with size 0, unlike in qensub_report_set_bytes, and it is not
   reported as bytes that fail to parse. */
static qensub_status read_null_bytes(qensub_error* e) {
    return qensub_report_from_bytes(NULL, 0, &created, e);
}
static const char garbage[] = "this is not a property list";
static qensub_status read_garbage(qensub_error* e) {
    /* One less than sizeof, so that the string's closing NUL is not part of the input. */
    return qensub_report_from_bytes(garbage, sizeof garbage - 1, &created, e);
}
/* A valid property list with an array at the top level, so it passes the parser and is refused for
   its shape, with another message than the garbage above. */
static const char array_list[] =
    "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>a</string></array></plist>";
static qensub_status read_an_array(qensub_error* e) {
    return qensub_report_from_bytes(array_list, sizeof array_list - 1, &created, e);
}
/* Has all three entries of a serialized report in the right types, so only the control ID "Other"
   can be the reason for the refusal. */
static const char other_kind[] =
    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
    "<key>Binding</key><string>Other/P/C</string>"
    "<key>Properties</key><dict><key>controlid</key><string>Other</string></dict>"
    "<key>SubmissionData</key><dict/></dict></plist>";
static qensub_status read_other_kind(qensub_error* e) {
    return qensub_report_from_bytes(other_kind, sizeof other_kind - 1, &created, e);
}
/* Has a control ID but no SubmissionData, so the refusal comes from the rebuilding constructor,
   which throws its "Nil values" error. The expected message in the table repeats that exception
   text letter for letter, so the two must change together. There is no Binding either, and reading
   still gets as far as the rebuild. */
static const char no_data[] =
    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Properties</key><dict>"
    "<key>controlid</key><string>DIS_Ping_{DE95C124-EAC6-4320-90F3-BEDD2F026AA5}</string>"
    "</dict></dict></plist>";
static qensub_status read_report_without_data(qensub_error* e) {
    return qensub_report_from_bytes(no_data, sizeof no_data - 1, &created, e);
}
static qensub_status apply_missing_file(qensub_error* e) {
    return qensub_report_apply_control_file(detection, missing_file, e);
}
/* Uses a report of its own, because the control file does apply to the product and component of
   `detection`. The status is kept in a local so that the report can be freed before returning; the
   case runs twice and makes a new report each time. */
static qensub_status apply_file_without_entry(qensub_error* e) {
    qensub_report* other = make(QENSUB_KIND_DETECTION, "Other Product", "Scanner");
    const qensub_status status = qensub_report_apply_control_file(other, control_file, e);
    qensub_report_free(other);
    return status;
}
/* This text is a well-formed URL, so only its scheme can be refused. Both server cases must leave
   `detection` without a server, which send_without_server depends on. */
static qensub_status server_of_another_scheme(qensub_error* e) {
    return qensub_report_set_server(detection, "ftp://collect.example.test/x", e);
}
static qensub_status server_that_is_no_url(qensub_error* e) {
    return qensub_report_set_server(detection, "no url at all", e);
}
/* The outputs are left uninitialized and are not freed, since the call is expected to fail before
   there is anything to hand out. */
static qensub_status serialize_ping_without_module(qensub_error* e) {
    void* bytes;
    size_t size;
    return qensub_report_serialize(ping, &bytes, &size, e);
}
static qensub_status send_ping_without_module(qensub_error* e) {
    return qensub_report_send_direct(ping, 1, NULL, e);
}
static qensub_status send_without_server(qensub_error* e) {
    return qensub_report_send_direct(detection, 1, NULL, e);
}
/* `detection` has no server either, so expecting QENSUB_ERROR_ARGUMENT rather than
   QENSUB_ERROR_INCOMPLETE also fixes the order: the timeout is checked before the server. */
static qensub_status send_with_negative_timeout(qensub_error* e) {
    return qensub_report_send_direct(detection, -1, NULL, e);
}
/* Holds only where no engine accepts this program. The report has no server here either, and the
   expected code is still the engine's, not QENSUB_ERROR_INCOMPLETE. */
static qensub_status send_to_no_engine(qensub_error* e) {
    return qensub_report_send_to_engine(detection, e);
}

/* One refused call with the status and message it must give. The function takes only the error
   record, so anything else a case needs comes from the static fixtures. */
struct bad_call {
    const char* what;
    qensub_status (*call)(qensub_error*);
    qensub_status code;
    const char* message; /* the whole message, or its beginning when it ends with "..." */
};

/* test_bad_calls runs each entry twice, with and without an error record, so a case must be
   repeatable. It must also leave `detection` unchanged, because the serialized form is compared
   after the last entry. The loop takes the count from the array, so a new case needs only its
   function and a line here. */
static const struct bad_call bad_calls[] = {
    {"create without out", create_without_out, QENSUB_ERROR_ARGUMENT, "out_report is NULL"},
    {"unknown kind", create_unknown_kind, QENSUB_ERROR_UNKNOWN_NAME, "unknown kind 99"},
    {"no product", create_without_product, QENSUB_ERROR_ARGUMENT, "a detection or sample needs a product"},
    {"empty component", create_with_empty_component, QENSUB_ERROR_ARGUMENT,
     "a detection or sample needs a component"},
    {"slash in product", create_with_slash, QENSUB_ERROR_ARGUMENT, "the product must not contain \"/\""},
    {"product not UTF-8", create_with_bad_utf8, QENSUB_ERROR_ARGUMENT, "product is not UTF-8 text"},
    {"ping with product", create_ping_with_product, QENSUB_ERROR_ARGUMENT,
     "a statistics ping takes no product or component"},
    {"NULL report", set_on_null_report, QENSUB_ERROR_ARGUMENT, "report is NULL"},
    {"NULL name", set_null_name, QENSUB_ERROR_ARGUMENT, "name is NULL"},
    {"empty name", set_empty_name, QENSUB_ERROR_ARGUMENT, "the name is empty"},
    {"unknown header", set_unknown_header, QENSUB_ERROR_UNKNOWN_NAME, "'X-No-Such-Header' names no DataKey"},
    {"unnamed DataKey", set_unnamed_key, QENSUB_ERROR_UNKNOWN_NAME, "'15' names no DataKey"},
    {"DataKey past the last", set_key_past_the_last, QENSUB_ERROR_UNKNOWN_NAME, "'56' names no DataKey"},
    {"NULL text", set_null_text, QENSUB_ERROR_ARGUMENT, "text is NULL"},
    {"text not UTF-8", set_bad_utf8_text, QENSUB_ERROR_ARGUMENT, "text is not UTF-8 text"},
    {"NaN real", set_nan_real, QENSUB_ERROR_ARGUMENT, "the real is not finite"},
    {"infinite date", set_infinite_date, QENSUB_ERROR_ARGUMENT, "the date is not finite"},
    {"NULL bytes", set_null_bytes, QENSUB_ERROR_ARGUMENT, "bytes is NULL"},
    {"\"*\" not boolean", set_all_standard_to_integer, QENSUB_ERROR_WRONG_TYPE,
     "the \"*\" key takes a boolean"},
    {"text as integer", get_text_as_integer, QENSUB_ERROR_WRONG_TYPE,
     "'X-Checksum-Method' is not an integer"},
    {"integer as real", get_integer_as_real, QENSUB_ERROR_WRONG_TYPE, "'X-Platform-Country' is not a real"},
    {"date as text", get_date_as_text, QENSUB_ERROR_WRONG_TYPE, "'X-Date-Created' is not text"},
    {"absent value", get_absent, QENSUB_ERROR_NOT_FOUND, "the report has no 'X-Customer-Name'"},
    {"get without out", get_without_out, QENSUB_ERROR_ARGUMENT, "out_text is NULL"},
    {"remove absent", remove_absent, QENSUB_ERROR_NOT_FOUND, "the report has no 'X-Customer-Name'"},
    {"kind of NULL", kind_of_null, QENSUB_ERROR_ARGUMENT, "report is NULL"},
    {"NULL bytes to read", read_null_bytes, QENSUB_ERROR_ARGUMENT, "bytes is NULL"},
    {"not a property list", read_garbage, QENSUB_ERROR_NOT_A_REPORT, "the bytes are not a property list"},
    {"an array", read_an_array, QENSUB_ERROR_NOT_A_REPORT, "the property list is not a serialized report"},
    {"another kind", read_other_kind, QENSUB_ERROR_NOT_A_REPORT, "the report is of no kind this SDK knows"},
    {"no submission data", read_report_without_data, QENSUB_ERROR_NOT_A_REPORT,
     "the report does not rebuild: Invalid serialied data: Nil values"},
    {"missing control file", apply_missing_file, QENSUB_ERROR_CONTROL_FILE,
     "cannot read the control file ..."},
    {"control file without entry", apply_file_without_entry, QENSUB_ERROR_CONTROL_FILE,
     "the control file ..."},
    {"ftp server", server_of_another_scheme, QENSUB_ERROR_ARGUMENT,
     "'ftp://collect.example.test/x' is not an http or https URL"},
    {"server not a URL", server_that_is_no_url, QENSUB_ERROR_ARGUMENT,
     "'no url at all' is not an http or https URL"},
    {"ping without module", serialize_ping_without_module, QENSUB_ERROR_INCOMPLETE,
     "a statistics ping needs a \"module\" value"},
    {"send ping without module", send_ping_without_module, QENSUB_ERROR_INCOMPLETE,
     "a statistics ping needs a \"module\" value"},
    {"send without server", send_without_server, QENSUB_ERROR_INCOMPLETE, "the report has no usable server"},
    {"negative timeout", send_with_negative_timeout, QENSUB_ERROR_ARGUMENT, "timeout_seconds is negative"},
    {"no engine", send_to_no_engine, QENSUB_ERROR_ENGINE,
     "the engine cannot be reached, or this program is not a trusted caller"},
};

/* Messages that quote a path depend on the folder given on the command line, so only their
   beginning is compared. For "the control file ..." the length is 20, and the first 17 characters
   must agree. */
static int message_matches(const char* message, const char* expected) {
    const size_t length = strlen(expected);
    /* The length test comes first, because for a text shorter than three characters the pointer
       would lie before its start. */
    if (length >= 3 && strcmp(expected + length - 3, "...") == 0)
        return strncmp(message, expected, length - 3) == 0;
    return strcmp(message, expected) == 0;
}

/* The serialized form, to see that a bad call changed nothing. */
static void* serialized(qensub_report* report, size_t* size) {
    void* bytes = NULL;
    qensub_error error;
    /* A failure here ends the program, as in make, because test_bad_calls compares the returned
       bytes without a NULL check. On success the caller owns them and releases them with
       qensub_free. */
    if (qensub_report_serialize(report, &bytes, size, &error) != QENSUB_OK) {
        fprintf(stderr, "cannot serialize: %s\n", error.message);
        exit(1);
    }
    return bytes;
}

/* Runs the whole table against the shared fixtures and checks four things for each entry: the
   status, the error record, that no report came out, and that the status is the same without a
   record. The bytes of `detection` before and after then show whether a refused call altered it. */
static void test_bad_calls(void) {
    size_t before_size;
    void* before = serialized(detection, &before_size);
    for (size_t i = 0; i < sizeof bad_calls / sizeof bad_calls[0]; ++i) {
        const struct bad_call* c = &bad_calls[i];
        qensub_error error;
        /* Filled with a nonzero byte, so that a code or a closing NUL found afterwards must have
           been written by the call and is not left over from the stack or the previous case. */
        memset(&error, 0x55, sizeof error);
        created = NULL;
        const qensub_status status = c->call(&error);
        CHECK(status == c->code && error.code == c->code, "%s: status %s, error.code %s, want %s", c->what,
              qensub_status_name(status), qensub_status_name(error.code), qensub_status_name(c->code));
        /* The search for the NUL comes first: without one, message_matches would read past the end
           of the array. The failure text limits its output to the array size for the same reason. */
        CHECK(memchr(error.message, '\0', sizeof error.message) != NULL &&
                  message_matches(error.message, c->message),
              "%s: message '%.*s', want '%s'", c->what, (int)sizeof error.message, error.message, c->message);
        CHECK(created == NULL, "%s: a report was handed out", c->what);
        /* The same call without an error record gives the same status. */
        CHECK(c->call(NULL) == c->code, "%s: another status without an error record", c->what);
    }
    size_t after_size;
    void* after = serialized(detection, &after_size);
    /* Serializing a DIS report adds nothing, so the two forms differ only if a bad call changed it. */
    CHECK(before_size == after_size && memcmp(before, after, before_size) == 0,
          "a bad call changed the report");
    qensub_free(before);
    qensub_free(after);
}

/* Passes when the program gets through it: both release functions must accept NULL as free does.
   The round trip test depends on this when reading back fails and `read` is still NULL. */
static void test_harmless_frees(void) {
    qensub_report_free(NULL);
    qensub_free(NULL);
}

static void test_long_messages_are_cut_between_characters(void) {
    /* 290 characters of two bytes make 580 bytes, which fit in 600 with the NUL and are meant to
       be longer than an error message can hold. */
    char name[600] = "";
    for (int i = 0; i < 290; ++i)
        strcat(name, "\xc3\xa9"); /* é */
    qensub_error error;
    CHECK(qensub_report_set_text(detection, name, "x", &error) == QENSUB_ERROR_UNKNOWN_NAME, "long name");
    const size_t length = strlen(error.message);
    /* The longest text that fits is one byte below the buffer size. Leaving out a character that
       would be split costs one byte more, so a length of size - 1 or size - 2 is expected, and the
       lower bound also lets size - 3 pass. A message cut much too early fails. */
    CHECK(length < QENSUB_ERROR_MESSAGE_SIZE && length > QENSUB_ERROR_MESSAGE_SIZE - 4, "cut to %zu bytes",
          length);
    CHECK(strncmp(error.message, "'\xc3\xa9", 3) == 0, "message begins '%.*s'", 3, error.message);
    /* After the quote only whole two-byte characters. */
    CHECK((length - 1) % 2 == 0, "a character was cut: %zu bytes", length);
}

/* ---- typed values ---- */

static void check_values(qensub_report* report, const char* where) {
    /* Called on the report as it was set and again on the one read back, so both must give
       identical results. The values expected here are those set in
       test_values_round_trip_through_the_binary_form, and the two must be changed together. */
    qensub_error error;
    char* text = NULL;
    /* The value was set as "X-Scan-Technology"; reading it in lower case shows that header names
       match without regard to case. The check mark in the text takes three bytes in UTF-8. */
    CHECK(qensub_report_get_text(report, "x-scan-technology", &text, &error) == QENSUB_OK && text &&
              strcmp(text, "scanner \xe2\x9c\x93") == 0,
          "%s: text: %s", where, error.message);
    qensub_free(text);
    int64_t integer = 0;
    /* Set by its header name, X-Scan-Signatures-Sequence, and read by its number. INT64_MIN is the
       extreme that a detour through a narrower type or a double negation of the sign would most
       easily damage. */
    CHECK(qensub_report_get_integer(report, "34", &integer, &error) == QENSUB_OK && integer == INT64_MIN,
          "%s: integer: %s", where, error.message);
    double real = 0;
    /* Set by its number "9" and read by name. 7.25 has an exact binary form, so comparing with ==
       is valid. */
    CHECK(qensub_report_get_real(report, "X-Scan-Engine-Version", &real, &error) == QENSUB_OK && real == 7.25,
          "%s: real: %s", where, error.message);
    int boolean = 0;
    /* The value was set with 42 and must come back as exactly 1: a nonzero argument is stored as
       true, not as the number. */
    CHECK(qensub_report_get_boolean(report, "X-Customer-Type", &boolean, &error) == QENSUB_OK && boolean == 1,
          "%s: boolean: %s", where, error.message);
    double date = 0;
    /* The half second shows that the fraction is kept, and it is exact in a double, so == is valid
       here too. */
    CHECK(qensub_report_get_date(report, "X-Date-Detected", &date, &error) == QENSUB_OK &&
              date == 1700000000.5,
          "%s: date %f: %s", where, date, error.message);
    void* bytes = NULL;
    size_t size = 0;
    /* The bytes begin with a NUL and end with 0xFF, so treating them as a C string or as text
       would show. */
    CHECK(qensub_report_get_bytes(report, "X-Content-Checksum", &bytes, &size, &error) == QENSUB_OK &&
              size == 4 && memcmp(bytes, "\0\1\2\377", 4) == 0,
          "%s: bytes: %s", where, error.message);
    qensub_free(bytes);
    /* `bytes` still holds the address freed above, so finding NULL proves that the call wrote it.
       An empty value therefore comes with status OK, size 0 and nothing to free. */
    CHECK(qensub_report_get_bytes(report, "X-Sample-Checksum", &bytes, &size, &error) == QENSUB_OK &&
              size == 0 && bytes == NULL,
          "%s: empty bytes: %s", where, error.message);
    qensub_type type = 0;
    /* This header is not set by the test. Its value comes from creating the report and must keep
       its integer type through the binary form. */
    CHECK(qensub_report_get_type(report, "X-Platform-Country", &type, &error) == QENSUB_OK &&
              type == QENSUB_TYPE_INTEGER,
          "%s: type of the country", where);
}

static void test_values_round_trip_through_the_binary_form(void) {
    qensub_report* report = make(QENSUB_KIND_SAMPLE, "Qenvale Antivirus", "Scanner");
    qensub_error error;
    CHECK(qensub_report_set_text(report, "X-Scan-Technology", "scanner \xe2\x9c\x93", &error) == QENSUB_OK,
          "set");
    CHECK(qensub_report_set_integer(report, "X-Scan-Signatures-Sequence", INT64_MIN, &error) == QENSUB_OK,
          "set");
    CHECK(qensub_report_set_real(report, "9", 7.25, &error) == QENSUB_OK, "set");
    CHECK(qensub_report_set_boolean(report, "X-Customer-Type", 42, &error) == QENSUB_OK, "set");
    CHECK(qensub_report_set_date(report, "X-Date-Detected", 1700000000.5, &error) == QENSUB_OK, "set");
    CHECK(qensub_report_set_bytes(report, "X-Content-Checksum", "\0\1\2\377", 4, &error) == QENSUB_OK, "set");
    CHECK(qensub_report_set_bytes(report, "X-Sample-Checksum", NULL, 0, &error) == QENSUB_OK, "set");
    check_values(report, "as set");

    size_t size = 0;
    void* bytes = serialized(report, &size);
    /* "bplist00" is the eight-byte signature of a binary property list. The size is tested first
       so that memcmp stays inside the buffer. */
    CHECK(size > 8 && memcmp(bytes, "bplist00", 8) == 0, "the binary form is a binary property list");
    qensub_report* read = NULL;
    CHECK(qensub_report_from_bytes(bytes, size, &read, &error) == QENSUB_OK, "read: %s", error.message);
    /* The checks on the copy are skipped when reading failed, since that failure is already
       counted and `read` is still NULL. */
    if (read != NULL) {
        check_values(read, "read back");
        qensub_kind kind = 0;
        CHECK(qensub_report_get_kind(read, &kind, &error) == QENSUB_OK && kind == QENSUB_KIND_SAMPLE, "kind");
        char *uuid = NULL, *read_uuid = NULL;
        qensub_report_copy_uuid(report, &uuid, &error);
        qensub_report_copy_uuid(read, &read_uuid, &error);
        /* The two statuses are not looked at; the pointers start as NULL, so a failed copy fails
           here. A UUID in text form has 32 digits and 4 hyphens, 36 characters. Equality shows
           that reading back keeps the identifier instead of making a new one. */
        CHECK(uuid && read_uuid && strlen(uuid) == 36 && strcmp(uuid, read_uuid) == 0, "the uuid is kept");
        qensub_free(uuid);
        qensub_free(read_uuid);
    }
    /* A value set again replaces; a removed one is gone. */
    CHECK(qensub_report_set_text(report, "X-Scan-Technology", "second", &error) == QENSUB_OK, "set again");
    char* text = NULL;
    qensub_report_get_text(report, "X-Scan-Technology", &text, &error);
    CHECK(text && strcmp(text, "second") == 0, "replaced: %s", text ? text : "(none)");
    qensub_free(text);
    CHECK(qensub_report_remove(report, "X-Scan-Technology", &error) == QENSUB_OK, "remove");
    CHECK(qensub_report_get_text(report, "X-Scan-Technology", &text, &error) == QENSUB_ERROR_NOT_FOUND,
          "removed");
    qensub_free(bytes);
    qensub_report_free(read);
    qensub_report_free(report);
}

static void test_names_are_the_header_names(void) {
    qensub_report* report = make(QENSUB_KIND_DETECTION, "P", "C");
    qensub_error error;
    qensub_report_set_text(report, "x-scan-technology", "t", &error);
    char* names = NULL;
    CHECK(qensub_report_copy_names(report, &names, &error) == QENSUB_OK && names, "names: %s", error.message);
    int found_technology = 0, found_guid = 0;
    /* The empty string sorts before any name, so the first comparison holds without a special
       case. The strict "<" also refuses a name that is listed twice. */
    const char* previous = "";
    /* The names lie one after the other, each closed by a NUL, with an empty name at the end. For
       "A\0B\0\0" the steps of strlen + 1 visit offsets 0 and 2 and stop at 4. */
    for (const char* name = names; name && *name; name += strlen(name) + 1) {
        CHECK(strcmp(previous, name) < 0, "names not sorted: %s before %s", previous, name);
        /* The value was set in lower case, but the list must show the header's own spelling.
           X-Platform-GUID is not set here, so it must come from creating the report. */
        found_technology |= strcmp(name, "X-Scan-Technology") == 0;
        found_guid |= strcmp(name, "X-Platform-GUID") == 0;
        previous = name;
    }
    CHECK(found_technology && found_guid, "names lack X-Scan-Technology or X-Platform-GUID");
    qensub_free(names);
    qensub_report_free(report);
}

/* For a ping, a boolean is a request that is settled when the report is serialized: true becomes
   the standard value, false takes the entry out. The results are written back into the report
   itself, which is why they can be read from it afterwards. */
static void test_ping_takes_its_values_when_serialized(void) {
    qensub_report* report = make(QENSUB_KIND_STATPING, NULL, NULL);
    qensub_error error;
    /* Needed before the first serialization: without a "module" value it fails, and the helper
       would end the program. */
    CHECK(qensub_report_set_text(report, "module", "Scan", &error) == QENSUB_OK, "module");
    CHECK(qensub_report_set_boolean(report, "error", 1, &error) == QENSUB_OK, "error");
    CHECK(qensub_report_set_boolean(report, "a", 0, &error) == QENSUB_OK, "a");
    CHECK(qensub_report_set_text(report, "b", "Name", &error) == QENSUB_OK, "b");
    size_t size = 0;
    /* Called for its effect on the report; the bytes themselves are not looked at. */
    void* bytes = serialized(report, &size);
    qensub_free(bytes);
    char* text = NULL;
    /* true asked for the standard value "0"; false left "a" out. */
    CHECK(qensub_report_get_text(report, "error", &text, &error) == QENSUB_OK && text &&
              strcmp(text, "0") == 0,
          "error: %s", error.message);
    qensub_free(text);
    CHECK(qensub_report_get_text(report, "a", &text, &error) == QENSUB_ERROR_NOT_FOUND, "a is left out");
    /* Serializing again keeps the values. */
    bytes = serialized(report, &size);
    qensub_free(bytes);
    CHECK(qensub_report_get_text(report, "b", &text, &error) == QENSUB_OK && text &&
              strcmp(text, "Name") == 0,
          "b: %s", error.message);
    qensub_free(text);
    qensub_report_free(report);
}

static void test_machine_id_is_kept(void) {
    char *first = NULL, *second = NULL;
    qensub_error error;
    CHECK(qensub_copy_machine_id(&first, &error) == QENSUB_OK, "machine id: %s", error.message);
    CHECK(qensub_copy_machine_id(&second, &error) == QENSUB_OK, "machine id: %s", error.message);
    /* Both calls must give the same 36-character UUID text, so the identifier is not made anew
       each time. The two copies are separate results, and each is freed. */
    CHECK(first && second && strlen(first) == 36 && strcmp(first, second) == 0, "machine id %s then %s",
          first ? first : "(none)", second ? second : "(none)");
    qensub_free(first);
    qensub_free(second);
}

/* The counterpart of apply_file_without_entry: the same file, with a product and component that it
   covers. It uses a report of its own and checks only that applying succeeds. */
static void test_control_file_applies(void) {
    qensub_report* report = make(QENSUB_KIND_DETECTION, "Qenvale Antivirus", "Scanner");
    qensub_error error;
    CHECK(qensub_report_apply_control_file(report, control_file, &error) == QENSUB_OK, "apply: %s",
          error.message);
    qensub_report_free(report);
}

/* ---- threads ---- */

enum { kThreads = 4, kReportsPerThread = 25 };

/* Builds, serializes and reads back reports of its own; returns the number of steps that failed. */
static void* build_reports(void* argument) {
    (void)argument;
    /* An integer as wide as a pointer, so that the count can travel through the thread's void*
       result and back without loss. */
    intptr_t failed = 0;
    for (int i = 0; i < kReportsPerThread; ++i) {
        qensub_report* report = NULL;
        qensub_report* read = NULL;
        qensub_error error;
        void* bytes = NULL;
        size_t size = 0;
        int64_t sequence = 0;
        /* Both kinds take turns, so their code runs at the same time in different threads. With i
           from 0 to 24, a thread makes 13 pings and 12 detections. */
        const qensub_kind kind = i % 2 ? QENSUB_KIND_DETECTION : QENSUB_KIND_STATPING;
        /* Each comparison gives 0 or 1, so adding it counts the failed steps. After a failed
           create the report is still NULL, which setting a value refuses with a status, so the
           steps can run on and be counted. */
        failed +=
            qensub_report_create(kind, kind == QENSUB_KIND_STATPING ? NULL : "P",
                                 kind == QENSUB_KIND_STATPING ? NULL : "C", &report, &error) != QENSUB_OK;
        failed +=
            qensub_report_set_text(report, kind == QENSUB_KIND_STATPING ? "module" : "X-Scan-Technology", "t",
                                   &error) != QENSUB_OK;
        /* The loop index is the stored value, so the number read back must be that of this very
           round. A stale value or one from another round is counted as a failure. */
        failed += qensub_report_set_integer(report, kind == QENSUB_KIND_STATPING ? "c" : "34", i, &error) !=
                  QENSUB_OK;
        failed += qensub_report_serialize(report, &bytes, &size, &error) != QENSUB_OK;
        failed += qensub_report_from_bytes(bytes, size, &read, &error) != QENSUB_OK;
        /* A failed read and a wrong number are joined by ||, so together they count as one failed
           step. */
        failed += qensub_report_get_integer(read, kind == QENSUB_KIND_STATPING ? "c" : "34", &sequence,
                                            &error) != QENSUB_OK ||
                  sequence != i;
        qensub_free(bytes);
        qensub_report_free(read);
        qensub_report_free(report);
    }
    return (void*)failed;
}

static void test_reports_on_several_threads_at_once(void) {
    pthread_t threads[kThreads];
    /* All threads are started before the first is joined; joining inside this loop would run them
       one after the other. */
    for (int i = 0; i < kThreads; ++i)
        CHECK(pthread_create(&threads[i], NULL, build_reports, NULL) == 0, "thread");
    for (int i = 0; i < kThreads; ++i) {
        void* failed = NULL;
        pthread_join(threads[i], &failed);
        /* A count of zero comes back as a NULL pointer. The results are examined here, on the main
           thread, where CHECK may be used. */
        CHECK(failed == NULL, "thread %d: %ld steps failed", i, (long)(intptr_t)failed);
    }
}

/* The callback for nftw in main. remove deletes files and empty folders alike, and its nonzero
   result on failure stops the walk. */
static int remove_entry(const char* path, const struct stat* info, int flag, struct FTW* ftw) {
    (void)info;
    (void)flag;
    (void)ftw;
    return remove(path);
}

/* Returns 0 when all checks held, 1 when a check or the preparation failed, and 2 for wrong usage.
   The paths and the state folder must be ready before the first test, and the shared reports
   before test_bad_calls. */
int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: capi_test FIXTURE_FOLDER\n");
        return 2;
    }
    snprintf(control_file, sizeof control_file, "%s/control.xml", argv[1]);
    snprintf(missing_file, sizeof missing_file, "%s/no-such-file.xml", argv[1]);
    /* An array, not a pointer to a literal, because mkdtemp writes the chosen name over the X
       characters in place. */
    char root[] = "/tmp/capi_test.XXXXXX";
    if (mkdtemp(root) == NULL) return perror("mkdtemp"), 1;
    qensub_error error;
    /* Comes before the first report is made, so that the SDK's state goes to the new folder and is
       removed with it, leaving the machine's own state alone. */
    if (qensub_set_state_root(root, &error) != QENSUB_OK) return fprintf(stderr, "%s\n", error.message), 1;

    /* First, so that the threads are the first to use the SDK (its facts and name tables). */
    test_reports_on_several_threads_at_once();
    detection = make(QENSUB_KIND_DETECTION, "Qenvale Antivirus", "Scanner");
    ping = make(QENSUB_KIND_STATPING, NULL, NULL);
    test_bad_calls();
    test_harmless_frees();
    test_long_messages_are_cut_between_characters();
    test_values_round_trip_through_the_binary_form();
    test_names_are_the_header_names();
    test_ping_takes_its_values_when_serialized();
    test_machine_id_is_kept();
    test_control_file_applies();
    qensub_report_free(detection);
    qensub_report_free(ping);

    /* FTW_DEPTH visits the contents before their folder, since a folder that is not empty cannot
       be removed. FTW_PHYS does not follow symbolic links, so the removal stays within the root.
       At most 16 descriptors are open at once. The result is ignored, so a leftover folder does
       not fail the test. */
    nftw(root, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    if (failures > 0) fprintf(stderr, "%d checks failed\n", failures);
    return failures == 0 ? 0 : 1;
}
