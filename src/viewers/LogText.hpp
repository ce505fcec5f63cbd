// What the trace log, the status bar and the log-text catcher share about log
// messages: their data types and how a log message's bytes become a line.
#pragma once

#include "research/messages/DataType.hpp"

#include <QString>

#include <string_view>

namespace logtext {

// The four log message types: 0x6400 Error, 0x6410 Warning, 0x6420 Note,
// 0x6430 Debug.
bool isLogMessageType(vard::research::DataType type);

// The text as plain text without NUL characters, trimmed at both ends.
QString cleanLogText(std::string_view bytes);

} // namespace logtext
