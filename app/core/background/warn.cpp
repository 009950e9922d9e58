// The record the cutout leaves when a stage fails and its fallback takes over.
#include "app/core/background/internal.h"

#include "app/utils/exception_reason.h"

#include <QtGlobal>

#include <string>

namespace tessaly {

void warn_fallback(const char* step, const char* fallback) {
  qWarning("cutout: %s failed (%s); %s", step, current_exception_reason().c_str(), fallback);
}

}  // namespace tessaly
