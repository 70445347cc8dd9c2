// camrelay: camera in, H.264 over RTSP and in the shared frame area out.
//
// On the host there is no camera: "-d fakecam:<clip.mjpeg>" plays JPEG pictures at the camera rate instead
// (make a clip with ffmpeg's mjpeg muxer). Device paths go through TESSARON_ROOT; CAMRELAY_RTSP_PORT and
// CAMRELAY_RTSP_BIND move the RTSP service off port 554 and onto one address; CAMRELAY_RTSP_SESSION_TIMEOUT
// (seconds), CAMRELAY_RTSP_REQUEST_TIMEOUT_MS and CAMRELAY_RTSP_QUEUE_TIMEOUT_MS shorten its time-outs.
#include "uvc_stream.h"

int main(int argc, char **argv) { return camrelay_main(argc, argv); }
