/*
 * Gives the console's answers to the choices a window would ask the user for. The interface and
 * the components are never asked here, since they come from options. A variant is picked by
 * matching the given key against the offered ones. When no key was given, or none matches, it
 * prints a message and an aligned list of the variants to the error stream and returns no choice.
 */
#include "cli/console_choices.h"

#include "app/ini_file.h"
#include "app/message_format.h"
#include "app/string_table.h"

namespace tarnwick::cli {
namespace {

constexpr unsigned kTextSeveralVariants = 11526;
constexpr unsigned kTextNoSuchVariant = 11527;

}  // namespace

std::optional<InterfaceChoice> ConsoleChoices::ChooseInterface(const InterfaceChoice&, bool) {
    // The interface is set with -COMn, -COMn=DEVICE and the rate keywords.
    return std::nullopt;
}

std::optional<std::uint32_t> ConsoleChoices::ChooseComponents(std::uint32_t, std::uint32_t) {
    // A batch command takes its components from -CE, -ALL or -HWT.
    return std::nullopt;
}

std::string ConsoleChoices::VariantList(const std::vector<VariantEntry>& variants) {
    std::size_t width = 0;
    for (const auto& v : variants) width = std::max(width, v.key.size());
    std::string list;
    for (const auto& v : variants) {
        // The descriptions line up two spaces past the longest key: with keys "A" and "BCD", "A"
        // is followed by four spaces and "BCD" by two.
        list += "  " + v.key + std::string(width - v.key.size() + 2, ' ') + v.description + "\n";
    }
    return list;
}

std::optional<std::size_t> ConsoleChoices::ChooseVariant(const std::vector<VariantEntry>& variants) {
    if (!variantKey_.empty()) {
        for (std::size_t i = 0; i < variants.size(); ++i)
            if (SameName(variants[i].key, variantKey_)) return i;
    }
    // Recorded before returning nullopt, so the failure can be told apart from a chosen variant.
    variantUnresolved_ = true;
    const std::string type = variants.empty() ? std::string() : variants.front().panelTypeName;
    std::string text;
    if (variantKey_.empty()) {
        text = "tarnwick-cli: " + FormatText(Text(kTextSeveralVariants), {type});
    } else {
        text = "tarnwick-cli: " + FormatText(Text(kTextNoSuchVariant), {variantKey_, type});
    }
    text += VariantList(variants);
    std::fputs(text.c_str(), err_);
    std::fflush(err_);
    return std::nullopt;
}

}  // namespace tarnwick::cli
