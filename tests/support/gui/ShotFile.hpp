// Where a GUI test puts the pictures it takes, so that a person can look at
// them: a folder of this test program's run, so that tests running side by
// side never write over each other's pictures. RANGORAM_SHOT_DIR names a
// folder to keep them in instead (it is made when missing).
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

inline QString shotDirectory()
{
    const QString kept = qEnvironmentVariable("RANGORAM_SHOT_DIR");
    if (!kept.isEmpty()) {
        QDir().mkpath(kept);
        return kept;
    }
    // One folder per test program run, removed when the program ends.
    static QTemporaryDir runFolder(QDir::tempPath() + QStringLiteral("/rangoram-shots-XXXXXX"));
    return runFolder.path();
}

// The file for a picture named e.g. "tracelog" ("tracelog.png").
inline QString shotPath(const QString& name)
{
    return shotDirectory() + QStringLiteral("/rangoram-shot-") + name + QStringLiteral(".png");
}

} // namespace testsupport
