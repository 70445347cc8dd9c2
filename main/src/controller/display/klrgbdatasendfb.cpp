/*
 * Drives the exposure panel through a frame-buffer port and builds its images with the uniformity
 * mask applied. The constructor opens the port; if that fails m_port stays null, and sending and
 * blanking return early. sendData passes on the caller's buffer or, for a clear screen, has
 * initClearScreenData build one through getMengCalImage and frees it after the send. Terminate,
 * sendData and setScreenSleepMode share m_mutex, so none of them uses the port while another does.
 */
#include "display/klrgbdatasendfb.h"

#include <QDebug>

#include <cstring>
#include <vector>

#include "display/exposureimage.h"
#include "config/klparsefilemanager.h"
#include "maskfile/maskfile.h"
#include "config/logcategories.h"

KLRGBDataSendFb::KLRGBDataSendFb()
    : KLYuvDataSendBase(exposurelight::Sender::FrameBufferOutput, "virtual void KLRGBDataSendFb::openLight(bool)") {
    // A virtual call in a constructor runs this class's own init. Its result is not needed here,
    // since a failure shows as a null m_port.
    init(0, 0);
    installSigHandler(this);
}

KLRGBDataSendFb::~KLRGBDataSendFb() {
    // Terminate has already shut the port down when m_terminated is set, so this keeps it from
    // happening twice.
    if (m_port != nullptr && !m_terminated) {
        FrameBufferDispDeinit(m_port);
    }
    DestroyFrameBufferDispport(m_port);
    delete[] m_clearImage;
}

bool KLRGBDataSendFb::init(int, int) {
    m_port = CreateFrameBufferDispOutport();
    if (m_port == nullptr) {
        qCWarning(lcDisplay) << "virtual bool KLRGBDataSendFb::init(int, int)" << "CreateFrameBufferDispOutport ERR";
        return false;
    }
    if (FrameBufferDispInit(m_port) != 0) {
        qCWarning(lcDisplay) << "virtual bool KLRGBDataSendFb::init(int, int)" << "dlp init is fail\n";
        FrameBufferDispDeinit(m_port);
        DestroyFrameBufferDispport(m_port);
        // Null marks the output as unusable for the later checks and keeps the destructor from
        // destroying the port again.
        m_port = nullptr;
        return false;
    }
    return true;
}

void KLRGBDataSendFb::Terminate(int) {
    // Waits for an image being sent to finish before the port is shut down. The port object itself
    // lives on until the destructor.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_terminated = true;
    if (m_port != nullptr) {
        FrameBufferDispDeinit(m_port);
    }
}

void KLRGBDataSendFb::resetFirstLight() { exposurelight::forgetSent(); }

void KLRGBDataSendFb::getMengCalImage(unsigned char *output, const unsigned char *input, bool clear, int width,
                                      int height) {
    qCDebug(lcDisplay) << "getMengCalImage------1------ " << width << height << clear;
    if (output == nullptr || width <= 0 || height <= 0 || (!clear && input == nullptr)) {
        return;
    }
    const std::shared_ptr<const MengMask> mask = MaskFile::currentMask();
    // A grid of two rows or fewer, such as the default 2 x 2 white mask, counts as no mask: the
    // image is then a single cell of 255.
    const bool useMask = mask && mask->rows > 2 && !mask->cells.empty();
    qCDebug(lcDisplay) << "getMengCalImage------2------ " << (mask ? mask->rows : 0) << (mask ? mask->cols : 0) << useMask;
    const auto &scale = maskFactorTable();

    const int rows = useMask ? mask->rows : 1;
    const int cols = useMask ? mask->cols : 1;
    // A grid finer than the image still gets cells of one pixel, and a pixel past the grid takes the last
    // cell, so no index leaves the mask.
    const int cellW = width / rows > 0 ? width / rows : 1;
    const int cellH = height / cols > 0 ? height / cols : 1;
    std::vector<int> rowOfX(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) {
        // Only the mask look-up runs from right to left; the pixels keep their x. With width 10
        // and 4 rows cellW is 2: x = 9 gives row 0, while x = 0 gives 9 / 2 = 4, which is held to
        // row 3. The rows do not depend on y, so they are worked out once for the whole image.
        const int r = (width - 1 - x) / cellW;
        rowOfX[static_cast<size_t>(x)] = r < rows ? r : rows - 1;
    }

    for (int y = 0; y < height; ++y) {
        int c = y / cellH;
        c = c < cols ? c : cols - 1;
        unsigned char *out = output + static_cast<size_t>(y) * width * 4;
        const unsigned char *in = clear ? nullptr : input + static_cast<size_t>(y) * width * 3;
        int x = 0;
        while (x < width) {
            // One run of pixels in the same mask cell shares one mask value.
            const int r = rowOfX[static_cast<size_t>(x)];
            int end = x + 1;
            while (end < width && rowOfX[static_cast<size_t>(end)] == r) {
                ++end;
            }
            const unsigned char m = useMask ? mask->cells[static_cast<size_t>(r) * cols + c] : 255;
            if (clear) {
                for (int i = x; i < end; ++i) {
                    out[i * 4 + 0] = m;
                    out[i * 4 + 1] = m;
                    out[i * 4 + 2] = m;
                    out[i * 4 + 3] = 255;
                }
            } else {
                // The table row for this mask value, indexed by the sub-pixel byte. The three
                // bytes go out in reverse order, input byte 2 first, and the fourth is set to 255.
                const unsigned char *s = scale[m].data();
                for (int i = x; i < end; ++i) {
                    out[i * 4 + 0] = s[in[i * 3 + 2]];
                    out[i * 4 + 1] = s[in[i * 3 + 1]];
                    out[i * 4 + 2] = s[in[i * 3 + 0]];
                    out[i * 4 + 3] = 255;
                }
            }
            x = end;
        }
    }
}

void KLRGBDataSendFb::initClearScreenData() {
    const int X = KLParseFileManager::getInstance()->getIntValueFromTorveMachine("OriginalResolutionX");
    const int Y = KLParseFileManager::getInstance()->getIntValueFromTorveMachine("OriginalResolutionY");
    delete[] m_clearImage;
    // Cleared before the size test, so an unusable panel size leaves null and length 0, which
    // sendData takes as a failure.
    m_clearImage = nullptr;
    m_clearImageLength = 0;
    // Every panel gets its clear image: without one the light would go on over whatever the frame buffer
    // still holds (the last layer printed).
    if (X / 3 >= 1 && Y >= 1) {
        // X counts sub-pixels, three to a frame-buffer pixel of four bytes: X = 300 and Y = 100
        // give 100 x 100 x 4 = 40000 bytes.
        const size_t length = static_cast<size_t>(X / 3) * static_cast<size_t>(Y) * 4;
        m_clearImage = new unsigned char[length];
        m_clearImageLength = static_cast<int>(length);
        getMengCalImage(m_clearImage, nullptr, true, X / 3, Y);
    } else {
        qCWarning(lcDisplay) << "void KLRGBDataSendFb::initClearScreenData()" << "KLRGBDataSendFb warning height : " << Y
                   << " width:" << X;
    }
}

bool KLRGBDataSendFb::sendData(unsigned char *data, int length, bool cleanScreen) {
    if (m_port == nullptr) {
        qCWarning(lcDisplay) << "CreateFrameBufferDispOutport ERR";
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Read under the lock because Terminate sets it under the same lock; a send that waited for
    // Terminate stops here.
    if (m_terminated) {
        return false;
    }
    if (cleanScreen) {
        qCDebug(lcDisplay) << "cleanScreen :" << cleanScreen;
        // Replaces whatever the caller passed, so a clear-screen call may give null and 0. The
        // image is built anew each time and thus follows the mask in use.
        initClearScreenData();
        data = m_clearImage;
        length = m_clearImageLength;
        if (data == nullptr || length < 1) {
            qCWarning(lcDisplay) << "dataLen : " << length;
            return false;
        }
    }
    const int ret = FrameBufferDispSendPhoto(m_port, data, length);
    if (ret != 0) {
        qCWarning(lcDisplay) << "FrameBufferDispSendPhoto ret : " << ret;
    }
    if (m_clearImage != nullptr) {
        delete[] m_clearImage;
        m_clearImage = nullptr;
        m_clearImageLength = 0;
    }
    return ret == 0;
}




void KLRGBDataSendFb::setScreenSleepMode(int mode) {
    if (m_port == nullptr) {
        qCWarning(lcDisplay) << "CreateFrameBufferDispOutport ERR";
        return;
    }
    // The same lock as sendData, so blanking waits until an image has gone out.
    std::lock_guard<std::mutex> lock(m_mutex);
    const int ret = FrameBufferDispBlank(m_port, mode);
    if (ret != 0) {
        qCWarning(lcDisplay) << "virtual void KLRGBDataSendFb::setScreenSleepMode(int)" << "setScreenSleepMode ret : " << ret;
    }
}
