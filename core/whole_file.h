#pragma once
// Writing a file whole (a command file, the settings, the remembered ports)
// so that a failure never leaves half of one: the content is written beside
// the file and renamed over it.

#include <string>
#include <string_view>

#include "core/result.h"

namespace core {

// Writes `content` to `path`, replacing it in one step; the error for the
// operator.
[[nodiscard]] Result<void> WriteWholeFile(const std::string& path, std::string_view content);

}  // namespace core
