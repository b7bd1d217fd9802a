/* Builds a detection through the C interface and sends it: to its server directly, or through the
 * submission engine.
 *
 * usage: send_detection [--root DIR] [--control-file FILE] (--server URL | --engine)
 *   --root DIR           keep the SDK's persistent state below DIR (a sandbox)
 *   --control-file FILE  shape the detection by the control file's entry (limits, servers)
 *   --server URL         send it to URL now and print the outcome
 *   --engine             hand it to qensub-engine, which delivers it
 * Exit status 0 when the detection was delivered (--server) or handed over (--engine). */
#include <QenSubmission/qensub.h>

#include <stdio.h>
#include <string.h>

static int failed(const char* step, const qensub_error* error) {
    fprintf(stderr, "send_detection: %s: %s (%s)\n", step, error->message, qensub_status_name(error->code));
    return 1;
}

int main(int argc, char** argv) {
    const char* root = NULL;
    const char* control_file = NULL;
    const char* server = NULL;
    int engine = 0;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--root") == 0 && i + 1 < argc)
            root = argv[++i];
        else if (strcmp(argv[i], "--control-file") == 0 && i + 1 < argc)
            control_file = argv[++i];
        else if (strcmp(argv[i], "--server") == 0 && i + 1 < argc)
            server = argv[++i];
        else if (strcmp(argv[i], "--engine") == 0)
            engine = 1;
        else {
            fprintf(stderr,
                    "usage: send_detection [--root DIR] [--control-file FILE] (--server URL | --engine)\n");
            return 2;
        }
    }

    if (!engine && server == NULL) {
        fprintf(stderr, "send_detection: give --server URL or --engine\n");
        return 2;
    }

    qensub_error error;
    if (root != NULL && qensub_set_state_root(root, &error) != QENSUB_OK) return failed("state root", &error);

    qensub_report* detection = NULL;
    if (qensub_report_create(QENSUB_KIND_DETECTION, "Qenvale Antivirus", "Scanner", &detection, &error) !=
        QENSUB_OK)
        return failed("create", &error);

    int status = 1;
    /* Values by header name or DataKey number (8 is "X-Scan-Technology"), typed. */
    if (qensub_report_set_text(detection, "8", "example-scanner", &error) != QENSUB_OK ||
        qensub_report_set_text(detection, "X-Scan-Engine-Version", "7.1", &error) != QENSUB_OK ||
        qensub_report_set_text(detection, "X-Scan-Threat-Categories", "EICAR-Test-File", &error) !=
            QENSUB_OK ||
        qensub_report_set_integer(detection, "X-Scan-Signatures-Sequence", 4711, &error) != QENSUB_OK ||
        qensub_report_set_date(detection, "X-Date-Detected", 1700000000.0, &error) != QENSUB_OK) {
        failed("set", &error);
        goto done;
    }
    if (control_file != NULL &&
        qensub_report_apply_control_file(detection, control_file, &error) != QENSUB_OK) {
        failed("control file", &error);
        goto done;
    }

    if (engine) {
        if (qensub_report_send_to_engine(detection, &error) != QENSUB_OK) {
            failed("send to the engine", &error);
            goto done;
        }
        printf("handed to the engine\n");
        status = 0;
    } else {
        qensub_send_result result;
        if (qensub_report_set_server(detection, server, &error) != QENSUB_OK) {
            failed("server", &error);
            goto done;
        }
        const qensub_status sent = qensub_report_send_direct(detection, 0, &result, &error);
        printf("result %d, HTTP status %d, retry interval %d\n", result.result, result.http_status,
               result.retry_interval);
        if (sent != QENSUB_OK) {
            failed("send", &error);
            goto done;
        }
        status = 0;
    }

done:
    qensub_report_free(detection);
    return status;
}
