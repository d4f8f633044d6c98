#pragma once
// What the operator is told of a request text that did not go out whole (the
// conversion itself stays as it is: a send takes the leading run of good
// pairs). No Qt.

#include <string>

#include "core/hex_conversion.h"

namespace console {

// The status after such a send: "Sent only 68 6A F1 01 and the checksum 28:
// the conversion stopped at "0G" (character 13), the rest was not sent".
// Empty for a text that converts whole or is empty.
[[nodiscard]] std::string NotWholeStatus(const core::HexConversion& conversion, bool with_checksum);

// The request list's note on a row that does not convert whole (its
// tooltip): "Not sent whole: the conversion stops at "0G" (character 13);
// 68 6A F1 01 is sent". Empty for a row that converts whole or is empty.
[[nodiscard]] std::string RowConversionNote(const core::HexConversion& conversion);

}  // namespace console
