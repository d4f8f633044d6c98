#pragma once
// A duration read from a spin edit that is out of range: the operator sees
// the message "Range check error" in the application's error box.

#include <stdexcept>

namespace init {

inline constexpr const char* kMsgRangeCheck = "Range check error";

class RangeCheckError : public std::range_error {
 public:
  RangeCheckError() : std::range_error(kMsgRangeCheck) {}
};

}  // namespace init
