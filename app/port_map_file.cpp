#include "app/port_map_file.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/command_line.h"
#include "core/whole_file.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// A port map is a few lines; anything near this is not one.
constexpr std::uintmax_t kMaxFileBytes = 64 * 1024;

constexpr const char* kHeader =
    "# kline-tester: port numbers mapped to devices with \"Port...\" in the window,\n"
    "# one N=PATH a line as --port takes it; --port on the command line wins.\n";

}  // namespace

std::string PortMapFilePath(const std::function<const char*(const char*)>& getenv) {
  const char* config = getenv("XDG_CONFIG_HOME");
  fs::path base;
  // The XDG rule: a relative value is ignored.
  if (config != nullptr && config[0] == '/') {
    base = config;
  } else if (const char* home = getenv("HOME"); home != nullptr && home[0] != '\0') {
    base = fs::path(home) / ".config";
  } else {
    return {};
  }
  return (base / "kline-tester" / "ports").string();
}

PortMapLoad LoadPortMap(const std::string& file) {
  PortMapLoad load;
  std::error_code ec;
  if (!fs::exists(file, ec)) return load;
  if (!fs::is_regular_file(file, ec)) {
    load.errors.push_back(file + ": not a regular file");
    return load;
  }
  if (fs::file_size(file, ec) > kMaxFileBytes) {
    load.errors.push_back(file + ": larger than " + std::to_string(kMaxFileBytes / 1024) + " KiB, not a port map");
    return load;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    load.errors.push_back(file + ": cannot be read");
    return load;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const PortOverrideParse parsed = ParsePortOverride(line);
    if (!parsed.value) {
      load.errors.push_back(file + ":" + std::to_string(number) + ": " + parsed.error);
      continue;
    }
    load.ports[parsed.value->number] = parsed.value->path;
  }
  return load;
}

core::Result<void> SavePortMap(const std::string& file, const std::map<int, std::string>& ports) {
  if (file.empty()) return core::Error{"there is no configuration folder (neither XDG_CONFIG_HOME nor HOME is set)"};
  for (const auto& [number, path] : ports) {
    if (path.empty() || path.find_first_of("\r\n") != std::string::npos) {
      return core::Error{"the device path of port " + std::to_string(number) + " cannot be kept in " + file};
    }
  }
  std::error_code ec;
  const fs::path target(file);
  fs::create_directories(target.parent_path(), ec);
  if (ec) {
    return core::Error{"cannot make the folder " + target.parent_path().string() + ": " + ec.message(), ec.value()};
  }
  std::string text = kHeader;
  for (const auto& [number, path] : ports) text += std::to_string(number) + '=' + path + '\n';
  return core::WriteWholeFile(file, text);
}

}  // namespace app
