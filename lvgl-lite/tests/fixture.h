// Every test starts from an empty library with a fresh device root and a 320 x 240 headless display.
#pragma once

#include "lv_test.h"
#include "tempdevroot.h"

#include <gtest/gtest.h>

#include <memory>

class LvTest : public ::testing::Test {
protected:
    void SetUp() override { screen = std::make_unique<lvtest::Screen>(320, 240); }
    void TearDown() override {
        screen.reset();
        lv_deinit();
    }
    // A plain object without the default look, of the given size, on parent (the active screen by default).
    static lv_obj_t *box(lv_coord_t w, lv_coord_t h, lv_obj_t *parent = nullptr) {
        lv_obj_t *o = lv_obj_create(parent ? parent : lv_scr_act());
        lv_obj_remove_style_all(o);
        lv_obj_set_size(o, w, h);
        return o;
    }
    TempDeviceRoot root;
    std::unique_ptr<lvtest::Screen> screen;
};
