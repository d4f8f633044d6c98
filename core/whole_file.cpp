#include "core/whole_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace core {

namespace fs = std::filesystem;

Result<void> WriteWholeFile(const std::string& path, std::string_view content) {
  const fs::path target(path);
  // Written beside it and renamed over it: a failure leaves the old file or
  // the new one, never half of one.
  const fs::path part = target.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) return Error{"cannot write " + part.string() + ": " + std::strerror(errno), errno};
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    if (!out) {
      std::error_code ignored;
      out.close();
      fs::remove(part, ignored);
      return Error{"cannot write " + part.string(), 0};
    }
  }
  std::error_code ec;
  fs::rename(part, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(part, ignored);
    return Error{"cannot replace " + path + ": " + ec.message(), ec.value()};
  }
  return Ok();
}

}  // namespace core
