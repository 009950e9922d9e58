// Icons drawn from inline SVG text: the canvas's rotate and mirror buttons.
#pragma once

#include <QByteArray>
#include <QIcon>

namespace tessaly {

// White round-capped strokes on a 28 x 28 icon with a 24 x 24 view box.
extern const char ROTATE_LEFT_SVG[];
extern const char ROTATE_RIGHT_SVG[];
extern const char MIRROR_SVG[];

// The icon decoded from UTF-8 SVG text by the SVG image plug-in; a null icon
// when the text cannot be decoded.
QIcon icon_from_svg(const QByteArray& svg);

}  // namespace tessaly
