// libFuzzer target: the LAN access code and its token. The store reads its code and camera switch from
// /etc/PLAINCODE (a file a foreign or broken system may have left), derives the token that LAN requests must
// carry (DES under the LAN key, then Base64), saves a code a user types and reads it again at the next
// start; a request's token is compared with it, and a token is decrypted back into a code.
//
// Input: records (0x1e between them): the /etc/PLAINCODE the store starts on; then codes a user saves, each
// followed by a start on the file it left; the records after a record "tokens" are tokens a request carries.
// What must hold: the token is always the code's encryption and decrypts to the code; a saved code (without
// line breaks) is the code of the next start; a token is accepted exactly when it is the stored one; Base64
// text the token reader takes decodes as Qt decodes it.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzzsupport.h"
#include "lanbridge/cencrypt.h"
#include "lanbridge/des.h"
#include "lanbridge/websockettransfile.h"

namespace {

using fuzz::check;

QString decrypt(const QString &token) {
    char *plain = des_decrypt_str(token.toUtf8().constData());
    const QString out = QString::fromUtf8(plain);
    std::free(plain);
    return out;
}

// The stored code and its token agree, whatever the file held.
void checkStore() {
    const QString code = g_pCencrypt->getPlainCode();
    const QString token = g_pCencrypt->getEncryptData();
    check(token == g_pCencrypt->doEncrypt(code));
    check(code.isEmpty() == token.isEmpty());
    if (!code.isEmpty() && !code.contains(QChar(0))) {
        check(decrypt(token) == code);
    }
}

void checkToken(WebsocketTransFile &bridge, const QByteArray &text) {
    const QString token = QString::fromUtf8(text);
    const QString stored = g_pCencrypt->getEncryptData();
    check(bridge.checkToken(token) == (!stored.isEmpty() && token == stored));
    // The token reader's Base64: what it takes, Qt decodes to the same bytes.
    const QByteArray latin = text.left(text.indexOf('\0') < 0 ? text.size() : text.indexOf('\0'));
    std::vector<unsigned char> decoded(static_cast<size_t>(latin.size()) + 4);
    const int count = base64_decode(latin.constData(), decoded.data());
    if (count >= 0) {
        const QByteArray::FromBase64Result qt =
            QByteArray::fromBase64Encoding(latin, QByteArray::AbortOnBase64DecodingErrors);
        check(qt.decodingStatus == QByteArray::Base64DecodingStatus::Ok &&
              qt.decoded == QByteArray(reinterpret_cast<const char *>(decoded.data()), count));
    }
    decrypt(token);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static WebsocketTransFile *bridge = [] {
        fuzz::app();
        fuzz::writeDeviceFile(PLAIN_CODE_FILE_PATH, "PlainCode=\nCameraState=OFF\n");
        init_Cencrypt();
        return new WebsocketTransFile();
    }();
    const std::vector<QByteArray> parts = fuzz::records(data, size);
    fuzz::writeDeviceFile(PLAIN_CODE_FILE_PATH, parts[0]);
    fuzz::removeDeviceFile(CENCRYPT_FILE_PATH);
    g_pCencrypt->init();
    checkStore();
    bool tokens = false;
    for (size_t i = 1; i < parts.size(); ++i) {
        if (parts[i] == "tokens") {
            tokens = true;
        } else if (tokens) {
            checkToken(*bridge, parts[i]);
        } else {
            const QString code = QString::fromUtf8(parts[i]);
            const bool saved = g_pCencrypt->savePlainCode(code);
            check(saved == !(code.contains('\n') || code.contains('\r')));
            checkStore();
            g_pCencrypt->init();
            checkStore();
            if (saved) {
                check(g_pCencrypt->getPlainCode() == code);
            }
        }
    }
    fuzz::checkWorkingFolderEmpty();
    return 0;
}
