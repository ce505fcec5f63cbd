/*
 * Translates command codes into their two-letter texts and back, and finds the answer code that
 * completes a request, all from one constant table. Each lookup scans that table from the front,
 * so a code becomes known to the three public functions with a single new row. A failed lookup
 * does not throw: it leaves an Error trace and returns a fallback value, which the caller has to
 * test.
 */
#include "research/protocol/TavirCommand.hpp"

#include "research/runtime/Trace.hpp"

#include <array>
#include <utility>

namespace vard::research::devices {

namespace {
constexpr const char* kModuleVersion = "";

struct TavirCommandEntry {
    TavirCommand command;
    std::string_view text;
    TavirCommand answer;
};

// The third column is the awaited answer. Requests by name and by index share it: WN and WI both
// lead to WA. A code that is itself an answer has TAVIR_NONE there.
constexpr std::array<TavirCommandEntry, 18> kTavirCommands{{
    {TAVIR_RI, "RI", TAVIR_RA}, {TAVIR_WI, "WI", TAVIR_WA}, {TAVIR_MI, "MI", TAVIR_MA},
    {TAVIR_AI, "AI", TAVIR_AA}, {TAVIR_EI, "EI", TAVIR_EA}, {TAVIR_SI, "SI", TAVIR_SA},
    {TAVIR_RA, "RA", TAVIR_NONE}, {TAVIR_WA, "WA", TAVIR_NONE}, {TAVIR_MA, "MA", TAVIR_NONE},
    {TAVIR_AA, "AA", TAVIR_NONE}, {TAVIR_EA, "EA", TAVIR_NONE}, {TAVIR_RN, "RN", TAVIR_RA},
    {TAVIR_AN, "AN", TAVIR_AA}, {TAVIR_SN, "SN", TAVIR_SA}, {TAVIR_MN, "MN", TAVIR_MA},
    {TAVIR_WN, "WN", TAVIR_WA}, {TAVIR_EN, "EN", TAVIR_EA}, {TAVIR_FA, "FA", TAVIR_NONE},
}};

const TavirCommandEntry* findTavirCommand(TavirCommand command)
{
    for (const auto& entry : kTavirCommands) {
        if (entry.command == command) {
            return &entry;
        }
    }
    return nullptr;
}
} // namespace

std::string TavirCommandToString(TavirCommand command)
{
    if (const auto* entry = findTavirCommand(command)) {
        return std::string(entry->text);
    }
    VARD_TRACE(TLError) << "Trying to resolve an unknown command: " << command << std::endl;
    return "ERROR";
}

TavirCommand stringToTavirCommand(std::string_view text)
{
    for (const auto& entry : kTavirCommands) {
        if (entry.text == text) {
            return entry.command;
        }
    }
    VARD_TRACE(TLError) << "Trying to resolve an unknown command: " << text << std::endl;
    return TAVIR_NONE;
}

TavirCommand getAnswerToTavirCommand(TavirCommand request)
{
    const auto* entry = findTavirCommand(request);
    if (entry != nullptr && entry->answer != TAVIR_NONE) {
        return entry->answer;
    }
    // A code without a row already leaves an Error line in TavirCommandToString(), so it gives two
    // lines in total; a known code without an answer, such as RA, gives one.
    const std::string text = TavirCommandToString(request);
    VARD_TRACE(TLError) << "Answer Lookup for cmd: " << text << " (" << request
                        << ") not yet implemented or not unique!" << std::endl;
    return TAVIR_NONE;
}

} // namespace vard::research::devices
