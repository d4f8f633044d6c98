#include "core/request_sender.h"

#include "core/hex_codec.h"

namespace core {

SendOutcome SendHexCommand(std::string_view text, bool with_checksum, RequestLink& link,
                           ReceiveBuffers& buffers) {
  auto bytes = ConvertHexText(text);
  if (!bytes) return SendOutcome::kNotConverted;
  if (with_checksum) (void)bytes->Append(AdditiveChecksum(*bytes));  // 127 bytes at most: it fits
  if (!link.IsOpen()) link.EnsurePortOpen();
  buffers.RxHex.clear();
  buffers.NoteSent(*bytes);
  link.Write(*bytes);
  return with_checksum ? SendOutcome::kSentWithChecksum : SendOutcome::kSent;
}

}  // namespace core
