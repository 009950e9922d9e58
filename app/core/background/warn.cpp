// The record the cutout leaves when a stage fails and its fallback takes over.
#include "app/core/background/internal.h"

#include <QtGlobal>

#include <exception>
#include <string>

namespace tessaly {

void warn_fallback(const char* step, const char* fallback) {
  std::string reason = "unknown error";
  try {
    throw;
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
    // Not a standard exception: the reason stays "unknown error".
  }
  qWarning("cutout: %s failed (%s); %s", step, reason.c_str(), fallback);
}

}  // namespace tessaly
