#pragma once
// The panel information of -IDENTIFY --json: one JSON object with stable
// keys, numbers as numbers, for scripts.
#include <string>

namespace tarnwick {

struct PanelIdentity;

std::string IdentityJson(const PanelIdentity& identity);

}  // namespace tarnwick
