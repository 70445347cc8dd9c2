// Video upload kit: sends a local video to the cloud's video-on-demand store over HTTPS with libcurl.
// Replaces the vendor upload kit of the printer's image; the call surface is the one the firmware uses.
// Protocol of this layer (the fake cloud of the tests plays the service):
//   POST <endpoint>CreateUploadVideo   JSON body: the request's non-empty parameters, "RegionId",
//                                      "AccessKeyId", "SecurityToken"; reply: JSON with "VideoId" and
//                                      "UploadAddress" (a path below the endpoint)
//   POST <endpoint><address>?part=N&offset=O   the file in parts of partSize bytes, in order
//   POST <endpoint><address>?complete=1&size=S ends the upload
// Every request carries "X-Vod-Key" (access key id), "X-Vod-Token" (security token) and "X-Vod-Signature",
// the hex HMAC-SHA256 under the access key secret of the body (create) or of "<address> <offset> <length>"
// (parts, completion); the secret itself never leaves the device.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct VodCredential {
    std::string regionId;
    std::string accessKeyId;
    std::string accessKeySecret;
    std::string securityToken;
};

// The parameters of the service's create call; an empty text is not sent.
struct CreateUploadVideoRequest {
    std::string Title;
    std::string FileName;
    std::string FileSize;
    std::string Description;
    std::string CoverURL;
    std::string CateId;
    std::string Tags;
    std::string TemplateGroupId;
    std::string WorkflowId;
    std::string UserData;
    std::string StorageLocation;
};

struct UploadOptions {
    std::string endpoint;  // service address ending in "/"; nothing is sent while it is empty
    std::string caFile;    // trusted CA file instead of the system bundle, when set
    int64_t partSize = 8 << 20;
    long connectTimeoutSeconds = 10;
    long lowSpeedSeconds = 30;  // a part that moves under 1 byte/s for this long fails
    // Called on the calling thread with (bytes sent, total bytes) after each part.
    std::function<void(int64_t, int64_t)> progress;
};

struct VodApiResponse {
    int code = 0;        // 200 when the create call and the whole file succeeded; else the failing HTTP
                         // status, or 0 when no answer came
    std::string result;  // the create call's reply
};

VodApiResponse uploadLocalVideo(const VodCredential &credential, const CreateUploadVideoRequest &request,
                                const std::string &localPath, UploadOptions &options);
