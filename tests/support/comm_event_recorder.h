#pragma once
// Binds every event of a TComm32 and records them, in the order raised, as
// short names ("CommEvent", "Error 18", "Data 00 FF", "ClearRing" ...).

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "serial/comm32.h"

namespace kline_test {

class CommEventRecorder {
 public:
  explicit CommEventRecorder(serial::TComm32& comm) {
    comm.OnReceiveData = [this](const void* buffer, std::uint16_t length) {
      const auto* bytes = static_cast<const std::uint8_t*>(buffer);
      std::string text = "Data";
      for (std::uint16_t i = 0; i < length; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", bytes[i]);
        text += hex;
      }
      chunks.emplace_back(bytes, bytes + length);
      events.push_back(text);
    };
    comm.OnError = [this](std::uint32_t code) {
      char text[32];
      std::snprintf(text, sizeof text, "Error %X", static_cast<unsigned>(code));
      events.emplace_back(text);
    };
    Bind(comm.OnCommEvent, "CommEvent");
    Bind(comm.OnEventChar, "EventChar");
    Bind(comm.OnBreak, "Break");
    Bind(comm.OnTXEMPTY, "TXEMPTY");
    Bind(comm.OnRX80FULL, "RX80FULL");
    Bind(comm.OnPERR, "PERR");
    Bind(comm.OnChangeCTS, "ChangeCTS");
    Bind(comm.OnSetCTS, "SetCTS");
    Bind(comm.OnClearCTS, "ClearCTS");
    Bind(comm.OnChangeDSR, "ChangeDSR");
    Bind(comm.OnSetDSR, "SetDSR");
    Bind(comm.OnClearDSR, "ClearDSR");
    Bind(comm.OnChangeRing, "ChangeRing");
    Bind(comm.OnSetRing, "SetRing");
    Bind(comm.OnClearRing, "ClearRing");
    Bind(comm.OnChangeRLSD, "ChangeRLSD");
    Bind(comm.OnSetRLSD, "SetRLSD");
    Bind(comm.OnClearRLSD, "ClearRLSD");
    Bind(comm.OnRequestHangup, "RequestHangup");
    comm.OnPortShared = [this](const std::string& text) { events.push_back("PortShared " + text); };
  }

  [[nodiscard]] std::size_t Count(const std::string& name) const {
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), name));
  }
  [[nodiscard]] std::vector<std::uint8_t> AllBytes() const {
    std::vector<std::uint8_t> all;
    for (const auto& c : chunks) all.insert(all.end(), c.begin(), c.end());
    return all;
  }

  std::vector<std::string> events;
  std::vector<std::vector<std::uint8_t>> chunks;

 private:
  void Bind(serial::TNotifyEvent& event, const char* name) {
    event = [this, name](serial::TComm32&) { events.emplace_back(name); };
  }
};

}  // namespace kline_test
