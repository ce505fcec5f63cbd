// The workbench program of this build, for the tests that start it.
#pragma once

#include <QString>

extern const char* const kRangoramProgramPath;

inline QString rangoramProgramPath()
{
    return QString::fromUtf8(kRangoramProgramPath);
}
