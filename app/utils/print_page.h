// How a printed image sits on its page: the page's orientation and whether
// the image already is the whole page. The printer and its dialogs live on
// the interface side (app/ui/printing).
#pragma once

#include <QPageLayout>

namespace tessaly {

// Landscape when iw > ih, else portrait (a square prints portrait).
QPageLayout::Orientation _pick_orientation(int iw, int ih);

// Whether an image of iw × ih pixels is a page of w_px × h_px within a pixel
// on both sides.
bool _fills_page(int iw, int ih, int w_px, int h_px);

}  // namespace tessaly
