#pragma once
// The port numbers the operator mapped to devices in the window ("Port..."),
// kept between starts in the user's configuration folder
// ($XDG_CONFIG_HOME/kline-tester/ports, else ~/.config/kline-tester/ports):
// one "N=PATH" a line, as --port takes it; lines starting with "#" and
// blank lines are skipped. --port on the command line wins over it.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/result.h"

namespace app {

// The file's path from the environment (`getenv`'s answers); empty when
// neither XDG_CONFIG_HOME (an absolute path) nor HOME is set.
[[nodiscard]] std::string PortMapFilePath(const std::function<const char*(const char*)>& getenv);

struct PortMapLoad {
  std::map<int, std::string> ports;
  std::vector<std::string> errors;  // "FILE:3: ..." per line that was left out
};
// A missing file is an empty map and no error.
[[nodiscard]] PortMapLoad LoadPortMap(const std::string& file);

// Writes the whole map (the folder made where it is missing), replacing the
// file in one step; the error for the operator.
[[nodiscard]] core::Result<void> SavePortMap(const std::string& file, const std::map<int, std::string>& ports);

}  // namespace app
