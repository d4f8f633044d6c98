#pragma once
// Writing a file the operator asked for (a command file, the settings) so
// that a failure never leaves half of one: the content is written beside the
// file and renamed over it. No Qt.

#include <string>
#include <string_view>

#include "core/result.h"

namespace console {

// Writes `content` to `path`, replacing it in one step; the error for the
// operator.
[[nodiscard]] core::Result<void> WriteWholeFile(const std::string& path, std::string_view content);

}  // namespace console
