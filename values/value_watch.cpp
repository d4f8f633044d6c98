#include "values/value_watch.h"

#include <algorithm>

#include "kline/frame_parser.h"

namespace values {

ValueWatch::ValueWatch(session::Session& session, const decode::DecodeOptions& options)
    : session_(session), options_(options) {
  session_.AddObserver(*this);
}

ValueWatch::~ValueWatch() { session_.RemoveObserver(*this); }

int ValueWatch::AddListener(Listener listener) {
  listeners_.emplace_back(next_id_, std::move(listener));
  return next_id_++;
}

void ValueWatch::RemoveListener(int id) {
  std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

void ValueWatch::FrameReceived(const session::Exchange& exchange, const kline::Frame& frame) {
  if (listeners_.empty()) return;
  ++frames_;
  const std::span<const std::uint8_t> request = exchange.Request();
  if (!std::equal(request.begin(), request.end(), request_bytes_.begin(), request_bytes_.end())) {
    request_bytes_.assign(request.begin(), request.end());
    kline::FrameParse parse = kline::ParseFrame(request);
    request_ = std::move(parse.frame);
  }
  records_.clear();
  const auto fallback =
      std::chrono::duration_cast<std::chrono::nanoseconds>(session_.Platform().Now().time_since_epoch());
  AppendFrameValues(frame, request_ ? &*request_ : nullptr, exchange.Row(), TimeBase::Of(session_.LineTrace()),
                    fallback, records_, options_);
  const FrameValues values{records_, frame, request_ ? &*request_ : nullptr};
  for (const auto& [id, listener] : listeners_) listener(values);
}

}  // namespace values
