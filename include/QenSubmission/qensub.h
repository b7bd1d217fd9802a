/* qensub.h: the C interface of the submission SDK, for products that do not speak CoreFoundation.
 *
 * Plain C99, opaque handles, no CoreFoundation type. A report is a detection, a sample or a
 * statistics ping. Values are set by name, typed: for a detection or a sample the name is a header
 * name such as "X-Scan-Technology" (compared without case) or a DataKey number written in decimal
 * ("8"); for a statistics ping it is the ping key ("module", "b", "version", "*"). A report is shaped
 * by a control file, given a server, serialized to the binary form that `qensub build` writes, read
 * back from it, handed to the submission engine or sent to its server directly.
 *
 * Errors: every function that can fail returns a qensub_status (QENSUB_OK is 0) and fills the
 * qensub_error the caller passes (NULL: the caller wants no text) with the same code and a message.
 * No C++ exception leaves this interface. A call refused for its arguments changes nothing; serializing
 * and sending fill in what they add (a ping's standard values, a detection's submission date) also when
 * they then fail.
 *
 * Ownership: qensub_report_create and qensub_report_from_bytes hand the caller a report that it frees
 * with qensub_report_free (NULL is harmless; freeing twice is not allowed). Text, bytes and names that
 * a function hands out through a pointer to a pointer are the caller's, freed with qensub_free. Input
 * strings and bytes are copied; the caller keeps them.
 *
 * Threads: any thread may call any function. One report is used by one thread at a time; different
 * reports may be used on different threads at once. qensub_set_state_root is called before the other
 * functions, while no other thread uses the SDK. qensub_report_send_direct runs the calling thread's
 * run loop until the send has an outcome.
 */
#ifndef QENSUBMISSION_QENSUB_H
#define QENSUBMISSION_QENSUB_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define QENSUB_C_EXPORT __attribute__((visibility("default")))
#else
#define QENSUB_C_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qensub_report qensub_report;

typedef enum qensub_kind {
    QENSUB_KIND_DETECTION = 1, /* DIS detection: one "X-" request header per value */
    QENSUB_KIND_SAMPLE = 2,    /* DIS sample: "key: value" body lines */
    QENSUB_KIND_STATPING = 3   /* statistics ping: the query of a GET request */
} qensub_kind;

typedef enum qensub_type {
    QENSUB_TYPE_TEXT = 1,
    QENSUB_TYPE_INTEGER = 2,
    QENSUB_TYPE_REAL = 3,
    QENSUB_TYPE_BOOLEAN = 4,
    QENSUB_TYPE_DATE = 5,
    QENSUB_TYPE_BYTES = 6,
    QENSUB_TYPE_OTHER = 7 /* a value of another kind, read from a file (an array, a dictionary) */
} qensub_type;

typedef enum qensub_status {
    QENSUB_OK = 0,
    QENSUB_ERROR_ARGUMENT = 1,     /* a NULL handle or pointer, an empty name, text that is not UTF-8 */
    QENSUB_ERROR_UNKNOWN_NAME = 2, /* a name that is no header name or DataKey, an unknown kind */
    QENSUB_ERROR_WRONG_TYPE = 3,   /* the value has another type than the one asked or allowed */
    QENSUB_ERROR_NOT_FOUND = 4,    /* the report holds no value under the name */
    QENSUB_ERROR_NOT_A_REPORT = 5, /* bytes that are not a serialized report of a known kind */
    QENSUB_ERROR_CONTROL_FILE = 6, /* a control file that cannot be read or has no entry for the report */
    QENSUB_ERROR_INCOMPLETE = 7,   /* the report lacks what serializing or sending needs */
    QENSUB_ERROR_ENGINE = 8,       /* the engine cannot be reached, or does not trust this program */
    QENSUB_ERROR_SEND = 9,         /* the send ended without the report being delivered or confirmed */
    QENSUB_ERROR_NO_MEMORY = 10,
    QENSUB_ERROR_STATE = 11,   /* the persistent state (the machine identity's store) failed */
    QENSUB_ERROR_INTERNAL = 12 /* the SDK failed in a way the other codes do not name */
} qensub_status;

#define QENSUB_ERROR_MESSAGE_SIZE 256

/* The code of a call and its message, NUL-terminated UTF-8, cut to fit. */
typedef struct qensub_error {
    qensub_status code;
    char message[QENSUB_ERROR_MESSAGE_SIZE];
} qensub_error;

/* The outcome of a direct send. result: 0 delivered, 128 server or connection failure, 129 server busy,
 * 130 server unreachable, 255 other. http_status: the server's status code, 0 without an answer.
 * retry_interval: seconds the server asked to wait before trying again, -1 when it asked nothing. */
typedef struct qensub_send_result {
    int result;
    int http_status;
    int retry_interval;
} qensub_send_result;

/* The version of the SDK ("0.1.0"); a static string. */
QENSUB_C_EXPORT const char* qensub_version(void);
/* A static text naming the status ("QENSUB_ERROR_ARGUMENT"); "unknown status" for other numbers. */
QENSUB_C_EXPORT const char* qensub_status_name(qensub_status status);
/* Frees what a function handed out through a pointer to a pointer. NULL is harmless. */
QENSUB_C_EXPORT void qensub_free(void* block);

/* Puts every persistent path of the SDK (settings store, machine identity, message-port folder, the
 * system files it reads) below root, for tests and sandboxed runs; NULL or "" gives the built-in
 * paths back. */
QENSUB_C_EXPORT qensub_status qensub_set_state_root(const char* root, qensub_error* error);
/* The machine identity (a canonical UUID text, made and stored on first use) into *out_text. */
QENSUB_C_EXPORT qensub_status qensub_copy_machine_id(char** out_text, qensub_error* error);

/* A new report into *out_report. A detection or a sample needs a product and a component (UTF-8, no
 * "/"); a statistics ping takes neither (both NULL): its product and component are the ping's own. A new
 * detection or sample holds the platform facts already ("X-Platform-GUID", "X-Date-Created", ...). */
QENSUB_C_EXPORT qensub_status qensub_report_create(qensub_kind kind, const char* product,
                                                   const char* component, qensub_report** out_report,
                                                   qensub_error* error);
QENSUB_C_EXPORT void qensub_report_free(qensub_report* report);
QENSUB_C_EXPORT qensub_status qensub_report_get_kind(const qensub_report* report, qensub_kind* out_kind,
                                                     qensub_error* error);
/* The report's unique identifier (canonical UUID text) into *out_text. */
QENSUB_C_EXPORT qensub_status qensub_report_copy_uuid(const qensub_report* report, char** out_text,
                                                      qensub_error* error);

/* Typed setters; a value under the same name is replaced. Dates are seconds since 1970-01-01 00:00:00
 * UTC; reals and dates must be finite. For a statistics ping a boolean asks for the key's standard value
 * (true) or leaves the key out (false), and "*" true asks for every standard value; the values are
 * filled in when the ping is serialized or sent, which needs a "module" value. */
QENSUB_C_EXPORT qensub_status qensub_report_set_text(qensub_report* report, const char* name,
                                                     const char* text, qensub_error* error);
QENSUB_C_EXPORT qensub_status qensub_report_set_integer(qensub_report* report, const char* name,
                                                        int64_t value, qensub_error* error);
QENSUB_C_EXPORT qensub_status qensub_report_set_real(qensub_report* report, const char* name, double value,
                                                     qensub_error* error);
QENSUB_C_EXPORT qensub_status qensub_report_set_boolean(qensub_report* report, const char* name, int value,
                                                        qensub_error* error);
QENSUB_C_EXPORT qensub_status qensub_report_set_date(qensub_report* report, const char* name,
                                                     double unix_time, qensub_error* error);
QENSUB_C_EXPORT qensub_status qensub_report_set_bytes(qensub_report* report, const char* name,
                                                      const void* bytes, size_t size, qensub_error* error);
/* Removes the value; QENSUB_ERROR_NOT_FOUND when there is none. */
QENSUB_C_EXPORT qensub_status qensub_report_remove(qensub_report* report, const char* name,
                                                   qensub_error* error);

/* Typed getters; QENSUB_ERROR_NOT_FOUND without a value, QENSUB_ERROR_WRONG_TYPE for a value of
 * another type (an integer is not read as a real, nor a real as an integer). */
QENSUB_C_EXPORT qensub_status qensub_report_get_type(const qensub_report* report, const char* name,
                                                     qensub_type* out_type, qensub_error* error);
QENSUB_C_EXPORT qensub_status qensub_report_get_text(const qensub_report* report, const char* name,
                                                     char** out_text, qensub_error* error);
QENSUB_C_EXPORT qensub_status qensub_report_get_integer(const qensub_report* report, const char* name,
                                                        int64_t* out_value, qensub_error* error);
QENSUB_C_EXPORT qensub_status qensub_report_get_real(const qensub_report* report, const char* name,
                                                     double* out_value, qensub_error* error);
QENSUB_C_EXPORT qensub_status qensub_report_get_boolean(const qensub_report* report, const char* name,
                                                        int* out_value, qensub_error* error);
QENSUB_C_EXPORT qensub_status qensub_report_get_date(const qensub_report* report, const char* name,
                                                     double* out_unix_time, qensub_error* error);
/* *out_bytes is NULL when the value is empty. */
QENSUB_C_EXPORT qensub_status qensub_report_get_bytes(const qensub_report* report, const char* name,
                                                      void** out_bytes, size_t* out_size,
                                                      qensub_error* error);
/* The names of the report's values (header names of a detection or sample), sorted, as one block of
 * NUL-terminated strings ended by an empty one ("a\0b\0\0"), into *out_names. */
QENSUB_C_EXPORT qensub_status qensub_report_copy_names(const qensub_report* report, char** out_names,
                                                       qensub_error* error);

/* Applies the control file's entry for the report's service, product and component: limits, servers
 * and identity. QENSUB_ERROR_CONTROL_FILE when the file cannot be read or has no such entry. */
QENSUB_C_EXPORT qensub_status qensub_report_apply_control_file(qensub_report* report, const char* path,
                                                               qensub_error* error);
/* The server the report goes to: an http or https URL. A detection or sample is sent to the URL itself;
 * a statistics ping to its scheme, host, port and path, in place of any server list. */
QENSUB_C_EXPORT qensub_status qensub_report_set_server(qensub_report* report, const char* url,
                                                       qensub_error* error);

/* The binary serialized form into *out_bytes (*out_size bytes). QENSUB_ERROR_INCOMPLETE for a ping
 * without a "module" value. */
QENSUB_C_EXPORT qensub_status qensub_report_serialize(qensub_report* report, void** out_bytes,
                                                      size_t* out_size, qensub_error* error);
/* A report read from a serialized form (binary or XML property list), into *out_report. */
QENSUB_C_EXPORT qensub_status qensub_report_from_bytes(const void* bytes, size_t size,
                                                       qensub_report** out_report, qensub_error* error);

/* Hands the report to the submission engine process, which stores it and delivers it later.
 * QENSUB_ERROR_ENGINE when there is no connection to the engine (not running, or this program's
 * executable is not signed as the SDK requires). QENSUB_OK once the connection has sent it: a message
 * that the engine process then declines is not told to this call but made a failure report of the SDK
 * ('Rmot'), as the engine connection does for every client. */
QENSUB_C_EXPORT qensub_status qensub_report_send_to_engine(qensub_report* report, qensub_error* error);
/* Sends the report to its server now, without an engine, waiting at most timeout_seconds (0: 600) for
 * the outcome, which goes to *out_result when it is not NULL. QENSUB_OK only when the result is 0;
 * QENSUB_ERROR_SEND when the server did not take the report or no outcome came in time (the outcome
 * then says why: result 255, http_status 0 when no answer came); QENSUB_ERROR_INCOMPLETE when the
 * report has no usable server. */
QENSUB_C_EXPORT qensub_status qensub_report_send_direct(qensub_report* report, double timeout_seconds,
                                                        qensub_send_result* out_result, qensub_error* error);

#ifdef __cplusplus
}
#endif

#endif /* QENSUBMISSION_QENSUB_H */
