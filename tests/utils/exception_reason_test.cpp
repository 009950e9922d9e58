#include "app/utils/exception_reason.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace tessaly {
namespace {

std::string reason_of(const std::function<void()>& thrower) {
  try {
    thrower();
  } catch (...) {
    return current_exception_reason();
  }
  return "nothing thrown";
}

TEST(ExceptionReason, StandardExceptionsGiveTheirTextOthersAFixedOne) {
  EXPECT_EQ(reason_of([] { throw std::runtime_error("模型文件缺失"); }), "模型文件缺失");
  EXPECT_EQ(reason_of([] { throw std::invalid_argument("bad size"); }), "bad size");
  EXPECT_EQ(reason_of([] { throw 42; }), "unknown exception");
  // The exception being handled stays handled: a second call inside the same catch agrees.
  try {
    throw std::logic_error("twice");
  } catch (...) {
    EXPECT_EQ(current_exception_reason(), "twice");
    EXPECT_EQ(current_exception_reason(), "twice");
  }
}

}  // namespace
}  // namespace tessaly
