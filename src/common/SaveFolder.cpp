/*
 * Derives folder and file proposals from the settings and the open recording, without checking
 * that a folder exists. rememberSaveFolder() writes the key that proposedSaveFolder() reads first,
 * so one remembered save outranks any recording's folder from then on.
 */
#include "common/SaveFolder.hpp"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

QString proposedSaveFolder(const QSettings* settings, const QString& openRecording)
{
    if (settings != nullptr) {
        const QString stored = settings->value(QStringLiteral("savepath")).toString();
        if (!stored.isEmpty()) {
            return stored;
        }
    }
    QString recording = openRecording;
    if (recording.isEmpty() && settings != nullptr) {
        recording = settings->value(QStringLiteral("filepath")).toString();
    }
    // For "/data/run/a.bin" this gives "/data/run".
    return recording.isEmpty() ? QDir::homePath() : QFileInfo(recording).absolutePath();
}

void rememberSaveFolder(QSettings* settings, const QString& savedFile)
{
    // An empty file name leaves the stored folder as it was.
    if (settings != nullptr && !savedFile.isEmpty()) {
        settings->setValue(QStringLiteral("savepath"), QFileInfo(savedFile).absolutePath());
    }
}

QString proposedSaveFile(const QSettings* settings, const QString& openRecording, const QString& fileName)
{
    // QDir::filePath() returns an absolute fileName unchanged, so pass a relative one.
    return QDir(proposedSaveFolder(settings, openRecording)).filePath(fileName);
}

QString defaultMovieFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (base.isEmpty()) {
        base = QDir::homePath();
    }
    return base + QStringLiteral("/Rangoram movies");
}
