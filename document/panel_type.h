#pragma once
// The panel families and type names of a hardware type: what a document is
// for and what a connected panel is, in the words the log shows.
#include <cstdint>
#include <string>

namespace tarnwick {

// Panel families of a hardware type.
constexpr std::uint32_t kFamilyFE0 = 0xFE0;
constexpr std::uint32_t kFamily10 = 0x10;

// 0xFE0 when t has no bits outside 0x0FE0 (0 included), 0x10 for 0x10, else 0.
std::uint32_t PanelFamily(std::uint32_t hardwareType);

// The panel type name of a hardware type ("KV10", "KV40-KV30", …), empty for
// a type without one.
std::string PanelTypeName(std::uint32_t hardwareType);

}  // namespace tarnwick
