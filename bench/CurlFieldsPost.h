// The plain-curl baseline of the benchmarks that post detections: an empty POST over HTTP/1.1 whose
// values travel as header fields, on one easy handle, without curl's own "Expect" and "Content-Type"
// fields. The handle keeps its connection alive unless told to open a new one for every request.
#pragma once

#include <curl/curl.h>

#include <string>
#include <vector>

class CurlFieldsPost {
public:
    // fields: whole header lines, "Name: value".
    CurlFieldsPost(std::string url, const std::vector<std::string>& fields, bool newConnectionEachTime)
        : _url(std::move(url)), _easy(curl_easy_init()), _forbidReuse(newConnectionEachTime ? 1L : 0L) {
        for (const std::string& field : fields)
            _fields = curl_slist_append(_fields, field.c_str());
        _fields = curl_slist_append(_fields, "Expect:");
        _fields = curl_slist_append(_fields, "Content-Type:");
    }
    ~CurlFieldsPost() {
        curl_slist_free_all(_fields);
        curl_easy_cleanup(_easy);
    }
    CurlFieldsPost(const CurlFieldsPost&) = delete;
    CurlFieldsPost& operator=(const CurlFieldsPost&) = delete;

    // Whether curl completed the exchange; status, where given, receives the answer's status code.
    bool send(long* status = nullptr) {
        curl_easy_setopt(_easy, CURLOPT_URL, _url.c_str());
        curl_easy_setopt(_easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
        curl_easy_setopt(_easy, CURLOPT_FORBID_REUSE, _forbidReuse);
        curl_easy_setopt(_easy, CURLOPT_POST, 1L);
        curl_easy_setopt(_easy, CURLOPT_POSTFIELDSIZE, 0L);
        curl_easy_setopt(_easy, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(_easy, CURLOPT_HTTPHEADER, _fields);
        curl_easy_setopt(_easy, CURLOPT_WRITEFUNCTION, discard);
        if (curl_easy_perform(_easy) != CURLE_OK) return false;
        return status == nullptr || curl_easy_getinfo(_easy, CURLINFO_RESPONSE_CODE, status) == CURLE_OK;
    }

private:
    static size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

    std::string _url;
    CURL* _easy;
    long _forbidReuse;
    curl_slist* _fields = nullptr;
};
