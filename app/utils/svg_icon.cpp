#include "app/utils/svg_icon.h"

#include <QImage>
#include <QPixmap>

namespace tessaly {

#define TESSALY_SVG_OPEN                                                                        \
  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"28\" height=\"28\" viewBox=\"0 0 24 24\" " \
  "fill=\"none\" stroke=\"#fff\" stroke-width=\"2.2\" stroke-linecap=\"round\" stroke-linejoin=\"round\">"

// A circular arrow about (12, 12) of radius 9, running the long way round from
// lower left to upper left, its head pointing down and to the left.
const char ROTATE_LEFT_SVG[] = TESSALY_SVG_OPEN
    "<path d=\"M3.51 15 A9 9 0 1 0 5.64 5.64 L1 10\"/>"
    "<polyline points=\"1 4 1 10 7 10\"/>"
    "</svg>";

// The mirror image of the counter-clockwise arrow.
const char ROTATE_RIGHT_SVG[] = TESSALY_SVG_OPEN
    "<path d=\"M20.49 15 A9 9 0 1 1 18.37 5.64 L23 10\"/>"
    "<polyline points=\"23 4 23 10 17 10\"/>"
    "</svg>";

// A vertical axis with one arrow out to each side.
const char MIRROR_SVG[] = TESSALY_SVG_OPEN
    "<line x1=\"12\" y1=\"3\" x2=\"12\" y2=\"21\"/>"
    "<polyline points=\"12 12 4 12\"/><polyline points=\"7 9 4 12 7 15\"/>"
    "<polyline points=\"12 12 20 12\"/><polyline points=\"17 9 20 12 17 15\"/>"
    "</svg>";

#undef TESSALY_SVG_OPEN

QIcon icon_from_svg(const QByteArray& svg) {
  const QImage image = QImage::fromData(svg, "SVG");
  if (image.isNull()) return QIcon();
  return QIcon(QPixmap::fromImage(image));
}

}  // namespace tessaly
