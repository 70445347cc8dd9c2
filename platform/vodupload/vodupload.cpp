/*
 * Uploads a local file over HTTP in three stages: a create call that yields an address, the file's
 * parts in order, and a completion call. uploadLocalVideo drives them one after another on the
 * calling thread, and each goes through post, which signs and sends it. One curl handle serves the
 * whole upload, so its connection can be reused between requests. The first status other than 200
 * ends the upload and becomes the response code.
 */
#include "vodupload.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Called by libcurl for each piece of a reply, which may arrive in several. Returning fewer bytes
// than were offered would make libcurl abort the transfer.
size_t appendReply(void *data, size_t size, size_t count, void *out) {
    static_cast<std::string *>(out)->append(static_cast<const char *>(data), size * count);
    return size * count;
}

// SHA-256 gives 32 bytes, so the text has 64 lowercase digits, high half of each byte first: 0xa7
// becomes "a7".
std::string hmacHex(const std::string &key, const char *data, size_t length) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char *>(data),
         length, digest, &digestLength);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < digestLength; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

struct Easy {
    CURL *handle = nullptr;
    Easy() {
        static std::once_flag once;
        // The global set-up must happen once in the process, before the first handle, even when
        // uploads start on several threads.
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        handle = curl_easy_init();
    }
    ~Easy() {
        if (handle) {
            curl_easy_cleanup(handle);
        }
    }
};

// One POST on the shared handle; the HTTP status, or 0 when no answer came.
int post(CURL *curl, const UploadOptions &options, const VodCredential &credential, const std::string &url,
         const char *body, size_t length, const std::string &signedText, std::string &reply) {
    curl_slist *headers = nullptr;
    headers = curl_slist_append(headers, ("X-Vod-Key: " + credential.accessKeyId).c_str());
    headers = curl_slist_append(headers, ("X-Vod-Token: " + credential.securityToken).c_str());
    headers = curl_slist_append(
        headers, ("X-Vod-Signature: " +
                  hmacHex(credential.accessKeySecret, signedText.data(), signedText.size()))
                     .c_str());
    headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
    // An empty value removes the header, so libcurl does not wait for a "100 Continue" before
    // sending a large part.
    headers = curl_slist_append(headers, "Expect:");
    reply.clear();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!options.caFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, options.caFile.c_str());
    }
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options.lowSpeedSeconds);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl does not copy the body; it must stay unchanged until curl_easy_perform returns. The
    // explicit size lets parts contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendReply);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    }
    // The handle outlives this call, so it must let go of the list before the list is freed.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    return static_cast<int>(status);
}

// Builds the create call's JSON through pointers to the members, so adding a parameter takes one
// more row. Empty values are left out.
QByteArray createBody(const VodCredential &credential, const CreateUploadVideoRequest &r) {
    QJsonObject o;
    const std::pair<const char *, const std::string *> members[] = {
        {"Title", &r.Title},
        {"FileName", &r.FileName},
        {"FileSize", &r.FileSize},
        {"Description", &r.Description},
        {"CoverURL", &r.CoverURL},
        {"CateId", &r.CateId},
        {"Tags", &r.Tags},
        {"TemplateGroupId", &r.TemplateGroupId},
        {"WorkflowId", &r.WorkflowId},
        {"UserData", &r.UserData},
        {"StorageLocation", &r.StorageLocation},
        {"RegionId", &credential.regionId},
        {"AccessKeyId", &credential.accessKeyId},
        {"SecurityToken", &credential.securityToken},
    };
    for (const auto &m : members) {
        if (!m.second->empty()) {
            o.insert(m.first, QString::fromStdString(*m.second));
        }
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

struct FileCloser {
    void operator()(FILE *f) const { fclose(f); }
};

}  // namespace

VodApiResponse uploadLocalVideo(const VodCredential &credential, const CreateUploadVideoRequest &request,
                                const std::string &localPath, UploadOptions &options) {
    VodApiResponse response;
    if (options.endpoint.empty()) {
        return response;
    }
    // The "e" closes the descriptor in any program started by exec during the upload.
    std::unique_ptr<FILE, FileCloser> file(fopen(localPath.c_str(), "rbe"));
    if (!file) {
        return response;
    }
    fseeko(file.get(), 0, SEEK_END);
    // The size is fixed here and decides when the part loop ends and what the completion call
    // reports.
    const int64_t total = ftello(file.get());
    fseeko(file.get(), 0, SEEK_SET);
    Easy easy;
    if (!easy.handle || total < 0) {
        return response;
    }

    const QByteArray body = createBody(credential, request);
    // The signature covers exactly the bytes sent, so the JSON is produced once and used for both.
    const std::string bodyText = body.toStdString();
    int status = post(easy.handle, options, credential, options.endpoint + "CreateUploadVideo", body.constData(),
                      static_cast<size_t>(body.size()), bodyText, response.result);
    if (status != 200) {
        response.code = status;
        return response;
    }
    // A reply that is not a JSON object gives an empty object, hence an empty address, which is
    // refused below.
    const QJsonObject created = QJsonDocument::fromJson(QByteArray::fromStdString(response.result)).object();
    std::string address = created.value("UploadAddress").toString().toStdString();
    // The address is a path below the service; anything that could leave it is refused.
    if (address.empty() || address.find("..") != std::string::npos || address.find("://") != std::string::npos ||
        address.find_first_of("?#\r\n ") != std::string::npos) {
        response.code = 0;
        return response;
    }
    // The endpoint already ends in a slash. The shortened address is also the one signed: "/a/b"
    // is signed as "a/b".
    while (!address.empty() && address[0] == '/') {
        address.erase(0, 1);
    }
    const std::string base = options.endpoint + address;

    // With the default 8388608, a file of 20971520 bytes goes out as parts at offsets 0, 8388608
    // and 16777216, the last 4194304 bytes long. An empty file has no parts and goes straight to
    // completion.
    const int64_t partSize = options.partSize > 0 ? options.partSize : (8 << 20);
    std::vector<char> part(static_cast<size_t>(partSize));
    std::string reply;
    int64_t sent = 0;
    for (int index = 0; sent < total; ++index) {
        const size_t length = fread(part.data(), 1, part.size(), file.get());
        if (length == 0) {
            response.code = 0;  // the file shrank under us
            return response;
        }
        const std::string query = "?part=" + std::to_string(index) + "&offset=" + std::to_string(sent);
        // Part replies go to their own string, so response.result keeps the create reply. The
        // signed text ties the part to its address, offset and length.
        status = post(easy.handle, options, credential, base + query, part.data(), length,
                      address + " " + std::to_string(sent) + " " + std::to_string(length), reply);
        if (status != 200) {
            response.code = status;
            return response;
        }
        sent += static_cast<int64_t>(length);
        if (options.progress) {
            options.progress(sent, total);
        }
    }
    // The completion is signed like a part of length 0 at the end of the file.
    status = post(easy.handle, options, credential, base + "?complete=1&size=" + std::to_string(total), "", 0,
                  address + " " + std::to_string(total) + " 0", reply);
    response.code = status;
    return response;
}
