#pragma once
// "This throws that exception with that message": for gtest's EXPECT_TRUE,
// with what happened instead in the failure message. `inspect`, when given,
// looks at the exception further (its own expectations).
//   EXPECT_TRUE(ThrowsWithMessage<serial::ECommsError>([&] { comm.StartComm(); }, "Error opening com port",
//                                                    [](const serial::ECommsError& e) { EXPECT_EQ(e.os_error(), ENOENT); }));

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <string_view>

namespace kline_test {

template <class Exception, class Action, class Inspect = void (*)(const Exception&)>
::testing::AssertionResult ThrowsWithMessage(Action&& action, std::string_view message,
                                             Inspect inspect = [](const Exception&) {}) {
  try {
    action();
  } catch (const Exception& e) {
    inspect(e);
    if (std::string_view(e.what()) == message) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "threw the exception with the message \"" << e.what() << "\" instead of \""
                                         << message << "\"";
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << "threw another exception: \"" << e.what() << "\"";
  } catch (...) {
    return ::testing::AssertionFailure() << "threw something that is no std::exception";
  }
  return ::testing::AssertionFailure() << "threw nothing";
}

}  // namespace kline_test
