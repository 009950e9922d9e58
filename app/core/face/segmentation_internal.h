#pragma once
// Internals of the person segmenter that tests reach.

#include "app/core/face/segmentation.h"

#include <functional>
#include <memory>

namespace tessaly::segmentation_detail {

// Makes the unserialised model; get_selfie_segmentation() hands out a
// front that serialises every call on it.
using SegmenterFactory = std::function<std::unique_ptr<SelfieSegmentation>()>;

SegmenterFactory default_segmenter_factory();
// Forgets the segmenter's state and takes a new factory (tests only).
void reset_selfie_segmentation(SegmenterFactory factory);

}  // namespace tessaly::segmentation_detail
