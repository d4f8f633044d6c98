#pragma once
// Virtual-key codes the key handlers of the window are written against: the
// Windows key codes, to which the window maps Qt's keys on every system.

#include <cstdint>

namespace console {

inline constexpr std::uint16_t kVkBack = 8;
inline constexpr std::uint16_t kVkTab = 9;
inline constexpr std::uint16_t kVkReturn = 13;
inline constexpr std::uint16_t kVkShift = 16;
inline constexpr std::uint16_t kVkControl = 17;
inline constexpr std::uint16_t kVkMenu = 18;  // Alt
inline constexpr std::uint16_t kVkEscape = 27;
inline constexpr std::uint16_t kVkSpace = 32;
inline constexpr std::uint16_t kVkPrior = 33;  // Page Up
inline constexpr std::uint16_t kVkNext = 34;   // Page Down
inline constexpr std::uint16_t kVkEnd = 35;
inline constexpr std::uint16_t kVkHome = 36;
inline constexpr std::uint16_t kVkLeft = 37;
inline constexpr std::uint16_t kVkUp = 38;
inline constexpr std::uint16_t kVkRight = 39;
inline constexpr std::uint16_t kVkDown = 40;
inline constexpr std::uint16_t kVkInsert = 45;
inline constexpr std::uint16_t kVkDelete = 46;

// The virtual-key code of a Qt key (Qt::Key); 0 for keys without one here.
// Letters and digits map to their upper-case ASCII codes, F1..F24 to 112..135.
[[nodiscard]] std::uint16_t VirtualKeyOf(int qt_key);

}  // namespace console
