#include "session/wakeup_verdict.h"

#include <cstdio>

#include "core/hex_codec.h"

namespace session {
namespace {

constexpr std::uint8_t kStartCommunicationReply = 0xC1;
constexpr std::uint8_t kNegativeReply = 0x7F;

// The ISO 14230 header's length: format byte, and target and source unless
// the format says none; a length byte when its own length bits are 0.
std::size_t HeaderLength(const std::vector<std::uint8_t>& frame) {
  if (frame.empty()) return 0;
  const std::uint8_t format = frame[0];
  std::size_t length = (format & 0xC0) == 0 ? 1 : 3;
  if ((format & 0xC0) != 0x40 && (format & 0x3F) == 0) ++length;
  return length;
}

std::string KeyBytesText(const std::array<std::uint8_t, 2>& kb) {
  return core::HexByte(kb[0]) + " " + core::HexByte(kb[1]);
}

const init::WindowCheck* Find(const init::WakeupAnalysis& a, const std::string& name) {
  for (const init::WindowCheck& c : a.checks) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

bool Missing(const init::WakeupAnalysis& a, const std::string& name) {
  const init::WindowCheck* c = Find(a, name);
  return c != nullptr && !c->present;
}

// ", P2 62.0 ms, later than P2 max (50 ms)" when the answer came late.
std::string LateNote(const init::WakeupAnalysis* a, const std::string& name) {
  const init::WindowCheck* c = a == nullptr ? nullptr : Find(*a, name);
  if (c == nullptr || !c->present || c->value_ms <= c->max_ms) return {};
  char text[96];
  std::snprintf(text, sizeof text, ", %s %.1f ms, later than P2 max (%g ms)", "P2", c->value_ms, c->max_ms);
  return text;
}

WakeupVerdict FastInit(const WakeupFacts& f, const std::string& name) {
  WakeupVerdict v;
  v.kind = trace::TraceWakeup::kFastInit;
  const init::WakeupAnalysis* a = f.analysis ? &*f.analysis : nullptr;
  if (f.first_reply) {
    const std::vector<std::uint8_t>& reply = *f.first_reply;
    v.answered = true;
    v.text = name + ": the ECU answered " + core::SpacedHex(reply);
    const std::size_t at = HeaderLength(reply);
    if (reply.size() >= at + 4 && reply[at] == kStartCommunicationReply) {
      v.key_bytes = {{reply[at + 1], reply[at + 2]}};
      v.text += " (key bytes " + KeyBytesText(*v.key_bytes) + ")";
    } else if (reply.size() > at && reply[at] == kNegativeReply) {
      v.text += " (a negative reply: no key bytes)";
    }
    v.text += LateNote(a, "P2");
    return v;
  }
  if (a != nullptr && Missing(*a, "TWuP")) {
    v.text = name + ": no start request went out (InitDiagS converts to nothing), so nothing answered";
    return v;
  }
  v.text = name + ": no reply to the start request within P2 max (50 ms)";
  return v;
}

WakeupVerdict FiveBaud(const WakeupFacts& f, const std::string& name) {
  WakeupVerdict v;
  v.kind = trace::TraceWakeup::kFiveBaud;
  v.key_bytes = f.result.key_bytes;
  const init::WakeupAnalysis* a = f.analysis ? &*f.analysis : nullptr;
  const bool by_tester = f.result.by == WakeupBy::kTester;
  if (by_tester && !f.result.pattern) {
    v.text = name + ": the address \"" + f.address_text + "\" is not one byte: nothing was sent";
    return v;
  }
  const std::string kb = v.key_bytes ? "key bytes " + KeyBytesText(*v.key_bytes) : std::string();
  if (a != nullptr) {
    if (Missing(*a, "address")) {
      v.text = name + ": the address pattern was cut short";
      return v;
    }
    if (Missing(*a, "W1")) {
      v.text = name + ": no sync byte within W1 (300 ms) after the address: the ECU did not answer " + f.address_text;
      return v;
    }
    if (const init::WindowCheck* sync = Find(*a, "sync"); sync != nullptr && !a->sync_ok) {
      v.text = name + ": the sync byte was " + sync->note + " instead of 55";
      return v;
    }
    if (Missing(*a, "W2") || Missing(*a, "W3")) {
      v.text = name + ": sync byte 55, but no key bytes";
      return v;
    }
  }
  if (!v.key_bytes) {
    v.text = name + ": no key bytes";
    return v;
  }
  if (by_tester && !f.result.handshake_done) {
    v.text = name + ": " + kb + ", but no inverted address came back";
    return v;
  }
  if (!f.first_reply) {
    v.text = name + ": " + kb + ", but no reply to the session request within P2 max (50 ms)";
    return v;
  }
  v.answered = true;
  v.text = name + ": the ECU answered: " + kb + ", then " + core::SpacedHex(*f.first_reply) +
           " to the session request" + LateNote(a, "P2 (session reply)");
  return v;
}

}  // namespace

WakeupVerdict MakeVerdict(const WakeupFacts& facts) {
  const bool fast = facts.result.kind == trace::TraceWakeup::kFastInit;
  std::string name = fast ? "fast init" : "5-baud";
  if (facts.attempt > 1) name += " (attempt " + std::to_string(facts.attempt) + ", the one before stalled)";
  if (facts.ended_on_error) {
    WakeupVerdict v;
    v.kind = facts.result.kind;
    v.text = name + ": ended on an error before the ECU could answer";
    return v;
  }
  if (facts.result.by == WakeupBy::kAdapter) {
    // The adapter made it on its own: what it told is all there is.
    WakeupVerdict v;
    v.kind = facts.result.kind;
    v.key_bytes = facts.result.key_bytes;
    v.answered = v.key_bytes || facts.result.iso14230 || facts.result.handshake_done || facts.first_reply;
    v.text = name + " by the adapter: " +
             (v.answered ? std::string("the ECU answered") +
                               (v.key_bytes ? " (key bytes " + KeyBytesText(*v.key_bytes) + ")" : std::string())
                         : std::string("no answer from the ECU"));
    return v;
  }
  return fast ? FastInit(facts, name) : FiveBaud(facts, name);
}

}  // namespace session
