#include "session/exchange.h"

#include <algorithm>

namespace session {

void Exchange::Begin(const core::ByteString& request, int row, bool echoes) {
  row_ = row;
  request_.assign(request.data(), request.data() + request.size());
  received_.clear();
  arrival_.clear();
  reply_from_ = 0;
  awaiting_echo_ = echoes && !request_.empty();
  echo_seen_ = false;
  truncated_ = false;
}

void Exchange::Add(const std::uint8_t* bytes, std::size_t count, std::chrono::nanoseconds arrival) {
  const std::size_t room = kMaxReceived - received_.size();
  if (count > room) {
    truncated_ = true;
    count = room;
  }
  if (count == 0) return;
  const std::size_t before = received_.size();
  received_.insert(received_.end(), bytes, bytes + count);
  arrival_.insert(arrival_.end(), count, arrival);
  if (!awaiting_echo_) return;
  // Only where the new bytes can complete it.
  const std::size_t from = before >= request_.size() ? before - request_.size() + 1 : 0;
  const auto at = std::search(received_.begin() + static_cast<std::ptrdiff_t>(from), received_.end(), request_.begin(),
                              request_.end());
  if (at == received_.end()) return;
  reply_from_ = static_cast<std::size_t>(at - received_.begin()) + request_.size();
  awaiting_echo_ = false;
  echo_seen_ = true;
}

}  // namespace session
