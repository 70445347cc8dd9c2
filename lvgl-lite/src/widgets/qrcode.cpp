// QR codes through qrcodegen: the bytes are encoded (byte mode, medium error correction, the smallest
// version that holds them) and the modules drawn as squares of a whole number of pixels, centred in a
// size x size square of the light colour. Data that do not fit leave the square blank.
#include "internal.h"

#include <qrcodegen/qrcodegen.hpp>

#include <stdexcept>

namespace {

struct QrLite {
    lv_color_t dark;
    lv_color_t light;
    lv_coord_t size = 0;
    int n = 0;  // modules per side; 0 while there is nothing to show
    std::vector<bool> modules;
};

struct lv_qrcode_t {
    lv_img_t img;
    QrLite *q;
};

lv_qrcode_t *Q(const lv_obj_t *o) {
    return reinterpret_cast<lv_qrcode_t *>(const_cast<lv_obj_t *>(o));
}

void constructor(const lv_obj_class_t *, lv_obj_t *obj) {
    Q(obj)->q = new QrLite();
}

void destructor(const lv_obj_class_t *, lv_obj_t *obj) {
    delete Q(obj)->q;
    Q(obj)->q = nullptr;
}

void draw(lvl::DrawCtx &ctx, lv_obj_t *obj, lv_opa_t opa) {
    QrLite *q = Q(obj)->q;
    lv_area_t c;
    lv_obj_get_content_coords(obj, &c);
    lv_area_t sq{c.x1, c.y1, static_cast<lv_coord_t>(c.x1 + q->size - 1),
                 static_cast<lv_coord_t>(c.y1 + q->size - 1)};
    lv_opa_t o = static_cast<lv_opa_t>(lv_obj_get_style_img_opa(obj, 0) * opa / 255);
    lvl::drawRect(ctx, sq, 0, q->light, o);
    if (q->n <= 0)
        return;
    lv_coord_t scale = static_cast<lv_coord_t>(q->size / q->n);
    lv_coord_t margin = static_cast<lv_coord_t>((q->size - scale * q->n) / 2);
    for (int y = 0; y < q->n; y++) {
        for (int x = 0; x < q->n; x++) {
            if (!q->modules[static_cast<size_t>(y * q->n + x)])
                continue;
            lv_area_t m{static_cast<lv_coord_t>(sq.x1 + margin + x * scale),
                        static_cast<lv_coord_t>(sq.y1 + margin + y * scale),
                        static_cast<lv_coord_t>(sq.x1 + margin + (x + 1) * scale - 1),
                        static_cast<lv_coord_t>(sq.y1 + margin + (y + 1) * scale - 1)};
            lvl::drawRect(ctx, m, 0, q->dark, o);
        }
    }
}

}  // namespace

extern "C" const lv_obj_class_t lv_qrcode_class = {&lv_img_class,
                                                   constructor,
                                                   destructor,
                                                   nullptr,
                                                   nullptr,
                                                   0,
                                                   0,
                                                   LV_OBJ_CLASS_EDITABLE_INHERIT,
                                                   LV_OBJ_CLASS_GROUP_DEF_INHERIT,
                                                   sizeof(lv_qrcode_t)};

static const bool kRegistered = (lvl::registerWidgetDraw(&lv_qrcode_class, draw), true);

extern "C" {

lv_obj_t *lv_qrcode_create(lv_obj_t *parent, lv_coord_t size, lv_color_t dark_color, lv_color_t light_color) {
    lv_obj_t *obj = lv_obj_class_create_obj(&lv_qrcode_class, parent);
    lv_obj_class_init_obj(obj);
    QrLite *q = Q(obj)->q;
    q->dark = dark_color;
    q->light = light_color;
    q->size = size > 0 ? size : 0;
    // The picture's own size, as the image object reports it for its content size.
    Q(obj)->img.w = q->size;
    Q(obj)->img.h = q->size;
    lvl::markLayoutDirty();
    return obj;
}

lv_res_t lv_qrcode_update(lv_obj_t *qrcode, const void *data, uint32_t data_len) {
    QrLite *q = Q(qrcode)->q;
    q->n = 0;
    q->modules.clear();
    lv_obj_invalidate(qrcode);
    if (!data && data_len > 0)
        return LV_RES_INV;
    const auto *bytes = static_cast<const uint8_t *>(data);
    std::vector<uint8_t> v(bytes, bytes + data_len);
    try {
        qrcodegen::QrCode qr = qrcodegen::QrCode::encodeBinary(v, qrcodegen::QrCode::Ecc::MEDIUM);
        int n = qr.getSize();
        if (n > q->size)
            return LV_RES_INV;  // modules smaller than a pixel: nothing readable to show
        q->modules.resize(static_cast<size_t>(n * n));
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++) q->modules[static_cast<size_t>(y * n + x)] = qr.getModule(x, y);
        q->n = n;
    } catch (const std::length_error &) {
        return LV_RES_INV;
    }
    return LV_RES_OK;
}

void lv_qrcode_delete(lv_obj_t *qrcode) {
    lv_obj_del(qrcode);
}

}  // extern "C"
