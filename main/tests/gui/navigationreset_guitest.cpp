// Every GUI test starts with the title icons forgotten.
#include <gtest/gtest.h>

#include "basicwidget.h"

namespace {

// The title icons and their timer belong to one LVGL run; a test that ends its run without forgetting them
// would hand the next test dangling handles.
class NavigationReset : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override { BasicWidget::resetNavigationForTests(); }
};

[[maybe_unused]] const bool g_navigationResetInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new NavigationReset);
    return true;
}();

}  // namespace
