// The two-letter command codes of the scanner command telegrams, their texts
// and which answer a request is awaited with.
#pragma once

#include "research/runtime/Types.hpp"

#include <string>
#include <string_view>

namespace vard::research::devices {

// Written into a trace line, a code prints as its decimal value.
enum TavirCommand : UINT16 {
    TAVIR_NONE = 0, // no command; what the lookups return when they fail
    TAVIR_RI = 1,   // read variable by index
    TAVIR_WI = 2,   // write variable by index
    TAVIR_MI = 3,   // invoke method by index
    TAVIR_AI = 4,   // method result by index
    TAVIR_EI = 5,   // (un)register event by index
    TAVIR_SI = 6,   // event by index (device to host)
    TAVIR_RA = 7,   // answer to a variable read
    TAVIR_WA = 8,   // answer to a variable write
    TAVIR_MA = 9,   // the device accepted a method call
    TAVIR_AA = 10,  // answer to a method result
    TAVIR_EA = 11,  // answer to an event registration
    TAVIR_SA = 12,  // event acknowledgement; has no text here
    TAVIR_RN = 20,  // read variable by name
    TAVIR_AN = 21,  // method result by name
    TAVIR_SN = 22,  // event by name (device to host)
    TAVIR_MN = 23,  // invoke method by name
    TAVIR_WN = 24,  // write variable by name
    TAVIR_EN = 25,  // (un)register event by name
    TAVIR_FA = 50,  // error answer
};

// The code's text; "ERROR" with an Error trace line for a value without one.
std::string TavirCommandToString(TavirCommand command);
// The code whose text equals `text` exactly; TAVIR_NONE with an Error trace line otherwise.
TavirCommand stringToTavirCommand(std::string_view text);
// The answer a request is awaited with; TAVIR_NONE with an Error trace line
// for a value that has none.
TavirCommand getAnswerToTavirCommand(TavirCommand request);

} // namespace vard::research::devices
