#include "app/utils/cpu_count.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>

namespace tessaly {

int usable_cpu_count() {
  return std::max(1, cv::getNumberOfCPUs());
}

void fit_thread_pool_to_usable_cpus() {
  cv::setNumThreads(usable_cpu_count());
}

}  // namespace tessaly
