// MediaPipe's custom operators of the face landmark model (version 2 of
// each): a crop matrix from landmarks, an affine bilinear resampling of a
// feature map by that matrix, and the matrix applied to landmarks.

#include "app/core/nn/ops.h"

#include <algorithm>
#include <cmath>

namespace tessaly::nn::ops {

void landmarks_to_transform_matrix(const float* landmarks, int /*count*/, const LandmarksToMatrixParams& p,
                                   float* matrix) {
  auto x = [&](int i) { return landmarks[3 * i]; };
  auto y = [&](int i) { return landmarks[3 * i + 1]; };
  const int l = p.left_rotation_idx, r = p.right_rotation_idx;
  // Rotation that brings the left-to-right line to the target angle.
  const float rotation = p.target_rotation_radians - std::atan2(y(r) - y(l), x(r) - x(l));
  const float cr = std::cos(rotation), sr = std::sin(rotation);

  // Box of the subset in the rotated frame.
  float min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  bool first = true;
  for (int i : p.subset) {
    const float rx = cr * x(i) - sr * y(i);
    const float ry = sr * x(i) + cr * y(i);
    if (first) {
      min_x = max_x = rx;
      min_y = max_y = ry;
      first = false;
    }
    min_x = std::min(min_x, rx);
    max_x = std::max(max_x, rx);
    min_y = std::min(min_y, ry);
    max_y = std::max(max_y, ry);
  }
  const float mid_x = (min_x + max_x) / 2, mid_y = (min_y + max_y) / 2;
  // The box centre back in the landmarks' frame.
  const float cx = cr * mid_x + sr * mid_y;
  const float cy = -sr * mid_x + cr * mid_y;

  // centre + rotate(-rotation) * scale * (grid point - grid centre)
  const float sx = p.scale_x * (max_x - min_x) / float(p.output_width);
  const float sy = p.scale_y * (max_y - min_y) / float(p.output_height);
  const float m00 = cr * sx, m01 = sr * sy;
  const float m10 = -sr * sx, m11 = cr * sy;
  const float half_w = p.output_width / 2.f, half_h = p.output_height / 2.f;
  const float out[16] = {m00, m01, 0.f, cx - (m00 * half_w + m01 * half_h),
                         m10, m11, 0.f, cy - (m10 * half_w + m11 * half_h),
                         0.f, 0.f, 1.f, 0.f,
                         0.f, 0.f, 0.f, 1.f};
  std::copy(out, out + 16, matrix);
}

void transform_tensor_bilinear(const float* in, Shape4 is, const float* matrix, float* out, Shape4 os) {
  // The matrix maps pixel corners; shift to map pixel centres to centres.
  const float ax = matrix[0], bx = matrix[1];
  const float tx = matrix[3] + 0.5f * (ax + bx) - 0.5f;
  const float ay = matrix[4], by = matrix[5];
  const float ty = matrix[7] + 0.5f * (ay + by) - 0.5f;
  const int c = is.c;
  auto at = [&](int yy, int xx, int k) -> float {
    if (yy < 0 || xx < 0 || yy >= is.h || xx >= is.w) return 0.f;
    return in[(std::size_t(yy) * is.w + xx) * c + k];
  };
  float* o = out;
  for (int oy = 0; oy < os.h; ++oy)
    for (int ox = 0; ox < os.w; ++ox, o += c) {
      const float sx = ax * ox + bx * oy + tx;
      const float sy = ay * ox + by * oy + ty;
      if (!(sx >= 0.f && sx <= is.w - 1 && sy >= 0.f && sy <= is.h - 1)) {
        std::fill(o, o + c, 0.f);
        continue;
      }
      const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
      const float fx = sx - x0, fy = sy - y0;
      for (int k = 0; k < c; ++k) {
        const float top = (1.f - fx) * at(y0, x0, k) + fx * at(y0, x0 + 1, k);
        const float bottom = (1.f - fx) * at(y0 + 1, x0, k) + fx * at(y0 + 1, x0 + 1, k);
        o[k] = fy * bottom + (1.f - fy) * top;
      }
    }
}

void transform_landmarks(const float* in, int count, int dims, const float* matrix, float* out) {
  for (int i = 0; i < count; ++i) {
    const float* p = in + std::size_t(i) * dims;
    float* q = out + std::size_t(i) * dims;
    const float x = p[0], y = p[1];
    q[0] = matrix[0] * x + matrix[1] * y + matrix[3];
    q[1] = matrix[4] * x + matrix[5] * y + matrix[7];
    if (dims == 3) q[2] = p[2];
  }
}

}  // namespace tessaly::nn::ops
