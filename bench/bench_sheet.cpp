// Median time to lay out an A4 sheet of 一寸 photos with cut lines.
#include "app/constants.h"
#include "app/core/sheet.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

int main() {
  using namespace tessaly;
  // A 295x413 image matches 25x35 mm at 300 pixels per inch, since 25 / 25.4 × 300 ≈ 295.
  const PhotoSpec photo(QStringLiteral("一寸"), 25, 35);
  const PaperSpec a4(QStringLiteral("A4"), 210, 297, 300);
  cv::Mat img(413, 295, CV_8UC3);
  cv::randu(img, 0, 256);

  const int runs = 21;
  std::vector<double> seconds;
  int copies = 0;
  SheetOptions centred;
  centred.h_center = centred.v_center = true;
  // 21 timed layouts, sorted afterwards; index runs / 2 = 10 is the median.
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    cv::Mat sheet = layout_photos(img, photo, a4, centred);
    auto t1 = std::chrono::steady_clock::now();
    seconds.push_back(std::chrono::duration<double>(t1 - t0).count());
    copies = sheet.rows;  // keep the result alive
  }
  std::sort(seconds.begin(), seconds.end());
  // The grid is computed outside the timed loop and is used only for the printed column and row
  // counts.
  const SheetGrid g = compute_grid(photo, a4, 2.0, 1.0);
  std::printf("grid=%dx%d sheet_rows=%d runs=%d\n", g.cols, g.rows, copies, runs);
  std::printf("seconds=%.6f\n", seconds[runs / 2]);
  return 0;
}
