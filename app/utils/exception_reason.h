// The reason of the exception being handled, for a warning before a
// fallback. Header only and free of Qt, like numeric.h.
#pragma once

#include <exception>
#include <string>

namespace tessaly {

// what() of the exception being handled when it is a std::exception, else
// "unknown exception". Only to be called inside a catch block.
inline std::string current_exception_reason() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    // Not a std::exception: there is no text to give, so the fixed one stands for it.
    return "unknown exception";
  }
}

}  // namespace tessaly
