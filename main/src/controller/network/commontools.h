// Blocking HTTP helpers on libcurl's easy interface. Servers are verified (system CA bundle, or the
// "ca_file" of /etc/machine.json) with TLS 1.2 or later. libcurl is initialised once per process, on first
// use, and never cleaned up while the process runs, so any thread may call these at any time.
#pragma once

#include <curl/curl.h>

#include <cstdio>
#include <string>

class CommonTools {
public:
    // libcurl write callbacks: append to a std::string, write to a FILE.
    static size_t receive_data(void *data, size_t size, size_t count, void *stream);
    static size_t writedata2file(void *data, size_t size, size_t count, void *file);

    // 0 when the file at the local path (a device path) holds the body, -1 otherwise (a partial file stays).
    static int download_file(const char *url, const char *localPath);
    // libcurl's result code; 2 (CURLE_FAILED_INIT) when no handle can be made.
    static CURLcode HttpGet(const std::string &url, std::string &response, int timeoutSeconds);
    // Sends the whole body with its length. libcurl's result code; 2 when no handle can be made.
    static CURLcode HttpPost(const std::string &url, curl_slist *headers, const std::string &body,
                             std::string &response, int timeoutSeconds);
    // The eight common cloud headers, and the login token header when asked for and one is stored. The
    // caller frees the list with curl_slist_free_all.
    static curl_slist *getHeadBase(bool withToken);
};
