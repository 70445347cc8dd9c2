// The LAN access code of a test's device root: the code stored, the store the bridge checks tokens against, and
// the token a client derives from the code. The store is the bridge's while the object lives.
#pragma once

#include <QString>

#include <cstdlib>
#include <memory>
#include <string>

#include "lanbridge/cencrypt.h"
#include "lanbridge/des.h"
#include "tempdevroot.h"

struct LanAccessCode {
    LanAccessCode(TempDeviceRoot &root, const char *code) {
        root.write(PLAIN_CODE_FILE_PATH, std::string("PlainCode=") + code + "\nCameraState=OFF\n");
        store.reset(new Cencrypt());
        g_pCencrypt = store.get();
        char *t = des_encrypt_str(code);
        token = QString::fromUtf8(t);
        free(t);
    }
    ~LanAccessCode() {
        // A newer code may have taken the bridge's store meanwhile: leave it to that one.
        if (g_pCencrypt == store.get()) {
            g_pCencrypt = nullptr;
        }
    }

    std::unique_ptr<Cencrypt> store;
    QString token;
};
