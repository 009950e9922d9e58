// The window's rule for failures: an action that fails ends there, the
// reason goes to the log, and the window goes on.
#pragma once

#include <opencv2/core.hpp>

#include <QtDebug>

#include <exception>
#include <utility>

namespace tessaly {

// Runs `action`; an exception (OpenCV's included) ends it with a warning that
// names the action.
template <typename F>
void guarded(const char* action_name, F&& action) {
  try {
    std::forward<F>(action)();
  } catch (const cv::Exception& e) {
    qWarning() << action_name << "failed (OpenCV):" << e.what();
  } catch (const std::exception& e) {
    qWarning() << action_name << "failed:" << e.what();
  }
}

}  // namespace tessaly
