/*
 * Turns the text of one RTSP request into fields of sess->req and a status in sess->resp.
 * parse_rtsp_req takes a request that init_method_handler has prepared with status 200 and reads
 * the request line, then the headers. Protocol errors are written to resp->status, where a later
 * one replaces an earlier one. A status still at 200 ends in REQ_PARSED, another one in
 * REQ_REFUSED, and a failed allocation in REQ_FAILED. The word and line helpers return pointers
 * into the same NUL-terminated text and leave it unchanged.
 */
#include "rtsp_req_parse.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "rtsp_session.h"
#include "uvs_log.h"

namespace {

// A method's place here is the number stored in req->method, so reordering the table renumbers the
// methods.
const char *const kMethods[] = {"OPTIONS", "DESCRIBE", "SETUP", "PLAY", "PAUSE", "TEARDOWN"};

// Null when memory runs out. The request owns the copy, and free_method_handler frees it.
char *copy_word(const char *word) {
    int len = get_word_len(word);
    char *out = static_cast<char *>(malloc((size_t)len + 1));
    if (out != nullptr) {
        memcpy(out, word, (size_t)len);
        out[len] = '\0';
    }
    return out;
}

bool starts_with(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// A decimal number of at most five digits, not above hi; p moves past it.
bool read_number(const char **p, unsigned hi, unsigned *out) {
    unsigned v = 0;
    int digits = 0;
    for (; **p >= '0' && **p <= '9'; ++*p) {
        // Five digits keep v at 99999 or less, so it cannot overflow before the test against hi:
        // as a port, 70000 fails that test and 100000 fails here.
        if (++digits > 5) {
            return false;
        }
        v = v * 10u + (unsigned)(**p - '0');
    }
    *out = v;
    return digits > 0 && v <= hi;
}

// "=a-b" up to the end of the parameter, both numbers from lo to hi.
bool read_pair(const char *p, const char *end, unsigned lo, unsigned hi, unsigned *a, unsigned *b) {
    // The tests stop at the first mismatch, so p does not run past the terminator: "=5000-5001"
    // gives 5000 and 5001, while "=5000" fails at the missing '-'.
    if (*p++ != '=' || !read_number(&p, hi, a) || *p++ != '-' || !read_number(&p, hi, b)) {
        return false;
    }
    // Reaching end exactly rules out trailing text, as in "=5000-5001x".
    return p == end && *a >= lo && *b >= lo;
}

bool ends_param(char c) { return c == '\0' || c == ';' || c == ',' || c == '\r' || c == '\n'; }

// Reads the first transport of the header into the request. False unless it is one the server serves: RTP
// over UDP with the client's port pair, or over TCP with a pair of interleaved channels.
bool parse_transport(rtsp_req *req, const char *p) {
    uint8_t kind = TRANSPORT_NONE;
    bool ports = false;
    bool channels = false;
    for (;;) {
        while (*p == ';') {
            ++p;
        }
        const char *end = p;
        while (!ends_param(*end)) {
            ++end;
        }
        if (end == p) {
            break;
        }
        unsigned a = 0;
        unsigned b = 0;
        // The longer name is tested first: "RTP/AVP" is a prefix of it and would turn a TCP
        // request into UDP. Parameters that match no branch, such as "unicast", are skipped.
        if (starts_with(p, "RTP/AVP/TCP")) {
            kind = TRANSPORT_TCP;
        } else if (starts_with(p, "RTP/AVP/UDP") || starts_with(p, "RTP/AVP")) {
            kind = TRANSPORT_UDP;
        } else if (starts_with(p, "client_port")) {
            if (!read_pair(p + 11, end, 1, 65535, &a, &b)) {
                return false;
            }
            req->cli_rtp_port = (uint16_t)a;
            req->cli_rtcp_port = (uint16_t)b;
            ports = true;
        } else if (starts_with(p, "interleaved")) {
            if (!read_pair(p + 11, end, 0, 255, &a, &b)) {
                return false;
            }
            req->intlvd_rtp_ch = (uint8_t)a;
            req->intlvd_rtcp_ch = (uint8_t)b;
            channels = true;
        }
        p = end;
        if (*p != ';') {
            break;  // ',' begins another transport, which is not looked at
        }
    }
    // A transport counts only with its own kind of pair: "RTP/AVP;unicast;client_port=5000-5001"
    // gives UDP, but "RTP/AVP/TCP;client_port=5000-5001" leaves channels false and is not taken.
    if ((kind == TRANSPORT_UDP && ports) || (kind == TRANSPORT_TCP && channels)) {
        req->transport = kind;
    }
    return req->transport != TRANSPORT_NONE;
}

void parse_req_line(rtsp_sess *sess) {
    rtsp_req *req = sess->req;
    rtsp_resp *resp = sess->resp;
    const char *text = req->text;
    req->method = get_rtsp_method(text);
    if (req->method < 0) {
        LOGE("RTSP method is not implemented!\n");
        resp->status = 501;
        return;
    }
    const char *uri = get_next_word(text);
    if (uri == nullptr) {
        LOGE("get_next_word failed!\n");
        resp->status = 400;  // answered, never left silent
        return;
    }
    req->uri = copy_word(uri);
    if (req->uri == nullptr) {
        // Running out of memory is kept as a state, not a status; parse_rtsp_req leaves REQ_FAILED
        // as it is.
        sess->req_state = REQ_FAILED;
        return;
    }
    LOGD("Get and check RTSP uri:%s\n", req->uri);
    parse_rtsp_uri(sess, req->uri);
    // The search goes on from the URI's place in the request text, because the copy in req->uri
    // ends with the URI.
    const char *version = get_next_word(uri);
    if (version == nullptr) {
        LOGE("get_next_word failed!\n");
        resp->status = 400;
        return;
    }
    req->version = copy_word(version);
    if (req->version == nullptr) {
        sess->req_state = REQ_FAILED;
        return;
    }
    if (strcmp(req->version, "RTSP/1.0") != 0) {
        LOGE("Unsupported RTSP version: [%s]!\n", req->version);
        resp->status = 505;
    }
}

void parse_req_hdrs(rtsp_sess *sess) {
    rtsp_req *req = sess->req;
    rtsp_resp *resp = sess->resp;
    bool cseq_found = false;
    const char *first = get_next_line(req->text);
    if (first == nullptr) {
        return;  // no header at all: answered with CSeq 0
    }
    for (const char *line = first; line != nullptr; line = get_next_line(line)) {
        if (starts_with(line, "CSeq")) {
            if (sscanf(line, "CSeq: %d", &req->cseq) != 1) {
                LOGE("Parse RTSP header <CSeq> failed!\n");
                resp->status = 500;
                break;
            }
            // Stored at once, so that an answer refused over a later header still carries the
            // client's number.
            resp->cseq = (uint32_t)req->cseq;
            cseq_found = true;
        } else if (starts_with(line, "Session")) {
            unsigned long long id = 0;
            // The conversion stops at the first character that is not a digit: "Session:
            // 42;timeout=60" gives 42.
            if (sscanf(line, "Session: %llu", &id) != 1) {
                LOGE("Parse RTSP header <Session> failed!\n");
                resp->status = 500;
                break;
            }
            req->sess_id = id;
            if (!find_sess_by_id(id)) {
                LOGD("Session not found!\n");
                resp->status = 454;
                resp->sess_id = 0;
                break;
            }
            resp->sess_id = id;
        } else if (starts_with(line, "Transport")) {
            if (!starts_with(line, "Transport: ") || !parse_transport(req, line + 11)) {
                LOGE("Parse RTSP header <Transport> failed!\n");
                resp->status = 461;
                break;
            }
        }
    }
    if (!cseq_found) {
        LOGE("CSeq not found!\n");
        resp->status = 500;
    }
}

}  // namespace

int get_rtsp_method(const char *text) {
    for (int i = 0; i < (int)(sizeof kMethods / sizeof kMethods[0]); ++i) {
        if (starts_with(text, kMethods[i])) {
            return i;
        }
    }
    return -1;
}

// The next word on the same line, or null. In a run of spaces only the last one counts, since the
// character after it must begin a word; trailing spaces therefore give null.
const char *get_next_word(const char *text) {
    for (const char *p = text; *p != '\0' && *p != '\r' && *p != '\n'; ++p) {
        if (*p == ' ' && p[1] != ' ' && p[1] != '\0' && p[1] != '\r' && p[1] != '\n') {
            return p + 1;
        }
    }
    return nullptr;
}

int get_word_len(const char *text) {
    int n = 0;
    while (text[n] != '\0' && text[n] != ' ' && text[n] != '\r' && text[n] != '\n') {
        ++n;
    }
    return n;
}

// Accepts CRLF, a lone CR or a lone LF as the line end. In "PLAY u RTSP/1.0\r\nCSeq: 2\r\n\r\n"
// the first call returns the CSeq line and the next one null, so text after the empty line is not
// read as headers.
const char *get_next_line(const char *text) {
    const char *p = text;
    while (*p != '\0' && *p != '\r' && *p != '\n') {
        ++p;
    }
    if (*p == '\0') {
        return nullptr;
    }
    if (p[0] == '\r' && p[1] == '\n') {
        p += 2;
    } else {
        p += 1;
    }
    if (*p == '\0' || *p == '\r' || *p == '\n') {
        return nullptr;  // an empty line ends the header block
    }
    return p;
}

void parse_rtsp_uri(rtsp_sess *sess, const char *uri) {
    rtsp_resp *resp = sess->resp;
    if (strncasecmp(uri, "rtsp://", 7) != 0) {
        LOGE("Illegal RTSP uri: [%s]\n", uri);
        resp->status = 404;
        return;
    }
    if (strlen(uri) > 255) {
        resp->status = 414;
        return;
    }
    LOGD("uri: %s\n", uri);
    int ch = 0;
    int stream = 0;
    int track = 0;
    // The host part is skipped, and "/ch2_5" gives ch 2 and stream 5. Both are checked but not
    // stored. %d also reads negative numbers; the cast to unsigned makes -1 huge, so one
    // comparison rejects it too.
    if (sscanf(uri, "rtsp://%*[^/]/ch%d_%d", &ch, &stream) == 2) {
        if ((unsigned)ch > 3 || (unsigned)stream > 31) {
            LOGE("Invalid range\n");
            resp->status = 457;
        }
        return;
    }
    // make_sdp_info announces the control path "video/track0"; under the server's root it arrives
    // here as "/video/track0" and sets track 0.
    if (sscanf(uri, "rtsp://%*[^/]/%*[^/]/track%d", &track) == 1) {
        if ((unsigned)track > 1) {
            LOGE("Invalid range\n");
            resp->status = 457;
        } else {
            sess->req->track = (uint32_t)track;
        }
        return;
    }
    if (sscanf(uri, "rtsp://%*[^/]") == EOF) {
        LOGE("Invalid range\n");
        resp->status = 457;
        return;
    }
    LOGD("Default resource\n");
}

void parse_rtsp_req(rtsp_sess *sess) {
    if (sess->req_state != REQ_RECEIVED) {
        return;
    }
    rtsp_resp *resp = sess->resp;
    resp->version = "RTSP/1.0";
    resp->server = "ORVANTIXS-RTSP-Server";
    LOGD("\n\033[1;33;41m===================== Request Message ========================\033[0m\n\033[32m%s\033[0m\n",
         sess->req->text);
    parse_req_line(sess);
    // Read even after a bad request line, so that the error answer can carry the request's CSeq.
    parse_req_hdrs(sess);
    if (sess->req_state != REQ_FAILED) {
        sess->req_state = resp->status == 200 ? REQ_PARSED : REQ_REFUSED;
    }
}
