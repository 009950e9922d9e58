// One piece of a photo smoothly scaled to a display size, made without
// scaling the rest of the photo.
//
// The pixels are those of scaling the whole photo to `scaled_size` (area
// averaging along an axis that shrinks, bilinear filtering with pixel centres
// aligned along one that grows) and then cutting out `area`, so pieces taken
// at different places fit together without a seam or an offset.
#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

namespace tessaly {

struct ScaledPieceOptions {
  // The photo has pixels that are not fully opaque: they are premultiplied
  // before filtering so that transparent colours do not bleed.
  bool has_alpha = true;
};

// `photo` is Format_RGBA8888; `area` is a rectangle of the scaled picture
// (0, 0, scaled_size) and is clipped to it. The result has the clipped area's
// size, premultiplied, in the 32-bit format that QPixmap::fromImage takes
// without converting (Format_RGB32 for an opaque photo); a null image when
// nothing of `area` lies on the scaled picture.
QImage scale_photo_piece(const QImage& photo, QSize scaled_size, QRect area, const ScaledPieceOptions& options);

}  // namespace tessaly
