// Stands in for the board's memfd sharing library. The server makes a memory file of the asked size
// (memfd_create, ftruncate), maps it shared, and serves its descriptor on a UNIX stream socket: every client
// that connects gets one message with the area size (u32, little-endian) and the descriptor attached
// (SCM_RIGHTS), then the connection is closed. Socket paths go through the device root.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const char *memfd_name;  // name of the memory file (shown in /proc only)
    const char *sock_path;   // device path of the UNIX socket
    void *addr;              // set on success: the shared mapping
    uint32_t size;           // area size in bytes
    uint8_t priv[128];       // the library's own; hand it over zero-filled
} MemfdContext;

// 0 or more on success (then addr is set and the socket is served), negative on failure.
int memfd_server_init(MemfdContext *ctx);
// Stops serving, unmaps and closes; also undoes a failed initialisation. Safe to call twice.
void memfd_uninit(MemfdContext *ctx);

// Client side: connects to the socket (device path) and receives the descriptor and the area size.
// 0 or -1; waits at most timeout_ms for the answer.
int memfd_client_get(const char *sock_path, int *fd, uint32_t *size, int timeout_ms);

#ifdef __cplusplus
}
#endif
