// The clear-screen image of the exposure output (the light-uniformity mask expanded for the panel).
#pragma once

// Bytes of the image, or null when there is none. Always allocated with new[]; replace it only through
// setClearBuf so the previous buffer is released the same way.
extern unsigned char *g_clearBuf;
// Number of bytes in g_clearBuf (0 when there is none).
extern int g_clearBufCount;

// Takes ownership of buf (allocated with new[]) and releases the previous image.
void setClearBuf(unsigned char *buf, int count);
