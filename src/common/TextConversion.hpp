// Byte strings from devices, recordings and remote managers (log texts, device
// names, firmware and serial numbers) as Qt text: valid UTF-8 as UTF-8,
// anything else as Latin-1, so no byte is lost or replaced. The result is
// plain text; displays show it literally.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace vard::research {

QString bytesToQString(std::string_view bytes);

} // namespace vard::research
