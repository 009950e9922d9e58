// The reason and type name of an exception, for warnings and failure logs.
// Header only and free of Qt, like numeric.h.
#pragma once

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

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

// The readable name of a type ("std::invalid_argument", "cv::Exception"):
// demangled where the compiler mangles, else as the runtime gives it.
inline std::string type_name(const std::type_info& t) {
#if defined(__GNUG__)
  int status = 0;
  const std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(t.name(), nullptr, nullptr, &status), std::free);
  if (status == 0 && out) return out.get();
#endif
  return t.name();
}

}  // namespace tessaly
