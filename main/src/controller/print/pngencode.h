// One PNG encoder for the pictures the engine writes (preview pictures of print files).
#pragma once

#include <QByteArray>

// An 8-bit RGB picture of width x height pixels (rows packed) as PNG bytes; empty when it cannot be encoded.
QByteArray encodeRgbPng(const unsigned char *rgb, int width, int height);
