/*
 * Swaps in the new image before freeing the old, which buf must not be.
 */
#include "config/clearbuf.h"

unsigned char *g_clearBuf = nullptr;
int g_clearBufCount = 0;

void setClearBuf(unsigned char *buf, int count) {
    unsigned char *old = g_clearBuf;
    g_clearBuf = buf;
    g_clearBufCount = buf ? count : 0;
    delete[] old;
}
