// The workbench's identity texts: name, version, revision, icon and edition
// word. Each returns a constant, zero-terminated text that lives as long as
// the program.
#pragma once

namespace vard::research {

const char* getKSZRevision();
const char* getKSZversion();
const char* getApplicationName();
const char* getKSZIconFilename();
const char* getBuildVariant();

} // namespace vard::research
