// Parsing of one RTSP request: request line, URI check and the few headers the server uses.
#pragma once

#include "rtsp_types.h"

// Parses sess->req->text; ends in state 2 (accepted), 6 (status set for an error answer) or 7.
void parse_rtsp_req(rtsp_sess *sess);
int get_rtsp_method(const char *text);
void parse_rtsp_uri(rtsp_sess *sess, const char *uri);
const char *get_next_word(const char *text);
int get_word_len(const char *text);
const char *get_next_line(const char *text);
