// The folder that every save dialog of the workbench proposes, by one rule:
// the stored "savepath" when it is set; else the
// folder of the recording that is open, or of the one opened last
// ("filepath"); else the user's home folder. A save dialog never proposes the
// file system's root just because nothing is stored.
#pragma once

#include <QString>

class QSettings;

// `openRecording`: the file name of the recording that is open, or empty.
QString proposedSaveFolder(const QSettings* settings, const QString& openRecording = QString());

// The folder of movie and snapshot images while none is stored
// ("movieFolder" empty): "Rangoram movies" in the user's pictures folder
// (home without one), which the shell makes private to its owner.
QString defaultMovieFolder();

// Stores the folder of a file the user has just chosen to save as the one
// the next save dialog proposes: a recording, a cut written message by
// message and a labelled copy do so.
void rememberSaveFolder(QSettings* settings, const QString& savedFile);

// The file `fileName` in the proposed folder.
QString proposedSaveFile(const QSettings* settings, const QString& openRecording, const QString& fileName);
