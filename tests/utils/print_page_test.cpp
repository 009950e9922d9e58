/*
 * Tests the page-fit check, which allows one pixel of difference in each dimension, and the choice
 * of orientation from width and height.
 */
#include "app/utils/print_page.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

TEST(PrintPage, FullPageWithinOnePixel) {
  EXPECT_TRUE(_fills_page(1205, 1795, 1205, 1795));
  EXPECT_TRUE(_fills_page(1206, 1794, 1205, 1795));
  EXPECT_FALSE(_fills_page(1207, 1795, 1205, 1795));
  EXPECT_FALSE(_fills_page(1205, 1793, 1205, 1795));
  EXPECT_EQ(_pick_orientation(10, 10), QPageLayout::Portrait);
  // Landscape is chosen only when width exceeds height; a square page stays portrait.
  EXPECT_EQ(_pick_orientation(11, 10), QPageLayout::Landscape);
}

}  // namespace
}  // namespace tessaly
