/*
 * Runs blocking HTTP transfers, each on its own easy handle that is made, used and cleaned up
 * within one call. The GET and POST helpers add their options to a shared routine that collects
 * the body in a string, while the file download keeps its own sequence because it must open and
 * close a FILE around the transfer. Both paths check the library's initialisation first and apply
 * the same TLS settings. An HTTP error status fails only the file download; the string helpers
 * return CURLE_OK for a 404 that arrived whole.
 */
#include "network/commontools.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <mutex>

#include "devroot_qt.h"
#include "config/globalfunc.h"
#include "config/printparamater.h"

namespace {

// Threads that arrive together wait in call_once until the one initialisation has ended. Its
// result is kept, so a failed initialisation is not tried again and later calls fail too.
bool curlReady() {
    static std::once_flag once;
    static CURLcode code = CURLE_FAILED_INIT;
    std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_ALL); });
    if (code != CURLE_OK) {
        std::printf("init libcurl failed.\n");
    }
    return code == CURLE_OK;
}

// Verification of the server: the cloud's CA file when one is set, TLS 1.2 or later, no signals.
void secure(CURL *curl) {
    const QString ca = cloudCaFile();
    if (!ca.isEmpty()) {
        // libcurl copies string options, so the temporary byte array may go once the call returns.
        curl_easy_setopt(curl, CURLOPT_CAINFO, QFile::encodeName(ca).constData());
    }
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to match the host name in the URL.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // Without this libcurl may time out name lookups with a signal, which does not suit a process
    // with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
}

// One request into a response string; configure adds what the request is.
template <typename Configure>
CURLcode perform(const std::string &url, std::string &response, int timeoutSeconds, Configure configure) {
    if (!curlReady()) {
        return CURLE_FAILED_INIT;
    }
    CURL *curl = curl_easy_init();
    if (!curl) {
        return CURLE_FAILED_INIT;
    }
    secure(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(timeoutSeconds));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CommonTools::receive_data);
    // The body is appended, so text already in response stays in front of it, and a transfer that
    // breaks off leaves the part received.
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
    configure(curl);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return code;
}

}  // namespace

// libcurl ends the transfer with a write error when a callback reports fewer bytes than it was
// given.
size_t CommonTools::receive_data(void *data, size_t size, size_t count, void *stream) {
    static_cast<std::string *>(stream)->append(static_cast<const char *>(data), size * count);
    return size * count;
}

// libcurl passes a size of 1, so fwrite's item count is also the byte count; a full disk gives a
// smaller one and stops the transfer.
size_t CommonTools::writedata2file(void *data, size_t size, size_t count, void *file) {
    return std::fwrite(data, size, count, static_cast<FILE *>(file));
}

int CommonTools::download_file(const char *url, const char *localPath) {
    if (!curlReady()) {
        return -1;
    }
    CURL *curl = curl_easy_init();
    if (!curl) {
        return -1;
    }
    const std::string hostPath = devroot::path(localPath);
    // Opening empties an existing file, so this comes only after a handle has been obtained.
    FILE *file = std::fopen(hostPath.c_str(), "wb");
    if (!file) {
        curl_easy_cleanup(curl);
        return -1;
    }
    secure(curl);
    if (curl_easy_setopt(curl, CURLOPT_URL, url) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CommonTools::writedata2file) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, file) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L) != CURLE_OK) {
        std::fclose(file);
        curl_easy_cleanup(curl);
        return -1;
    }
    const CURLcode code = curl_easy_perform(curl);
    // Buffered data may reach the disk only at fclose, so a failed close also counts as a failed
    // download.
    const bool closed = std::fclose(file) == 0;
    curl_easy_cleanup(curl);
    if (code != CURLE_OK) {
        std::fprintf(stderr, "curl_easy_perform() failed: %s\n", curl_easy_strerror(code));
        return -1;
    }
    return closed ? 0 : -1;
}

CURLcode CommonTools::HttpGet(const std::string &url, std::string &response, int timeoutSeconds) {
    return perform(url, response, timeoutSeconds, [](CURL *curl) {
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    });
}

CURLcode CommonTools::HttpPost(const std::string &url, curl_slist *headers, const std::string &body,
                               std::string &response, int timeoutSeconds) {
    return perform(url, response, timeoutSeconds, [&](CURL *curl) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        // libcurl keeps only the pointer to the body, which must live until the blocking transfer
        // ends; the explicit size lets it contain zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    });
}

curl_slist *CommonTools::getHeadBase(bool withToken) {
    HttpUniHeaderData data;
    setHttpHeaderData(data, QString());
    // The table points into data, which must outlive the loop below.
    const std::pair<const char *, const QByteArray *> headers[] = {
        {"__KLW_OS_VER_:", &data.osVer},     {"__KLW_PLATFORM_:", &data.platform},
        {"__KLW_APP_ID_:", &data.appId},     {"__KLW_APP_VER_:", &data.appVer},
        {"__KLW_APP_CH_:", &data.appCh},     {"__KLW_REQUESTID_:", &data.requestId},
        {"__KLW_DUID_:", &data.duid},        {"__KLW_OS_LANG_:", &data.osLang},
    };
    curl_slist *list = nullptr;
    for (const auto &h : headers) {
        list = curl_slist_append(list, (std::string(h.first) + h.second->toStdString()).c_str());
    }
    const std::string token = readPrintParamater().jwtToken;
    if (withToken && !token.empty()) {
        list = curl_slist_append(list, ("__KLW_JWTOKEN_:" + token).c_str());
    }
    return list;
}
