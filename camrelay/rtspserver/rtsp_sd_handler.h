// Descriptor handlers of the RTSP server: the registry that maps a descriptor to its handler, and the
// handlers of the listening socket, the RTSP connections and the UDP sockets.
#pragma once

#include <stdint.h>

#include "rtsp_types.h"

void init_sd_handler_list();
void deinit_sd_handler_list();
int register_sd_handler(int sd, sd_handler_fn fn, void *context);
void unregister_sd_handler(int sd);
void dispatch_sd_event(int sd, uint32_t events);

int handle_lsn_sd(sd_handler *handler, uint32_t events);
int handle_rtsp_sd(sd_handler *handler, uint32_t events);
int handle_rtp_sd(sd_handler *handler, uint32_t events);
int handle_rtcp_sd(sd_handler *handler, uint32_t events);
