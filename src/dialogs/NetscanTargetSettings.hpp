// The network scan target of the workbench's settings store ("netscan/target",
// "netscan/interfaces"), with the environment's overrides.
#pragma once

#include "research/comm/NetscanController.hpp"

class QSettings;

vard::research::NetscanTarget netscanTargetFromSettings(const QSettings& settings);
