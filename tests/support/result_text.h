#pragma once
// A result's error message, empty for a success: for assertions that read
// the message of a failure and nothing of a success.

#include <string>

#include "core/result.h"

namespace kline_test {

template <typename T>
[[nodiscard]] std::string MessageOf(const core::Result<T>& result) {
  return result.ok() ? std::string() : result.error().message;
}

}  // namespace kline_test
