// A program that leaks one OpenSSL object the way our own code could: a digest context made, used and never
// freed (the kind klWebsocket's client makes with EVP_MD_CTX_new). The sanitizer pass must report it with
// tests/lsan.supp in force: an entry that matched OpenSSL's allocator would silence it.
#include <openssl/evp.h>

#include <cstdio>

namespace {

// Out of line, so the context's address is gone from the stack when main returns.
__attribute__((noinline)) void digestAndForget(const char *text, int length) {
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx, text, static_cast<size_t>(length));
    EVP_DigestFinal_ex(ctx, digest, &size);
    std::printf("digest of %d bytes\n", static_cast<int>(size));
}

}  // namespace

int main() {
    digestAndForget("leak", 4);
    return 0;
}
