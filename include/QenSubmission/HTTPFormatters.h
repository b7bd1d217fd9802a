// HTTP formatters: HTTPPostDataFormatter writes "key: value" body lines, HTTPHeaderFormatter turns
// every value into a request header field. Both work only with an HTTPTransmission that is
// initialised and not yet sending.
//
// Values: strings as they are; numbers of integer types with "%qi", of floating types with "%f", other
// number types refused; dates as internet time (post body only; the header path renders them through
// HTTPTransmission::addHTTPHeader, which also takes data as base64).
// Ownership: reference counted through ZSharedObject; no reference to the transmission is kept.
// Threads: no lock; one formatter serves one delivery on one thread.
// Errors: a refused value gives false. HTTPPostDataFormatter's constructor throws
// QenException::BadAlloc; its finalize throws QenException::LogicError "inTypeRef" when the body is not
// ASCII and "theTransmission->setHTTPBody( theData )" when the transmission has no request.
#pragma once

#include <QenSubmission/Export.h>
#include <QenSubmission/Formatter.h>

#include <CoreFoundation/CoreFoundation.h>

namespace QenSubSDK {

class QENSUB_EXPORT HTTPPostDataFormatter : public Formatter {
public:
    HTTPPostDataFormatter();
    ~HTTPPostDataFormatter() override;
    HTTPPostDataFormatter(const HTTPPostDataFormatter&) = delete;
    HTTPPostDataFormatter& operator=(const HTTPPostDataFormatter&) = delete;

    // Appends "key: value\r\n"; false for a key that is not a string, a value that cannot be rendered,
    // or a key or rendered value holding CR, LF or NUL (it would add body lines of its own).
    bool formatSubmissionValue(const void* key, const void* value, Transmission* transmission) override;
    // Ends the body with "\r\n" and sets it as the request body of an HTTPTransmission.
    void finalize(Transmission* transmission) override;

private:
    CFMutableStringRef _body;
};

class QENSUB_EXPORT HTTPHeaderFormatter : public Formatter {
public:
    HTTPHeaderFormatter();
    ~HTTPHeaderFormatter() override;

    // HTTPTransmission::addHTTPHeader(key, value); false for a NULL or other transmission or a key that
    // is not a string.
    bool formatSubmissionValue(const void* key, const void* value, Transmission* transmission) override;
};

} // namespace QenSubSDK
