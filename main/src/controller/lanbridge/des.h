// DES (ECB, PKCS#5 padding) and Base64 over plain buffers: the LAN access token is the Base64 text of the
// access code encrypted under an 8-byte key shared with our LAN clients. Plain linkage, as the C callers use it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    unsigned char *data;  // malloc'ed
    int32_t len;
} des_data;

typedef struct {
    unsigned char k[8];
    unsigned char c[4];
    unsigned char d[4];
} key_set;

// The key our LAN clients use unless the machine sets its own; 8 bytes, no terminator.
extern unsigned char defautl_key[8];
extern const char *base64char;

extern const int initial_key_permutaion[56];
extern const int key_shift_sizes[17];
extern const int sub_key_permutation[48];
extern const int initial_message_permutation[64];
extern const int message_expansion[48];
extern const int S1[64], S2[64], S3[64], S4[64], S5[64], S6[64], S7[64], S8[64];
extern const int right_sub_message_permutation[32];
extern const int final_message_permutation[64];

// Replaces the built-in key (8 bytes are read).
void des_set_default_key(const unsigned char *key);

// Both return a malloc'ed NUL-terminated text the caller frees. Decryption returns an empty text for input
// that is not a well-formed token (bad Base64, not a positive multiple of 8 bytes, bad padding).
char *des_encrypt_str(const char *text);
char *des_decrypt_str(const char *base64Text);

// The returned record and its buffer are malloc'ed; the caller frees both. c_des_decrypt gives len 0 for
// input that is not a positive multiple of 8 bytes with valid padding.
des_data *c_des_encrypt(const des_data *in, const unsigned char *key);
des_data *c_des_decrypt(const des_data *in, const unsigned char *key);
des_data *c_des_encrypt_s(const char *text, const unsigned char *key);
des_data *c_des_encrypt_default(const des_data *in);
des_data *c_des_encrypt_s_default(const char *text);
des_data *c_des_decrypt_default(const des_data *in);

// Writes the Base64 text of len bytes and a NUL into dest; returns dest.
char *base64_encode(const unsigned char *bytes, char *dest, int len);
// Decodes into dest; returns the byte count, or -1 when the text is not well-formed Base64 (length a multiple
// of 4, alphabet, "=" only at the end).
int base64_decode(const char *text, unsigned char *dest);

void generate_sub_keys(const unsigned char *key, key_set *keySets);
// One block; mode 1 encrypts, 0 decrypts.
void process_message(const unsigned char *in, unsigned char *out, const key_set *keySets, int mode);

void generate_key(unsigned char *key);
void use_generate_key(void);
void show(const des_data *d);
void print_char_as_binary(char c);
void print_key_set(key_set ks);

#ifdef __cplusplus
}
#endif
