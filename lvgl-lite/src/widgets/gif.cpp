// GIF images through giflib: the whole file is decoded when the source is set and every frame composited
// (disposal, transparency) into RGBA once; a timer shows the next frame after the current frame's delay.
// Sizes beyond kMaxBytes of decoded frames are refused, as are frames that reach outside the picture.
#include "internal.h"

#include <gif_lib.h>

#include <cstring>
#include <string>

// Decodes a GIF and plays it on an image widget. lv_gif_set_src calls open, which lets giflib read
// the source and hands it to composite; the resulting struct belongs to the widget until a new
// source or the destructor deletes it. A 10 ms timer runs nextFrame, which moves cur on once the
// frame's delay has passed and calls showFrame to refresh imgdsc. Drawing takes the RGBA frame at
// cur directly, while imgdsc gives the image base class its source and size. frames and delays run
// in parallel with at least one entry, so cur indexes both.
struct _gd_GIF {
    std::vector<lvl::Picture> frames;
    std::vector<uint32_t> delays;  // ms each frame stays
    int loops = -1;                // from the file: -1 play once; 0 for ever; n: n times
    int loopCount = -1;            // loops still to play, counted like loops
    size_t cur = 0;
    std::vector<uint8_t> dscData;  // the current frame as LV_IMG_CF_TRUE_COLOR_ALPHA for imgdsc
};

namespace {

// Counts the RGBA copies of the frames: at 320 x 240 a frame takes 307200 bytes, so 218 frames fit
// and 219 are refused.
constexpr size_t kMaxBytes = 64u << 20;
constexpr int kMaxSide = 2047;  // what an image header can hold

lv_gif_t *G(const lv_obj_t *o) {
    return reinterpret_cast<lv_gif_t *>(const_cast<lv_obj_t *>(o));
}

// pos stays at or below size because readMem clamps its reads to what is left; the subtraction
// there relies on it.
struct MemReader {
    const uint8_t *data;
    size_t size;
    size_t pos;
};

// At the end of the data giflib gets fewer bytes than it asked for, or 0, and takes the short
// count as a read error.
int readMem(GifFileType *gif, GifByteType *buf, int len) {
    auto *m = static_cast<MemReader *>(gif->UserData);
    size_t n = LV_MIN(static_cast<size_t>(len), m->size - m->pos);
    std::memcpy(buf, m->data + m->pos, n);
    m->pos += n;
    return static_cast<int>(n);
}

// The count sits in the sub-block after the NETSCAPE2.0 one: a byte 1, then the number, low byte
// first. Bytes 1, 3, 0 give 3; bytes 1, 0, 1 give 256.
int loopCountOf(const GifFileType *gif) {
    for (int i = 0; i < gif->ImageCount; i++) {
        const SavedImage &im = gif->SavedImages[i];
        for (int k = 0; k + 1 < im.ExtensionBlockCount; k++) {
            const ExtensionBlock &b = im.ExtensionBlocks[k];
            const ExtensionBlock &n = im.ExtensionBlocks[k + 1];
            if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount >= 11 &&
                std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0 && n.ByteCount >= 3 && n.Bytes[0] == 1)
                return n.Bytes[1] | (n.Bytes[2] << 8);
        }
    }
    return -1;
}

// Composites the slurped frames; nullptr for a picture that is too large or has no frames.
_gd_GIF *composite(GifFileType *gif) {
    int w = gif->SWidth, h = gif->SHeight;
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || gif->ImageCount <= 0)
        return nullptr;
    size_t frameBytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    if (frameBytes * static_cast<size_t>(gif->ImageCount) > kMaxBytes)
        return nullptr;
    auto *g = new _gd_GIF();
    g->loops = g->loopCount = loopCountOf(gif);
    // canvas carries the picture from frame to frame and starts fully transparent; saved is what a
    // DISPOSE_PREVIOUS frame goes back to.
    std::vector<uint8_t> canvas(frameBytes, 0), saved;
    int prevDisposal = DISPOSAL_UNSPECIFIED;
    int px1 = 0, py1 = 0, px2 = -1, py2 = -1;  // previous frame's rectangle, clipped
    for (int i = 0; i < gif->ImageCount; i++) {
        const SavedImage &im = gif->SavedImages[i];
        // The previous frame's disposal is carried out here, just before the next one is drawn, so
        // that its own stored copy still shows its pixels.
        if (prevDisposal == DISPOSE_BACKGROUND) {
            for (int y = py1; y <= py2; y++)
                std::memset(&canvas[(static_cast<size_t>(y) * w + px1) * 4], 0,
                            static_cast<size_t>(px2 - px1 + 1) * 4);
        } else if (prevDisposal == DISPOSE_PREVIOUS && !saved.empty()) {
            canvas = saved;
        }
        // These values stand for a frame without a graphics control block: nothing disposed,
        // nothing transparent, delay 0.
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif, i, &gcb);
        // Taken after the previous disposal and before this frame is drawn; at any other point the
        // wrong picture would come back.
        if (gcb.DisposalMode == DISPOSE_PREVIOUS)
            saved = canvas;
        const GifImageDesc &d = im.ImageDesc;
        // A frame's own colour table wins over the shared one. With neither, the frame draws
        // nothing but is still stored with its delay.
        const ColorMapObject *cmap = d.ColorMap ? d.ColorMap : gif->SColorMap;
        // Only the part of the frame inside the picture is drawn.
        int x1 = LV_MAX(0, d.Left), y1 = LV_MAX(0, d.Top);
        int x2 = LV_MIN(w - 1, d.Left + d.Width - 1), y2 = LV_MIN(h - 1, d.Top + d.Height - 1);
        if (cmap && im.RasterBits) {
            for (int y = y1; y <= y2; y++) {
                for (int x = x1; x <= x2; x++) {
                    // The raster is indexed in the frame's own coordinates and width, even where
                    // clipped: in a frame 20 wide at Left 10, x = 12 on its second row is index
                    // 22.
                    int idx = im.RasterBits[static_cast<size_t>(y - d.Top) * d.Width + (x - d.Left)];
                    // Skipped pixels keep what the canvas already shows. NO_TRANSPARENT_COLOR is
                    // negative and so matches no index.
                    if (idx == gcb.TransparentColor || idx >= cmap->ColorCount)
                        continue;
                    uint8_t *p = &canvas[(static_cast<size_t>(y) * w + x) * 4];
                    p[0] = cmap->Colors[idx].Red;
                    p[1] = cmap->Colors[idx].Green;
                    p[2] = cmap->Colors[idx].Blue;
                    p[3] = 0xFF;
                }
            }
        }
        lvl::Picture pic;
        pic.w = w;
        pic.h = h;
        pic.rgba = canvas;
        g->frames.push_back(std::move(pic));
        // GIF delays are in hundredths of a second: 7 becomes 70 ms.
        g->delays.push_back(static_cast<uint32_t>(LV_MAX(gcb.DelayTime, 0)) * 10);
        prevDisposal = gcb.DisposalMode;
        px1 = x1;
        py1 = y1;
        px2 = x2;
        py2 = y2;
    }
    return g;
}

_gd_GIF *open(const void *src) {
    int err = 0;
    GifFileType *gif = nullptr;
    // giflib reads through this object during DGifSlurp, so it has to outlive the switch and stay
    // until the file is closed.
    MemReader mem{nullptr, 0, 0};
    switch (lv_img_src_get_type(src)) {
        case LV_IMG_SRC_FILE: {
            std::string path = lvl::resolveFsPath(static_cast<const char *>(src));
            if (path.empty())
                return nullptr;
            gif = DGifOpenFileName(path.c_str(), &err);
            break;
        }
        case LV_IMG_SRC_VARIABLE: {
            const auto *dsc = static_cast<const lv_img_dsc_t *>(src);
            if (!dsc->data)
                return nullptr;
            mem = MemReader{dsc->data, dsc->data_size, 0};
            gif = DGifOpen(&mem, readMem, &err);
            break;
        }
        default:
            return nullptr;
    }
    if (!gif)
        return nullptr;
    _gd_GIF *g = nullptr;
    // The picture size is known from the header, so an oversized one is turned away before its
    // frames are decoded.
    bool sane = gif->SWidth > 0 && gif->SHeight > 0 && gif->SWidth <= kMaxSide && gif->SHeight <= kMaxSide;
    if (sane && DGifSlurp(gif) == GIF_OK)
        g = composite(gif);
    // The composited frames are copies, so giflib's data can go whether or not composite
    // succeeded.
    DGifCloseFile(gif, &err);
    return g;
}

// Converts the current frame to three bytes a pixel, a 16-bit colour followed by alpha. The data
// pointer is set again on each call because resize may move the buffer.
void showFrame(lv_obj_t *obj) {
    lv_gif_t *gif = G(obj);
    _gd_GIF *g = gif->gif;
    const lvl::Picture &f = g->frames[g->cur];
    size_t n = static_cast<size_t>(f.w) * static_cast<size_t>(f.h);
    g->dscData.resize(n * 3);
    for (size_t i = 0; i < n; i++) {
        lv_color_t c = lv_color_make(f.rgba[i * 4], f.rgba[i * 4 + 1], f.rgba[i * 4 + 2]);
        std::memcpy(&g->dscData[i * 3], &c.full, 2);
        g->dscData[i * 3 + 2] = f.rgba[i * 4 + 3];
    }
    gif->imgdsc.data = g->dscData.data();
    lv_obj_invalidate(obj);
}

// Moves on by one frame at most. The next delay counts from now, so a late timer call shifts the
// schedule instead of skipping frames.
void nextFrame(lv_timer_t *t) {
    auto *obj = static_cast<lv_obj_t *>(t->user_data);
    lv_gif_t *gif = G(obj);
    _gd_GIF *g = gif->gif;
    if (!g)
        return;
    if (lv_tick_elaps(gif->last_call) < g->delays[g->cur])
        return;
    gif->last_call = lv_tick_get();
    if (g->cur + 1 < g->frames.size()) {
        g->cur++;
    } else if (g->loopCount == 0 || g->loopCount > 1) {
        // A count of 3 goes to 2 and then 1 at the ends of the first two passes, and the third
        // pass is the last. 0 is left alone and repeats for ever.
        if (g->loopCount > 1)
            g->loopCount--;
        g->cur = 0;
    } else {
        // The last loop ended: the last frame stays.
        lv_timer_del(gif->timer);
        // Cleared before the event goes out, so a handler that calls lv_gif_restart gets a new
        // timer.
        gif->timer = nullptr;
        lv_event_send(obj, LV_EVENT_READY, nullptr);
        return;
    }
    showFrame(obj);
}

void constructor(const lv_obj_class_t *, lv_obj_t *obj) {
    lv_gif_t *gif = G(obj);
    gif->gif = nullptr;
    gif->timer = lv_timer_create(nextFrame, 10, obj);
    lv_timer_pause(gif->timer);
    std::memset(&gif->imgdsc, 0, sizeof(gif->imgdsc));
    gif->last_call = 0;
}

void destructor(const lv_obj_class_t *, lv_obj_t *obj) {
    lv_gif_t *gif = G(obj);
    // Null once the last loop has ended, as nextFrame deletes the timer itself.
    if (gif->timer)
        lv_timer_del(gif->timer);
    gif->timer = nullptr;
    delete gif->gif;
    gif->gif = nullptr;
}

void draw(lvl::DrawCtx &ctx, lv_obj_t *obj, lv_opa_t opa) {
    lv_gif_t *gif = G(obj);
    if (!gif->gif)
        return;
    lv_area_t c;
    lv_obj_get_content_coords(obj, &c);
    lvl::drawPicture(ctx, gif->gif->frames[gif->gif->cur], c, gif->img.zoom, gif->img.pivot,
                     static_cast<lv_opa_t>(lv_obj_get_style_img_opa(obj, 0) * opa / 255),
                     lv_obj_get_style_img_recolor(obj, 0), lv_obj_get_style_img_recolor_opa(obj, 0));
}

}  // namespace

extern "C" const lv_obj_class_t lv_gif_class = {&lv_img_class,
                                                constructor,
                                                destructor,
                                                nullptr,
                                                nullptr,
                                                0,
                                                0,
                                                LV_OBJ_CLASS_EDITABLE_INHERIT,
                                                LV_OBJ_CLASS_GROUP_DEF_INHERIT,
                                                sizeof(lv_gif_t)};

static const bool kRegistered = (lvl::registerWidgetDraw(&lv_gif_class, draw), true);

extern "C" {

lv_obj_t *lv_gif_create(lv_obj_t *parent) {
    lv_obj_t *obj = lv_obj_class_create_obj(&lv_gif_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// A source that cannot be read leaves an empty image of size 0 x 0 and no timer running.
void lv_gif_set_src(lv_obj_t *obj, const void *src) {
    lv_gif_t *gif = G(obj);
    if (gif->gif) {
        delete gif->gif;
        gif->gif = nullptr;
        lv_img_set_src(obj, nullptr);
    }
    gif->gif = open(src);
    if (!gif->gif) {
        if (gif->timer)
            lv_timer_pause(gif->timer);
        lv_obj_invalidate(obj);
        return;
    }
    const lvl::Picture &f = gif->gif->frames[0];
    // Keeps the descriptor's first byte below 0x20, by which lv_img_src_get_type tells it from a
    // path or symbol.
    gif->imgdsc.header.always_zero = 0;
    gif->imgdsc.header.cf = LV_IMG_CF_TRUE_COLOR_ALPHA;
    gif->imgdsc.header.w = static_cast<uint32_t>(f.w);
    gif->imgdsc.header.h = static_cast<uint32_t>(f.h);
    gif->imgdsc.data_size = static_cast<uint32_t>(f.w * f.h * 3);
    // Fills imgdsc.data before the image base class is given the descriptor.
    showFrame(obj);
    lv_img_set_src(obj, &gif->imgdsc);
    gif->last_call = lv_tick_get();
    if (!gif->timer)
        gif->timer = lv_timer_create(nextFrame, 10, obj);
    lv_timer_resume(gif->timer);
    lv_timer_reset(gif->timer);
}

// Begins again with the file's full loop count, and makes a new timer if the old one went with the
// last loop.
void lv_gif_restart(lv_obj_t *obj) {
    lv_gif_t *gif = G(obj);
    if (!gif->gif)
        return;
    gif->gif->cur = 0;
    gif->gif->loopCount = gif->gif->loops;
    gif->last_call = lv_tick_get();
    showFrame(obj);
    if (!gif->timer)
        gif->timer = lv_timer_create(nextFrame, 10, obj);
    lv_timer_resume(gif->timer);
    lv_timer_reset(gif->timer);
}

}  // extern "C"
