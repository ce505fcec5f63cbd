// Registers the workbench's built-in resources (the QML documents and the
// images under :/Resources). The library is static, so its resource data are
// linked only when something calls this; the classes that need resources do so
// in their constructors. Safe to call again.
#pragma once

namespace vard::research {

void initWorkbenchResources();

} // namespace vard::research
