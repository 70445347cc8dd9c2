/*
 * Encrypts and decrypts text with DES in independent 8-byte blocks and carries the result as
 * Base64. des_encrypt_str pads, encrypts and encodes; des_decrypt_str takes the reverse path and
 * turns a failure at either stage into an empty text. Both work under the shared defautl_key, so
 * des_set_default_key has to run before the calls that should use another key. Beneath them,
 * generate_sub_keys expands the key into 17 sets, of which process_message uses sets 1 to 16 on
 * one block.
 */
#include "lanbridge/des.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

unsigned char defautl_key[8] = {'K', 'l', 'q', 'm', 'L', 'a', 'n', '8'};
const char *base64char = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The multiples of 8 do not occur here, so the lowest bit of each key byte has no effect. The
// first 28 entries feed half c, the other 28 half d.
const int initial_key_permutaion[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                        10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                        63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                        14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// Indexed by round from 1, so entry 0 is never used as a shift. The sixteen shifts add up to 28,
// which brings both halves back to their starting position after the last round.
const int key_shift_sizes[17] = {-1, 1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
const int sub_key_permutation[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                     26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                     51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
const int initial_message_permutation[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// Widens 32 bits to 48 by using the bits at the edges of each group of four twice: 4 and 5, for
// example, appear in both the first and the second six.
const int message_expansion[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                                   12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                                   22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
// Four rows of 16 values, stored one after another; the line breaks do not fall on the row ends.
// An entry is found at row * 16 + col.
const int S1[64] = {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
                    13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2, 11, 15, 12, 9,  7,
                    3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0, 6,  13};
const int S2[64] = {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4,  7,  15, 2,
                    8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4, 13, 1,  5,  8,  12, 6,
                    9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9};
const int S3[64] = {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7, 0,  9,  3,  4,
                    6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3, 0, 11, 1,  2,  12,
                    5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3, 11, 5,  2,  12};
const int S4[64] = {7,  13, 14, 3,  0,  6,  9,  10, 1,  2, 8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
                    0,  3,  4,  7,  2,  12, 1,  10, 14, 9, 10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
                    5,  2,  8,  4,  3,  15, 0,  6,  10, 1, 13, 8,  9,  4,  5,  11, 12, 7,  2,  14};
const int S5[64] = {2,  12, 4,  1,  7,  10, 11, 6, 8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4, 7,
                    13, 1,  5,  0,  15, 10, 3,  9, 8,  6,  4,  2,  1,  11, 10, 13, 7, 8,  15, 9,  12, 5,
                    6,  3,  0,  14, 11, 8,  12, 7, 1,  14, 2,  13, 6,  15, 0,  9, 10, 4,  5,  3};
const int S6[64] = {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3, 4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
                    9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9, 14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
                    1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13};
const int S7[64] = {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0, 11, 7,  4,  9,
                    1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7, 14, 10, 15, 6,  8,
                    0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2, 3,  12};
const int S8[64] = {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
                    7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2, 0,  6,  10, 13,
                    15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5, 6,  11};
const int right_sub_message_permutation[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                               2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Undoes initial_message_permutation: that table moves bit 1 to place 40, and the first entry here
// fetches bit 40 back to place 1. A change to one table needs the matching change in the other.
const int final_message_permutation[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                                           38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                                           36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                                           34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

namespace {

// Bits are counted from 1 at the most significant bit of the first byte, as the tables count them.
int getBit(const unsigned char *buf, int n) { return (buf[(n - 1) / 8] >> (7 - (n - 1) % 8)) & 1; }

// Changes one bit and keeps its neighbours. For n = 10 the byte index is 1 and the mask 0x80 >> 1
// = 0x40.
void setBit(unsigned char *buf, int n, int v) {
    const unsigned char mask = static_cast<unsigned char>(0x80u >> ((n - 1) % 8));
    if (v) {
        buf[(n - 1) / 8] |= mask;
    } else {
        buf[(n - 1) / 8] &= static_cast<unsigned char>(~mask);
    }
}

// Output bit i + 1 is the input bit that table[i] names. The output is cleared before the input is
// read, so in and out must not overlap. Only the bytes that count needs are written: 7 for 56
// bits, 6 for 48.
void permute(const unsigned char *in, unsigned char *out, const int *table, int count) {
    memset(out, 0, static_cast<size_t>((count + 7) / 8));
    for (int i = 0; i < count; ++i) {
        setBit(out, i + 1, getBit(in, table[i]));
    }
}

// Rotates left within the first 28 bits. With shift 1, bit 1 takes old bit 2 and bit 28 takes old
// bit 1, as (27 + 1) % 28 + 1 = 1. The copy in tmp keeps old bits readable until all have moved.
void rotateHalf(unsigned char *half, int shift) {
    unsigned char tmp[4];
    memset(tmp, 0, sizeof tmp);
    for (int i = 0; i < 28; ++i) {
        setBit(tmp, i + 1, getBit(half, (i + shift) % 28 + 1));
    }
    memcpy(half, tmp, sizeof tmp);
}

const int *const sBoxes[8] = {S1, S2, S3, S4, S5, S6, S7, S8};

// The extra zeroed byte keeps a NUL behind the data, which lets des_decrypt_str hand the buffer
// out as text. A length of 0 still gives a one-byte buffer.
des_data *newData(int32_t len) {
    des_data *d = static_cast<des_data *>(malloc(sizeof(des_data)));
    d->data = static_cast<unsigned char *>(calloc(static_cast<size_t>(len) + 1, 1));
    d->len = len;
    return d;
}

int base64Index(char c) {
    // strchr also finds the terminating NUL, which would give the index 64, so that character is
    // ruled out first.
    const char *p = c != '\0' ? strchr(base64char, c) : nullptr;
    return p != nullptr ? static_cast<int>(p - base64char) : -1;
}

}  // namespace

void des_set_default_key(const unsigned char *key) { memcpy(defautl_key, key, sizeof defautl_key); }

// keySets must have room for 17 entries. Set 0 holds only the permuted key and its two halves,
// from which the rounds start.
void generate_sub_keys(const unsigned char *key, key_set *keySets) {
    memset(keySets, 0, sizeof(key_set) * 17);
    permute(key, keySets[0].k, initial_key_permutaion, 56);
    for (int i = 0; i < 28; ++i) {
        setBit(keySets[0].c, i + 1, getBit(keySets[0].k, i + 1));
        setBit(keySets[0].d, i + 1, getBit(keySets[0].k, i + 29));
    }
    for (int round = 1; round <= 16; ++round) {
        // Starts from the halves of the previous round, so the rotations add up: round 3 stands at
        // 1 + 1 + 2 = 4 places from set 0.
        memcpy(keySets[round].c, keySets[round - 1].c, 4);
        memcpy(keySets[round].d, keySets[round - 1].d, 4);
        rotateHalf(keySets[round].c, key_shift_sizes[round]);
        rotateHalf(keySets[round].d, key_shift_sizes[round]);
        // sub_key_permutation numbers its bits 1 to 56 across both halves, so they are joined
        // without a gap: bit 1 of d becomes bit 29.
        unsigned char cd[7];
        memset(cd, 0, sizeof cd);
        for (int i = 0; i < 28; ++i) {
            setBit(cd, i + 1, getBit(keySets[round].c, i + 1));
            setBit(cd, i + 29, getBit(keySets[round].d, i + 1));
        }
        permute(cd, keySets[round].k, sub_key_permutation, 48);
    }
}

// Any mode other than 1 decrypts. The input is copied through ip and out is written only by the
// last step, so both may be the same block.
void process_message(const unsigned char *in, unsigned char *out, const key_set *keySets, int mode) {
    unsigned char ip[8];
    permute(in, ip, initial_message_permutation, 64);
    unsigned char l[4];
    unsigned char r[4];
    memcpy(l, ip, 4);
    memcpy(r, ip + 4, 4);
    for (int round = 1; round <= 16; ++round) {
        // Decryption is the same network with the round keys in reverse: its round 1 takes set 16
        // and its round 16 takes set 1.
        const unsigned char *roundKey = keySets[mode == 1 ? round : 17 - round].k;
        unsigned char e[6];
        permute(r, e, message_expansion, 48);
        for (int i = 0; i < 6; ++i) {
            e[i] ^= roundKey[i];
        }
        unsigned char s[4];
        memset(s, 0, sizeof s);
        for (int box = 0; box < 8; ++box) {
            const int b = box * 6 + 1;
            // The outer two of the six bits choose the row and the inner four the column. For
            // 011011 in the first box, row is 1 and col 13, so S1[29] gives 5, stored as 0101.
            const int row = getBit(e, b) * 2 + getBit(e, b + 5);
            const int col = getBit(e, b + 1) * 8 + getBit(e, b + 2) * 4 + getBit(e, b + 3) * 2 + getBit(e, b + 4);
            const int v = sBoxes[box][row * 16 + col];
            for (int k = 0; k < 4; ++k) {
                setBit(s, box * 4 + k + 1, (v >> (3 - k)) & 1);
            }
        }
        unsigned char f[4];
        permute(s, f, right_sub_message_permutation, 32);
        // The new right half needs the old left one, and the old right half must move to l before
        // r is overwritten, hence the separate buffer.
        unsigned char next[4];
        for (int i = 0; i < 4; ++i) {
            next[i] = static_cast<unsigned char>(l[i] ^ f[i]);
        }
        memcpy(l, r, 4);
        memcpy(r, next, 4);
    }
    // The halves are joined in swapped order, right one first. This lets the same sixteen rounds
    // undo themselves when the keys are reversed.
    unsigned char pre[8];
    memcpy(pre, r, 4);
    memcpy(pre + 4, l, 4);
    permute(pre, out, final_message_permutation, 64);
}

des_data *c_des_encrypt(const des_data *in, const unsigned char *key) {
    const int32_t n = in->len;
    // There is room for at least one padding byte in every case: 10 bytes give 2 blocks with pad
    // 6, 8 bytes give 2 blocks with pad 8, and empty input gives one block of padding.
    const int32_t blocks = n / 8 + 1;
    const int pad = 8 - n % 8;
    key_set keySets[17];
    generate_sub_keys(key, keySets);
    des_data *out = newData(blocks * 8);
    for (int32_t b = 0; b < blocks - 1; ++b) {
        process_message(in->data + b * 8, out->data + b * 8, keySets, 1);
    }
    unsigned char last[8];
    // The whole block is filled with the pad value first, then the leftover bytes go over its
    // front. With pad 8 nothing is left over and the block stays pure padding.
    memset(last, pad, sizeof last);
    if (pad != 8) {
        memcpy(last, in->data + (blocks - 1) * 8, static_cast<size_t>(8 - pad));
    }
    process_message(last, out->data + (blocks - 1) * 8, keySets, 1);
    out->data[out->len] = 0;
    return out;
}

des_data *c_des_decrypt(const des_data *in, const unsigned char *key) {
    if (in->len <= 0 || in->len % 8 != 0) {
        return newData(0);
    }
    key_set keySets[17];
    generate_sub_keys(key, keySets);
    des_data *out = newData(in->len);
    for (int32_t b = 0; b < in->len / 8; ++b) {
        process_message(in->data + b * 8, out->data + b * 8, keySets, 0);
    }
    // The last byte tells how many bytes to strip, and that many at the end must all hold the same
    // value: a final 3 needs two more 3s before it. The length is at least 8 here, so the check
    // stays inside the buffer.
    const int pad = out->data[in->len - 1];
    bool padOk = pad >= 1 && pad <= 8;
    for (int i = 1; padOk && i <= pad; ++i) {
        padOk = out->data[in->len - i] == pad;
    }
    if (!padOk) {
        // Wipes what was decrypted, so a caller that ignores len and reads the buffer as text sees
        // an empty one.
        memset(out->data, 0, static_cast<size_t>(in->len));
        out->len = 0;
        return out;
    }
    out->len = in->len - pad;
    // Zeroing the padding ends the text right after its last byte.
    memset(out->data + out->len, 0, static_cast<size_t>(pad));
    return out;
}

des_data *c_des_encrypt_s(const char *text, const unsigned char *key) {
    des_data in;
    // The cast only fits the record's field type; c_des_encrypt reads the text and does not write
    // to it.
    in.data = reinterpret_cast<unsigned char *>(const_cast<char *>(text));
    in.len = static_cast<int32_t>(strlen(text));
    return c_des_encrypt(&in, key);
}

des_data *c_des_encrypt_default(const des_data *in) { return c_des_encrypt(in, defautl_key); }

des_data *c_des_encrypt_s_default(const char *text) { return c_des_encrypt_s(text, defautl_key); }

des_data *c_des_decrypt_default(const des_data *in) { return c_des_decrypt(in, defautl_key); }

// dest needs 4 characters for every started group of 3 bytes, plus the NUL. The single byte 0x41
// gives the indexes 16 and 16 and then two fillers: "QQ==".
char *base64_encode(const unsigned char *bytes, char *dest, int len) {
    int j = 0;
    for (int i = 0; i < len; i += 3) {
        const unsigned v0 = bytes[i];
        const unsigned v1 = i + 1 < len ? bytes[i + 1] : 0;
        const unsigned v2 = i + 2 < len ? bytes[i + 2] : 0;
        dest[j++] = base64char[v0 >> 2];
        dest[j++] = base64char[((v0 & 0x3) << 4) | (v1 >> 4)];
        dest[j++] = i + 1 < len ? base64char[((v1 & 0xf) << 2) | (v2 >> 6)] : '=';
        dest[j++] = i + 2 < len ? base64char[v2 & 0x3f] : '=';
    }
    dest[j] = '\0';
    return dest;
}

// dest needs up to 3 bytes for every 4 characters and may be partly written when -1 comes back.
// Empty text is valid and returns 0.
int base64_decode(const char *text, unsigned char *dest) {
    const size_t n = strlen(text);
    if (n % 4 != 0) {
        return -1;
    }
    int count = 0;
    for (size_t i = 0; i < n; i += 4) {
        const bool lastGroup = i + 4 == n;
        int v[4];
        int pads = 0;
        for (int k = 0; k < 4; ++k) {
            // Elsewhere "=" falls through to base64Index, which does not know it and so rejects
            // the text. "QQ=Q" fails on the pads test, because a character follows the filler.
            if (text[i + k] == '=' && lastGroup && k >= 2) {
                v[k] = 0;
                ++pads;
                continue;
            }
            v[k] = base64Index(text[i + k]);
            if (v[k] < 0 || pads > 0) {  // "=" only as the last one or two characters
                return -1;
            }
        }
        dest[count++] = static_cast<unsigned char>((v[0] << 2) | (v[1] >> 4));
        if (pads < 2) {
            dest[count++] = static_cast<unsigned char>(((v[1] & 0xf) << 4) | (v[2] >> 2));
        }
        if (pads < 1) {
            dest[count++] = static_cast<unsigned char>(((v[2] & 0x3) << 6) | v[3]);
        }
    }
    return count;
}

char *des_encrypt_str(const char *text) {
    des_data *enc = c_des_encrypt_s_default(text);
    // Eight encrypted bytes take 12 characters and a NUL; the formula gives 10 + 64 = 74, so the
    // 64 covers the rounding and the terminator.
    const size_t size = static_cast<size_t>(4 * enc->len) / 3 + 64;
    char *out = static_cast<char *>(calloc(size, 1));
    base64_encode(enc->data, out, enc->len);
    free(enc->data);
    free(enc);
    return out;
}

char *des_decrypt_str(const char *base64Text) {
    const size_t size = 3 * strlen(base64Text) / 4 + 64;
    unsigned char *decoded = static_cast<unsigned char *>(calloc(size, 1));
    const int count = base64_decode(base64Text, decoded);
    des_data in;
    in.data = decoded;
    // A decoding failure (-1) becomes length 0, which c_des_decrypt answers with an empty buffer,
    // so both kinds of bad token end the same way.
    in.len = count > 0 ? count : 0;
    des_data *plain = c_des_decrypt_default(&in);
    free(decoded);
    // Only the record is freed; its buffer passes to the caller as the returned text.
    char *out = reinterpret_cast<char *>(plain->data);
    free(plain);
    return out;
}

void generate_key(unsigned char *key) {
    srand(static_cast<unsigned>(time(nullptr)));
    for (int i = 0; i < 8; ++i) {
        key[i] = static_cast<unsigned char>(rand() % 255);
    }
}

void use_generate_key(void) {
    unsigned char key[8];
    generate_key(key);
}

// Prints bytes in hex without leading zeros, breaking the line after every 16.
void show(const des_data *d) {
    for (int32_t i = 0; i < d->len; ++i) {
        printf("%x ", d->data[i]);
        if ((i + 1) % 16 == 0) {
            printf("\n");
        }
    }
    printf("\n");
}

void print_char_as_binary(char c) {
    for (int i = 7; i >= 0; --i) {
        printf("%c", ((static_cast<unsigned char>(c) >> i) & 1) ? '1' : '0');
    }
}

// Prints all 8 bytes of k, though a round key fills only 6 of them; in sets from generate_sub_keys
// the rest are zero.
void print_key_set(key_set ks) {
    const struct {
        const char *title;
        const unsigned char *bytes;
        int count;
    } parts[3] = {{"K: ", ks.k, 8}, {"\nC: ", ks.c, 4}, {"\nD: ", ks.d, 4}};
    for (const auto &part : parts) {
        printf("%s", part.title);
        for (int i = 0; i < part.count; ++i) {
            printf("%02X : ", part.bytes[i]);
            print_char_as_binary(static_cast<char>(part.bytes[i]));
            printf("\n");
        }
    }
    printf("\n");
}
