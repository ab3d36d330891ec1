#pragma once
// Every JSON the programs print or store (the panel's identity, the station's
// table, the production record) is built as a value of one well-kept library
// and written by one function, so that all of them quote, escape and order
// alike. Keys keep the order they were set in.
#include <string>

#include <nlohmann/json.hpp>

namespace tarnwick {

using Json = nlohmann::ordered_json;

// The value on one line, without a line end. Texts come from panels, ports,
// paths and language files that need not be UTF-8: a byte that is not part
// of a well-formed sequence becomes U+FFFD, so that every reader takes it.
std::string JsonText(const Json& value);

}  // namespace tarnwick
