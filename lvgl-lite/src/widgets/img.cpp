// Image: pictures from files on drive "S:" (PNG, JPEG or BMP, told apart by their first bytes), from image
// descriptors in memory, or symbol text; zoomed around a pivot. The object keeps the picture's own size
// whatever the zoom, as in LVGL's default (virtual) size mode. Pictures come from outside too (cloud model
// covers): sides above kMaxSide (what an image header can hold) are refused before anything is allocated.
#include "internal.h"

#include <devroot.h>
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <list>
#include <unordered_map>

#include <jpeglib.h>

namespace {

// Turns image sources into RGBA pictures and draws them as a widget. lv_img_src_get_type sorts a
// source by its first byte, and lv_img_set_src stores it with the size from
// lv_img_decoder_get_info; pixels are fetched through decodeImage when the widget is drawn. Files
// go through fromFile, which keeps decoded pictures in g_cache, most recently used first, while
// descriptors are converted anew at each call. Pictures are handed out as shared pointers, so one
// that is being drawn outlives its removal from the cache. src_type decides who owns src, so the
// two must change together.
constexpr uint32_t kMaxSide = 2047;

// Valid for objects whose class starts with an lv_img_t; the cast checks nothing.
lv_img_t *I(const lv_obj_t *o) {
    return reinterpret_cast<lv_img_t *>(const_cast<lv_obj_t *>(o));
}

// ---- decoding with a small cache of file pictures

struct CacheEntry {
    std::string path;
    time_t mtime;
    off_t size;
    std::shared_ptr<const lvl::Picture> pic;
};
std::list<CacheEntry> g_cache;
// A limit on the number of pictures, not on their bytes. It is applied when fromFile adds an
// entry.
size_t g_cacheMax = 32;

// Reads from mem when it is given and from path otherwise. libpng's simplified interface works in
// two steps: the first reads the header, the second the pixels, and the size check sits between
// them, before the pixel buffer exists.
std::shared_ptr<lvl::Picture> decodePng(const std::string &path, const void *mem, size_t memSize) {
    png_image img;
    std::memset(&img, 0, sizeof(img));
    img.version = PNG_IMAGE_VERSION;
    bool ok = mem ? png_image_begin_read_from_memory(&img, mem, memSize)
                  : png_image_begin_read_from_file(&img, path.c_str());
    if (!ok)
        return nullptr;
    if (img.width == 0 || img.height == 0 || img.width > kMaxSide || img.height > kMaxSide) {
        png_image_free(&img);
        return nullptr;
    }
    // Set before PNG_IMAGE_SIZE, which depends on it: 100 x 50 pixels in RGBA need 20000 bytes.
    // libpng converts palette, grey and other layouts to this format.
    img.format = PNG_FORMAT_RGBA;
    auto pic = std::make_shared<lvl::Picture>();
    pic->w = static_cast<int>(img.width);
    pic->h = static_cast<int>(img.height);
    pic->rgba.resize(PNG_IMAGE_SIZE(img));
    // A row stride of 0 means rows packed without gaps, as Picture's consumers index them.
    if (!png_image_finish_read(&img, nullptr, pic->rgba.data(), 0, nullptr)) {
        png_image_free(&img);
        return nullptr;
    }
    return pic;
}

enum class Kind { Unknown, Png, Jpeg, Bmp };

// Goes by content, so a JPEG named .png still reaches the right decoder. A file shorter than four
// bytes is Unknown.
Kind sniff(const std::string &path) {
    unsigned char b[4] = {};
    std::ifstream f(path, std::ios::binary);
    if (!f.read(reinterpret_cast<char *>(b), 4))
        return Kind::Unknown;
    if (b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G')
        return Kind::Png;
    if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return Kind::Jpeg;
    if (b[0] == 'B' && b[1] == 'M')
        return Kind::Bmp;
    return Kind::Unknown;
}

// mgr has to stay the first member: libjpeg hands back a pointer to it, which jpegFail casts to
// the whole struct.
struct JpegErr {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg expects error_exit not to return, and its default ends the process. The jump goes back
// into readJpeg, which cleans up and reports false.
void jpegFail(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegErr *>(cinfo->err)->jump, 1);
}

// Reads a JPEG into pic as RGBA; false on any libjpeg error or a picture too large. Only pointers live
// across the error jump, so nothing is clobbered.
bool readJpeg(FILE *f, lvl::Picture *pic, std::vector<uint8_t> *row) {
    jpeg_decompress_struct cinfo;
    JpegErr err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegFail;
    // Silences libjpeg's messages, which would otherwise go to stderr.
    err.mgr.output_message = [](j_common_ptr) {};
    // Has to be set before the first libjpeg call that can fail. Later errors land here with a
    // nonzero value. pic and row belong to decodeJpeg, so their memory is released there in the
    // ordinary way although the jump skips the rest of this function.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.image_width == 0 || cinfo.image_height == 0 || cinfo.image_width > kMaxSide ||
        cinfo.image_height > kMaxSide) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Set between reading the header and starting, which is when libjpeg takes its output
    // settings.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    pic->w = static_cast<int>(cinfo.output_width);
    pic->h = static_cast<int>(cinfo.output_height);
    pic->rgba.resize(static_cast<size_t>(pic->w) * static_cast<size_t>(pic->h) * 4);
    size_t comps = static_cast<size_t>(cinfo.output_components);
    row->resize(static_cast<size_t>(pic->w) * comps);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Read before jpeg_read_scanlines, which advances output_scanline.
        size_t y = cinfo.output_scanline;
        JSAMPROW r = row->data();
        jpeg_read_scanlines(&cinfo, &r, 1);
        for (size_t x = 0; x < static_cast<size_t>(pic->w); x++) {
            uint8_t *d = &pic->rgba[(y * static_cast<size_t>(pic->w) + x) * 4];
            const uint8_t *sp = &(*row)[x * comps];
            d[0] = sp[0];
            // With fewer than three components the first one is repeated, giving grey.
            d[1] = comps >= 3 ? sp[1] : sp[0];
            d[2] = comps >= 3 ? sp[2] : sp[0];
            d[3] = 0xFF;
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

std::shared_ptr<lvl::Picture> decodeJpeg(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return nullptr;
    auto pic = std::make_shared<lvl::Picture>();
    std::vector<uint8_t> row;
    bool ok = readJpeg(f, pic.get(), &row);
    // jpeg_stdio_src leaves the file open, so it is closed here for success and failure alike. A
    // partly filled picture is dropped with pic.
    std::fclose(f);
    return ok ? pic : nullptr;
}

// Little-endian whatever the host: 36 00 00 00 gives 54. The top byte is widened to unsigned first
// so that its shift cannot reach a sign bit.
uint32_t le32(const uint8_t *p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Uncompressed BMP of 24 or 32 bits per pixel, bottom-up or top-down; every field is checked against the
// file's real size before it is used.
std::shared_ptr<lvl::Picture> decodeBmp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // 54 bytes are the 14-byte file header and the 40-byte info header, so the fixed field offsets
    // below lie inside the data.
    if (d.size() < 54 || d[0] != 'B' || d[1] != 'M')
        return nullptr;
    uint32_t offset = le32(&d[10]), hdr = le32(&d[14]);
    int32_t w = static_cast<int32_t>(le32(&d[18])), h = static_cast<int32_t>(le32(&d[22]));
    uint16_t bpp = static_cast<uint16_t>(d[28] | (d[29] << 8));
    uint32_t compression = le32(&d[30]);
    bool topDown = h < 0;
    // A negative height marks rows stored top-down. Negating in 64 bits also works for the
    // smallest 32-bit value, which has no positive counterpart in 32 bits.
    int64_t ah = topDown ? -static_cast<int64_t>(h) : h;
    // Compression 3 (bit fields) is let through for 32 bits, and its pixels are then read in the
    // same byte order as plain ones.
    if (hdr < 40 || w <= 0 || ah <= 0 || static_cast<uint32_t>(w) > kMaxSide || ah > kMaxSide ||
        (bpp != 24 && bpp != 32) || (compression != 0 && !(compression == 3 && bpp == 32)))
        return nullptr;
    // BMP rows are padded to a multiple of four bytes: 5 pixels of 24 bits are 15 bytes and take
    // 16.
    size_t stride = (static_cast<size_t>(w) * (bpp / 8) + 3) & ~static_cast<size_t>(3);
    // The offset is compared first, so that the subtraction cannot wrap round to a huge remainder.
    if (offset > d.size() || d.size() - offset < stride * static_cast<size_t>(ah))
        return nullptr;
    auto pic = std::make_shared<lvl::Picture>();
    pic->w = w;
    pic->h = static_cast<int>(ah);
    pic->rgba.resize(static_cast<size_t>(w) * static_cast<size_t>(ah) * 4);
    for (int64_t y = 0; y < ah; y++) {
        // Output rows run from the top. In a bottom-up file of 3 rows, output row 0 comes from
        // stored row 2.
        const uint8_t *src = &d[offset + stride * static_cast<size_t>(topDown ? y : ah - 1 - y)];
        for (int32_t x = 0; x < w; x++) {
            const uint8_t *sp = src + static_cast<size_t>(x) * (bpp / 8);
            uint8_t *dp =
                &pic->rgba[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4];
            dp[0] = sp[2];  // stored as blue, green, red
            dp[1] = sp[1];
            dp[2] = sp[0];
            dp[3] = 0xFF;  // the fourth byte of 32-bit BMPs is mostly unused: pictures are opaque
        }
    }
    return pic;
}

std::shared_ptr<lvl::Picture> decodeFile(const std::string &path) {
    switch (sniff(path)) {
        case Kind::Png:
            return decodePng(path, nullptr, 0);
        case Kind::Jpeg:
            return decodeJpeg(path);
        case Kind::Bmp:
            return decodeBmp(path);
        default:
            return nullptr;
    }
}

// Looks the file up by its resolved path and decodes it if it is new or has changed. A failed
// decode adds no entry, so the next call tries again.
std::shared_ptr<const lvl::Picture> fromFile(const char *src) {
    std::string path = lvl::resolveFsPath(src);
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0)
        return nullptr;
    for (auto it = g_cache.begin(); it != g_cache.end(); ++it) {
        if (it->path == path && it->mtime == st.st_mtime && it->size == st.st_size) {
            // Moves the entry to the front, which keeps pictures in use away from the end where
            // entries are dropped. splice relinks the node, so the iterator stays valid for the
            // return.
            g_cache.splice(g_cache.begin(), g_cache, it);
            return it->pic;
        }
    }
    auto pic = decodeFile(path);
    if (!pic)
        return nullptr;
    // Drops the entry of an older version of the file before the new one goes in. With g_cacheMax
    // at 0 the new entry is removed again at once, but the caller still gets its picture.
    g_cache.remove_if([&](const CacheEntry &e) { return e.path == path; });
    g_cache.push_front(CacheEntry{path, st.st_mtime, st.st_size, pic});
    while (g_cache.size() > g_cacheMax) g_cache.pop_back();
    return pic;
}

// Raw formats hold a whole PNG; true colour holds 16-bit pixels, with an alpha byte after each in
// the alpha format. Other formats give null.
std::shared_ptr<const lvl::Picture> fromDsc(const lv_img_dsc_t *d) {
    if (!d->data)
        return nullptr;
    int w = d->header.w, h = d->header.h;
    auto pic = std::make_shared<lvl::Picture>();
    pic->w = w;
    pic->h = h;
    size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    switch (d->header.cf) {
        case LV_IMG_CF_RAW:
        case LV_IMG_CF_RAW_ALPHA:
            return decodePng("", d->data, d->data_size);
        case LV_IMG_CF_TRUE_COLOR:
        case LV_IMG_CF_TRUE_COLOR_ALPHA: {
            size_t bpp = d->header.cf == LV_IMG_CF_TRUE_COLOR ? 2 : 3;
            // 10 x 10 pixels need 200 bytes without alpha and 300 with it; a shorter buffer would
            // be read past its end.
            if (d->data_size < n * bpp)
                return nullptr;  // descriptor claims more than it holds
            pic->rgba.resize(n * 4);
            for (size_t i = 0; i < n; i++) {
                lv_color_t c;
                std::memcpy(&c.full, d->data + i * bpp, 2);
                // lv_color_to32 widens the channels to 8 bits, with red in bits 16 to 23, green in
                // 8 to 15 and blue in the lowest.
                uint32_t c32 = lv_color_to32(c);
                pic->rgba[i * 4] = static_cast<uint8_t>(c32 >> 16);
                pic->rgba[i * 4 + 1] = static_cast<uint8_t>(c32 >> 8);
                pic->rgba[i * 4 + 2] = static_cast<uint8_t>(c32);
                pic->rgba[i * 4 + 3] = bpp == 3 ? d->data[i * bpp + 2] : 0xFF;
            }
            return pic;
        }
        default:
            return nullptr;
    }
}

void constructor(const lv_obj_class_t *, lv_obj_t *obj) {
    lv_img_t *img = I(obj);
    img->zoom = LV_IMG_ZOOM_NONE;
    img->antialias = 1;
    img->src_type = LV_IMG_SRC_UNKNOWN;
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_ADV_HITTEST);
}

// Paths and symbols are copies made by lv_img_set_src and are freed here; a descriptor stays the
// caller's. It goes by src_type, so call it before src_type is changed to the new source's type.
void freeSrc(lv_img_t *img) {
    if (img->src_type == LV_IMG_SRC_FILE || img->src_type == LV_IMG_SRC_SYMBOL)
        lv_mem_free(const_cast<void *>(img->src));
    img->src = nullptr;
}

void destructor(const lv_obj_class_t *, lv_obj_t *obj) {
    freeSrc(I(obj));
}

// The base class answers first, and the picture's size can then only enlarge what it put into the
// point. Zoom plays no part.
void event(const lv_obj_class_t *cls, lv_event_t *e) {
    if (lv_obj_event_base(cls, e) != LV_RES_OK)
        return;
    if (e->code == LV_EVENT_GET_SELF_SIZE) {
        auto *p = static_cast<lv_point_t *>(e->param);
        lv_img_t *img = I(e->current_target);
        p->x = LV_MAX(p->x, img->w);
        p->y = LV_MAX(p->y, img->h);
    }
}

void draw(lvl::DrawCtx &ctx, lv_obj_t *obj, lv_opa_t opa) {
    lv_img_t *img = I(obj);
    if (!img->src)
        return;
    lv_area_t c;
    lv_obj_get_content_coords(obj, &c);
    // Opacities multiply on a scale of 255: 128 with 128 gives 64.
    lv_opa_t io = static_cast<lv_opa_t>(lv_obj_get_style_img_opa(obj, 0) * opa / 255);
    if (img->src_type == LV_IMG_SRC_SYMBOL) {
        lvl::TextStyle st{lv_obj_get_style_text_font(obj, 0),
                          lv_obj_get_style_text_color(obj, 0),
                          static_cast<lv_opa_t>(lv_obj_get_style_text_opa(obj, 0) * io / 255),
                          0,
                          0,
                          LV_TEXT_ALIGN_LEFT,
                          LV_TEXT_FLAG_NONE};
        lvl::drawText(ctx, c, static_cast<const char *>(img->src), st, 0, 0);
        return;
    }
    // Asked for at each draw. File pictures normally come from the cache; the shared pointer holds
    // them for the length of the drawing.
    auto pic = lvl::decodeImage(img->src);
    if (!pic)
        return;
    lvl::drawPicture(ctx, *pic, c, img->zoom, img->pivot, io, lv_obj_get_style_img_recolor(obj, 0),
                     lv_obj_get_style_img_recolor_opa(obj, 0));
}

// How far the picture reaches past the object: zoomed around its pivot, or larger than the size the object was
// given, it is drawn outside the object's rectangle, which a change must then redraw with it (old and new).
lv_coord_t extDraw(const lv_obj_t *obj) {
    const lv_img_t *img = I(obj);
    if (!img->src || img->w <= 0 || img->h <= 0)
        return 0;
    lv_area_t c;
    lv_obj_get_content_coords(obj, &c);
    const bool symbol = img->src_type == LV_IMG_SRC_SYMBOL;  // text: drawn as it is, from the corner
    const lv_area_t a = lvl::pictureDrawnArea(c, img->w, img->h, symbol ? LV_IMG_ZOOM_NONE : img->zoom,
                                              symbol ? lv_point_t{0, 0} : img->pivot);
    const lv_area_t &o = obj->coords;
    // The largest overhang on the four sides, or 0 if there is none. An object spanning x 10 to
    // 109 with a picture drawn from -40 to 159 overhangs by 50 on both sides and gives 50.
    return static_cast<lv_coord_t>(
        std::max({0, o.x1 - a.x1, o.y1 - a.y1, a.x2 - o.x2, a.y2 - o.y2}));
}

}  // namespace

extern "C" const lv_obj_class_t lv_img_class = {&lv_obj_class,
                                                constructor,
                                                destructor,
                                                nullptr,
                                                event,
                                                LV_SIZE_CONTENT,
                                                LV_SIZE_CONTENT,
                                                LV_OBJ_CLASS_EDITABLE_FALSE,
                                                LV_OBJ_CLASS_GROUP_DEF_FALSE,
                                                sizeof(lv_img_t)};

// The comma expression registers both callbacks during static initialisation; the constant exists
// to make that happen.
static const bool kDrawRegistered =
    (lvl::registerWidgetDraw(&lv_img_class, draw), lvl::registerWidgetExtDraw(&lv_img_class, extDraw), true);

namespace lvl {

// "S:name" -> the drive's folder (through the device root) followed by name. Other letters are unknown.
std::string resolveFsPath(const char *path) {
    // An empty result means refused, and callers test for it. The tests stop at the first
    // mismatch, so path[1] is read only after a matching letter.
    if (!path || path[0] != LV_LITE_FS_STDIO_LETTER || path[1] != ':')
        return std::string();
    return devroot::path(std::string(LV_LITE_FS_STDIO_PATH) + (path + 2));
}

// Symbols give null too: they have no pixels, and draw handles them as text before it gets here.
std::shared_ptr<const Picture> decodeImage(const void *src) {
    switch (lv_img_src_get_type(src)) {
        case LV_IMG_SRC_FILE:
            return fromFile(static_cast<const char *>(src));
        case LV_IMG_SRC_VARIABLE:
            return fromDsc(static_cast<const lv_img_dsc_t *>(src));
        default:
            return nullptr;
    }
}

void clearImageCache() {
    g_cache.clear();
}

}  // namespace lvl

extern "C" {

// Decides by the first byte alone: printable ASCII starts a path, 0x80 and above starts a UTF-8
// symbol, and anything lower is a descriptor, whose header keeps its always_zero bits in that
// byte. The source must therefore be readable for at least one byte.
lv_img_src_t lv_img_src_get_type(const void *src) {
    if (!src)
        return LV_IMG_SRC_UNKNOWN;
    const auto *u8 = static_cast<const uint8_t *>(src);
    if (u8[0] >= 0x20 && u8[0] <= 0x7F)
        return LV_IMG_SRC_FILE;
    if (u8[0] >= 0x80)
        return LV_IMG_SRC_SYMBOL;
    return LV_IMG_SRC_VARIABLE;
}

// Gives the size without handing out pixels. The header is zeroed first, so a caller that gets
// LV_RES_INV sees 0 x 0.
lv_res_t lv_img_decoder_get_info(const void *src, lv_img_header_t *header) {
    std::memset(header, 0, sizeof(*header));
    switch (lv_img_src_get_type(src)) {
        case LV_IMG_SRC_VARIABLE:
            *header = static_cast<const lv_img_dsc_t *>(src)->header;
            return LV_RES_OK;
        case LV_IMG_SRC_SYMBOL: {
            lv_point_t sz;
            lv_txt_get_size(&sz, static_cast<const char *>(src), LV_FONT_DEFAULT, 0, 0, LV_COORD_MAX, 0);
            header->w = static_cast<uint32_t>(sz.x);
            header->h = static_cast<uint32_t>(sz.y);
            header->cf = LV_IMG_CF_RAW_ALPHA;
            return LV_RES_OK;
        }
        case LV_IMG_SRC_FILE: {
            std::string path = lvl::resolveFsPath(static_cast<const char *>(src));
            if (path.empty())
                return LV_RES_INV;
            if (sniff(path) != Kind::Png) {  // JPEG and BMP: decoded (and cached) to learn the size
                // Goes through fromFile rather than the decoder, so the next draw finds the
                // picture in the cache.
                auto pic = fromFile(static_cast<const char *>(src));
                if (!pic)
                    return LV_RES_INV;
                header->w = static_cast<uint32_t>(pic->w);
                header->h = static_cast<uint32_t>(pic->h);
                header->cf = LV_IMG_CF_RAW;
                return LV_RES_OK;
            }
            png_image img;
            std::memset(&img, 0, sizeof(img));
            img.version = PNG_IMAGE_VERSION;
            if (!png_image_begin_read_from_file(&img, path.c_str()))
                return LV_RES_INV;
            bool fits = img.width > 0 && img.height > 0 && img.width <= kMaxSide && img.height <= kMaxSide;
            header->w = fits ? img.width : 0;
            header->h = fits ? img.height : 0;
            header->cf = LV_IMG_CF_RAW_ALPHA;
            // No finish call follows for this image, so libpng's read state has to be released by
            // hand.
            png_image_free(&img);
            return fits ? LV_RES_OK : LV_RES_INV;
        }
        default:
            return LV_RES_INV;
    }
}

// Null empties the whole cache. Descriptors and symbols have no entries, so there is nothing to
// drop for them. The file need not exist any more, since entries are matched by path alone.
void lv_img_cache_invalidate_src(const void *src) {
    if (!src) {
        g_cache.clear();
        return;
    }
    if (lv_img_src_get_type(src) != LV_IMG_SRC_FILE)
        return;
    std::string path = lvl::resolveFsPath(static_cast<const char *>(src));
    g_cache.remove_if([&](const CacheEntry &e) { return e.path == path; });
}

// Takes effect at the next insertion; entries above a lowered limit stay until then.
void lv_img_cache_set_size(uint16_t new_entry_cnt) {
    g_cacheMax = new_entry_cnt;
}

lv_obj_t *lv_img_create(lv_obj_t *parent) {
    lv_obj_t *obj = lv_obj_class_create_obj(&lv_img_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// A missing or unreadable file leaves an empty image of size 0 x 0.
void lv_img_set_src(lv_obj_t *obj, const void *src) {
    lv_img_t *img = I(obj);
    // Invalidated here with the old picture and again at the end with the new one, so that both
    // areas are redrawn.
    lv_obj_invalidate(obj);
    lv_img_src_t type = lv_img_src_get_type(src);
    lv_img_header_t header{};
    bool ok = src && lv_img_decoder_get_info(src, &header) == LV_RES_OK;
    if (type == LV_IMG_SRC_FILE || type == LV_IMG_SRC_SYMBOL) {
        const char *s = static_cast<const char *>(src);
        // When the pointer is the one already stored, as from lv_img_get_src, the string is kept,
        // since freeing it would destroy the source itself. Otherwise the copy is made before
        // freeSrc, because src may point into the old string.
        if (img->src != src) {
            char *copy = static_cast<char *>(lv_mem_alloc(std::strlen(s) + 1));
            std::strcpy(copy, s);
            freeSrc(img);
            img->src = copy;
        }
    } else {
        freeSrc(img);
        // A descriptor is kept by address: it and its data must stay valid while the object shows
        // them.
        img->src = src;
    }
    img->src_type = static_cast<uint8_t>(type);
    img->w = ok ? static_cast<lv_coord_t>(header.w) : 0;
    img->h = ok ? static_cast<lv_coord_t>(header.h) : 0;
    // A new source moves the pivot back to the centre, 50 for a width of 101, so lv_img_set_pivot
    // has to follow this call. The zoom is kept.
    img->pivot.x = static_cast<lv_coord_t>(img->w / 2);
    img->pivot.y = static_cast<lv_coord_t>(img->h / 2);
    lvl::markLayoutDirty();
    lv_obj_invalidate(obj);
}

const void *lv_img_get_src(lv_obj_t *obj) {
    return I(obj)->src;
}

void lv_img_set_zoom(lv_obj_t *obj, uint16_t zoom) {
    // Zoom 0 would shrink the picture to nothing, so 1 is the smallest factor kept;
    // LV_IMG_ZOOM_NONE is natural size.
    if (zoom == 0)
        zoom = 1;
    lv_img_t *img = I(obj);
    if (img->zoom == zoom)
        return;
    lv_obj_invalidate(obj);  // the picture's area before and after, past the object where it reaches
    img->zoom = zoom;
    lv_obj_invalidate(obj);
}

uint16_t lv_img_get_zoom(lv_obj_t *obj) {
    return I(obj)->zoom;
}

void lv_img_set_pivot(lv_obj_t *obj, lv_coord_t x, lv_coord_t y) {
    // As with the zoom, the drawn area moves with the pivot, so it is invalidated before and
    // after.
    lv_obj_invalidate(obj);
    I(obj)->pivot = lv_point_t{x, y};
    lv_obj_invalidate(obj);
}

void lv_img_get_pivot(lv_obj_t *obj, lv_point_t *pivot) {
    *pivot = I(obj)->pivot;
}
void lv_img_set_antialias(lv_obj_t *obj, bool antialias) {
    I(obj)->antialias = antialias;
}

}  // extern "C"
