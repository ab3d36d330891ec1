/*
 * Maps a hardware type to its panel family and to a display name from the string table, joining
 * several names with hyphens for combined types.
 */
#include "document/panel_type.h"

#include <initializer_list>

#include "app/string_table.h"

namespace tarnwick {

std::uint32_t PanelFamily(std::uint32_t t) {
    // Any type using only bits of 0x0FE0 belongs to that family, e.g. 0x0180; 0x10 has a bit
    // outside it and is tested next.
    if ((t & ~std::uint32_t{0x0FE0}) == 0) return kFamilyFE0;
    if (t == 0x10) return kFamily10;
    return 0;
}

std::string PanelTypeName(std::uint32_t t) {
    const auto join = [](std::initializer_list<unsigned> ids) {
        std::string name;
        for (unsigned id : ids) {
            if (!name.empty()) name += "-";
            name += Text(id);
        }
        return name;
    };
    switch (t) {
    case 0x0010: return Text(11030);
    case 0x0020: return Text(11032);
    case 0x0040: return Text(11033);
    case 0x0060: return join({11033, 11032});
    case 0x0080: return Text(11034);
    case 0x0100: return Text(11031);
    case 0x0180: return join({11031, 11034});
    case 0x0200: return Text(11037);
    case 0x0400: return Text(11038);
    case 0x0800: return Text(11039);
    case 0x0980: return join({11031, 11034, 11039});
    default: return {};
    }
}

}  // namespace tarnwick
