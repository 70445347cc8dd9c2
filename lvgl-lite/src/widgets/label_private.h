// What the rest of the library (and the test helpers) may ask of a label.
#pragma once

#include "internal.h"

namespace lvl {
// The text as the label shows it (with dots where the text is cut) and its lines.
void labelShown(const lv_obj_t *obj, std::string *shown, std::vector<TextLine> *lines);
}  // namespace lvl
