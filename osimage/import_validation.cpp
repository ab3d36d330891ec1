/*
 * Checks the headers of an import file before any of its images enter the document. Each check
 * walks the list's entries, reports the first image that fails (and, for the neighbour checks, the
 * neighbour it was compared with), and stores its result in its own flag of the list.
 * ValidateImportHeaders runs all seven from a fixed table without stopping at a failure, formats
 * one message per failing check with the image numbers, and appends it to the log. The caller gets
 * only the combined answer; the flags stay readable on the list.
 */
#include "osimage/import_validation.h"

#include <array>

#include "app/message_format.h"
#include "app/string_table.h"
#include "ports/log.h"

namespace tarnwick {
namespace {

// Only the first entry's type is compared against these values; the types of later entries are not
// checked here.
constexpr std::array<std::uint32_t, 5> kValidFirstTypes{0x00000001, 0x00000002, 0x00010000,
                                                        0x00010001, 0x80000000};
// The attributes must equal one of these values exactly; a value that merely contains one of them
// among other bits fails.
constexpr std::array<std::uint32_t, 4> kValidCombinations{0x00010001, 0x00020001, 0x00020002,
                                                          0x80010004};

// Walks the entries from 0 and stops at the first that fails. A list without
// entries fails with image 0: there is nothing that could pass.
template <typename Pred>
HeaderCheck FirstFailing(const ImportHeaderList& list, Pred ok) {
    const auto& entries = list.Entries();
    if (entries.empty()) return {false, 0, 0};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!ok(entries[i].header)) return {false, static_cast<int>(i), 0};
    }
    return {};
}

// Compares neighbours only and stops at the first pair that differs.
template <typename Same>
HeaderCheck FirstDifferentPair(const ImportHeaderList& list, Same same) {
    const auto& entries = list.Entries();
    // A list of one entry has no pair and passes, and so does an empty list, unlike FirstFailing.
    // Example: hardware types A, A, B fail with image 2 and other 1.
    for (std::size_t i = 1; i < entries.size(); ++i) {
        if (!same(entries[i].header, entries[i - 1].header))
            return {false, static_cast<int>(i), static_cast<int>(i - 1)};
    }
    return {};
}

}  // namespace

bool IsValidFirstType(std::uint32_t type) {
    for (auto t : kValidFirstTypes)
        if (t == type) return true;
    return false;
}

bool IsValidAttributeCombination(std::uint32_t attributes) {
    for (auto a : kValidCombinations)
        if (a == attributes) return true;
    return false;
}

HeaderCheck CheckFirstType(ImportHeaderList& list) {
    HeaderCheck r;
    // An empty list passes here, unlike the other single-entry checks, because entry 0 is only
    // inspected when it exists.
    if (list.Count() > 0 && !IsValidFirstType(list.Entries()[0].header.ImageType)) r = {false, 0, 0};
    list.firstTypeValid = r.passed;
    return r;
}

HeaderCheck CheckSignatures(ImportHeaderList& list) {
    auto r = FirstFailing(list, [](const ImportHeader& h) { return h.signature == kImportSignature; });
    list.signaturesValid = r.passed;
    return r;
}

HeaderCheck CheckStartAddresses(ImportHeaderList& list) {
    auto r = FirstFailing(list, [](const ImportHeader& h) { return h.StartAddress != 0; });
    list.startAddressesValid = r.passed;
    return r;
}

HeaderCheck CheckAttributesDefined(ImportHeaderList& list) {
    auto r = FirstFailing(list,
                          [](const ImportHeader& h) { return (h.Attributes & kAttrUndefinedMask) == 0; });
    list.attributesDefined = r.passed;
    return r;
}

HeaderCheck CheckAttributeCombinations(ImportHeaderList& list) {
    auto r = FirstFailing(list,
                          [](const ImportHeader& h) { return IsValidAttributeCombination(h.Attributes); });
    list.attributeCombinationsValid = r.passed;
    return r;
}

HeaderCheck CheckHardware(ImportHeaderList& list) {
    auto r = FirstDifferentPair(list, [](const ImportHeader& a, const ImportHeader& b) {
        return a.HardwareType == b.HardwareType && a.HardwareSubtype == b.HardwareSubtype;
    });
    list.hardwareConsistent = r.passed;
    return r;
}

HeaderCheck CheckImageAreas(ImportHeaderList& list) {
    auto r = FirstDifferentPair(list, [](const ImportHeader& a, const ImportHeader& b) {
        return a.ImageAreaSize == b.ImageAreaSize;
    });
    list.imageAreasConsistent = r.passed;
    return r;
}

bool ValidateImportHeaders(ImportHeaderList& list, Log& log) {
    struct Step {
        HeaderCheck (*check)(ImportHeaderList&);
        unsigned message;
        bool pair;
    };
    // The table's order is the order of the log lines. A pair step's message takes two numbers:
    // the failing image, then the one before it.
    static constexpr Step kSteps[] = {
        {CheckFirstType, 11024, false},            // "Image %d hat falsche Typangabe"
        {CheckSignatures, 11001, false},           // "Image %d hat falsche Signatur"
        {CheckStartAddresses, 11002, false},       // "... ungültige Ausführungs-Adresse"
        {CheckAttributesDefined, 11003, false},    // "... nicht definierte Attribute"
        {CheckAttributeCombinations, 11004, false},// "... ungültige Kombination von Attributen"
        {CheckHardware, 11005, true},              // "Image %d hat anderen Hardwaretyp als Image %d"
        {CheckImageAreas, 11006, true},            // "Image %d hat anderen Imagebereich als Image %d"
    };
    bool ok = true;
    for (const auto& step : kSteps) {
        const HeaderCheck r = step.check(list);
        if (r.passed) continue;
        ok = false;
        // Image numbers are zero-based indices into the list, so the first section of the file is
        // reported as image 0.
        const std::string text =
            step.pair ? FormatText(Text(step.message), {std::int64_t{r.image}, std::int64_t{r.other}})
                      : FormatText(Text(step.message), {std::int64_t{r.image}});
        AppendErrorLine(log, text);
    }
    return ok;
}

}  // namespace tarnwick
