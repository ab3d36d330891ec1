/*
 * Writes a JSON value on one line, replacing malformed UTF-8.
 */
#include "app/json_text.h"

namespace tarnwick {

std::string JsonText(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tarnwick
