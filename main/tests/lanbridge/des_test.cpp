// The token cipher against published DES answers and against two independent implementations (python's
// pycryptodome DES and the openssl command line), and its refusal of malformed tokens.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>

#include <cstdlib>
#include <memory>
#include <string>

#include "hosttool.h"
#include "lanbridge/des.h"

namespace {

// Deleter for the C strings that the cipher hands back: they come from the C allocator, so the
// plain delete of a default unique_ptr would not match them.
struct Freer {
    void operator()(void *p) const { free(p); }
};
using CText = std::unique_ptr<char, Freer>;

QByteArray hex(const char *h) { return QByteArray::fromHex(h); }

// The length is given because the key is eight raw bytes, not a terminated string. Reading it at
// each call makes the outside tools use the same key as des_encrypt_str, even after
// des_set_default_key has replaced it.
QByteArray keyBytes() { return QByteArray(reinterpret_cast<const char *>(defautl_key), 8); }

// A token computed outside our code: python with pycryptodome, or openssl.
QByteArray pythonToken(const QByteArray &plain) {
    QProcess p;
    p.start(TESSARON_PYTHON, {"-c",
                              "import sys,base64\n"
                              "try:\n"
                              "    from Cryptodome.Cipher import DES\n"
                              "    from Cryptodome.Util.Padding import pad\n"
                              "except ImportError:\n"
                              "    from Crypto.Cipher import DES\n"
                              "    from Crypto.Util.Padding import pad\n"
                              "key=bytes.fromhex(sys.argv[1]); data=bytes.fromhex(sys.argv[2])\n"
                              "print(base64.b64encode(DES.new(key, DES.MODE_ECB).encrypt(pad(data, 8))).decode(), end='')\n",
                              keyBytes().toHex(), plain.toHex()});
    p.waitForFinished(30000);
    return p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray("python failed: " + p.readAllStandardError());
}

QByteArray opensslToken(const QByteArray &plain) {
    QProcess p;
    // OpenSSL 3 keeps single DES in the legacy provider, and naming one provider stops the default
    // one from loading by itself, so both are listed. With -nosalt and -K the raw key is used with
    // no salt header in the output; -a -A gives base64 on one line.
    p.start("openssl", {"enc", "-des-ecb", "-provider", "legacy", "-provider", "default", "-nosalt", "-a", "-A",
                        "-K", keyBytes().toHex()});
    p.write(plain);
    // openssl reads its input to the end, so without this close it would keep waiting and never
    // finish.
    p.closeWriteChannel();
    p.waitForFinished(30000);
    return p.exitCode() == 0 ? p.readAllStandardOutput().trimmed()
                             : QByteArray("openssl failed: " + p.readAllStandardError());
}

}  // namespace

TEST(DesCipherTest, BlocksMatchPublishedAnswers) {
    const struct {
        const char *key, *plain, *cipher;
    } cases[] = {
        {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},  // the worked example of the standard
        {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},  // "Now is t"
        {"0101010101010101", "95F8A5E5DD31D900", "8000000000000000"},  // variable-plaintext known answers
        {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},  // variable-key known answer
        {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        key_set keys[17];
        // The temporary from hex() lives until the end of the full statement, so the pointer stays
        // valid during the call but must not be kept.
        generate_sub_keys(reinterpret_cast<const unsigned char *>(hex(c.key).constData()), keys);
        unsigned char out[8];
        process_message(reinterpret_cast<const unsigned char *>(hex(c.plain).constData()), out, keys, 1);
        EXPECT_EQ(QByteArray(reinterpret_cast<char *>(out), 8).toHex().toUpper(), QByteArray(c.cipher));
        unsigned char back[8];
        // The same subkeys serve both directions; the last argument picks encryption (1) or
        // decryption (0).
        process_message(out, back, keys, 0);
        EXPECT_EQ(QByteArray(reinterpret_cast<char *>(back), 8).toHex().toUpper(), QByteArray(c.plain));
    }
}

TEST(DesCipherTest, TokensEqualTwoOtherImplementationsAndDecryptBack) {
    SKIP_UNLESS_HOST_HAS("openssl");
    const struct {
        const char *plain;
        // Padding adds 1 to 8 bytes, so a full block gains another: 7 bytes become 8, or 12 base64
        // characters, while 8 bytes become 16, or 24 characters. The last text is 15 bytes in
        // UTF-8, hence also 24.
        int tokenLength;
    } cases[] = {
        {"", 12}, {"1234567", 12}, {"12345678", 24}, {"123456789", 24}, {"Zugang \xc3\xa4\xe6\x97\xa5\xe6\x9c\xac", 24},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.plain);
        CText token(des_encrypt_str(c.plain));
        EXPECT_EQ(static_cast<int>(strlen(token.get())), c.tokenLength);
        EXPECT_EQ(QByteArray(token.get()), pythonToken(c.plain));
        EXPECT_EQ(QByteArray(token.get()), opensslToken(c.plain));
        CText back(des_decrypt_str(token.get()));
        EXPECT_STREQ(back.get(), c.plain);
    }
}

TEST(DesCipherTest, MalformedTokensDecryptToEmpty) {
    CText good(des_encrypt_str("12345678"));
    const std::string g = good.get();
    // Tokens of single blocks whose padding is wrong: a count outside 1..8, or unequal padding bytes.
    key_set keys[17];
    generate_sub_keys(defautl_key, keys);
    unsigned char block[8];
    // Encrypts exactly eight bytes without adding padding, so the last bytes of the text are what
    // decryption takes for padding. The 8 cipher bytes make 12 characters, which fit in text with
    // their terminator.
    const auto rawToken = [&](const char *plain8) {
        process_message(reinterpret_cast<const unsigned char *>(plain8), block, keys, 1);
        char text[16];
        return std::string(base64_encode(block, text, 8));
    };
    const std::string cases[] = {
        "",                       // nothing
        "A",                      // not a multiple of 4
        g.substr(0, g.size() - 1),
        g.substr(0, 12),          // 9 bytes: not a multiple of 8
        "AAAA",                   // 3 bytes
        "!!!!" + g.substr(4),     // outside the alphabet
        "=AAA" + g.substr(4),     // padding sign in the middle
        g.substr(0, 8) + "====" + g.substr(12),
        rawToken("ABCDEFG\x09"),
        rawToken("ABCDEFG\x00"),
        rawToken("ABCD\x03\x04\x04\x04"),
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c);
        CText plain(des_decrypt_str(c.c_str()));
        // A refused token gives an allocated empty string, not null, so callers can read and free
        // the result as usual.
        ASSERT_NE(plain.get(), nullptr);
        EXPECT_STREQ(plain.get(), "");
    }
    // Goes below the base64 layer: 7 bytes are not a whole block, a length checked here on the
    // binary entry point itself.
    des_data odd{reinterpret_cast<unsigned char *>(block), 7};
    des_data *out = c_des_decrypt_default(&odd);
    EXPECT_EQ(out->len, 0);
    // The result is two allocations, and data has to go first because its pointer is held in the
    // struct.
    free(out->data);
    free(out);
}
