// Median and percentile of a sample, as NumPy computes them (the median of an
// even count is the mean of the two middle values; percentiles interpolate
// linearly between the two nearest ranks). Both take the sample by value.
#pragma once

#include <vector>

namespace tessaly {

// Requires a non-empty sample.
double median_of(std::vector<float> v);
// p in percent, 0..100. Requires a non-empty sample.
double percentile_of(std::vector<float> v, double p);

}  // namespace tessaly
