#pragma once
// The times an ECU keeps on the K-line once it is awake, as ISO 9141-2 and
// ISO 14230-2 set them by default, and the tester's own limits around them.

#include <chrono>

namespace diag {

struct ReplyTimes {
  // From the end of the request (or of the ECU's last frame) to the start of
  // the ECU's next frame: a reply, or the next frame of a reply of several.
  std::chrono::milliseconds p2_max{50};
  // The same after a responsePending (7F xx 78): the ECU has taken the
  // request and may take up to P3 max to answer (ISO 14230-3's P2*).
  std::chrono::milliseconds p2_star{5000};
  // From the ECU's last byte to the tester's next request.
  std::chrono::milliseconds p3_min{55};
  // Without traffic for longer, the ECU ends the session and falls asleep.
  std::chrono::milliseconds p3_max{5000};
  // However often the ECU answers responsePending, a request is given up
  // this long after it went out.
  std::chrono::milliseconds pending_cap{30000};
  // An adapter that hands over whole replies (an ELM327-type chip) waits for
  // the ECU on its own timer before it hands the reply on; this much more is
  // allowed for it.
  std::chrono::milliseconds adapter{1000};
};

}  // namespace diag
