// The file writer of labelled copies: the labels of the label tool are
// written into the copy, one label list at the end of each frame (right
// before the first message of the next frame, and after the last frame's
// messages), carrying the time and number of the frame's scan; the label
// lists recorded in the input are not copied but merged into the tool's
// labels of their frame, where the tool has no label of the same tracking id.
// Frames are numbered by the input's frame index as the workbench shows them;
// the labels of a frame of which no scan could be read are not written (they
// would land on the frame before it) and the copy does not count as
// finished.
#pragma once

#include "common/LabeledObjectMap.hpp"
#include "shell/FileWriter.hpp"

#include <set>

class LabeledFileWriter : public FileWriter
{
    Q_OBJECT

public:
    LabeledFileWriter(QWidget* parent, Qt::WindowFlags flags, bool closeWhenDone);
    ~LabeledFileWriter() override;

    // The labels are copied (when given); frameOffset is the input frame of
    // the copy's frame 0. Without a frame index set before, the input's is
    // built as the workbench builds it when it opens a recording.
    bool startCutFile(const QString& input, const QString& output, vard::research::INT64 start,
                      vard::research::INT64 end, bool smooth, int frameOffset, LabeledObjectFrameMap* labels);

    // The list written for one frame's labels: a copy of every label in the
    // map's order, a label with an alias carrying the alias as its tracking
    // id unless another label of the frame has the same alias or that
    // tracking id, so no two labels of the copy merge into one.
    static vard::research::LabeledObjectList makeLabelList(const LabeledObjectMap& map,
                                                           const vard::research::ptime& scanTime,
                                                           vard::research::UINT32 scanNumber);

protected:
    bool scanFinished(int scanIndex, vard::research::UINT8 deviceId, vard::research::INT64 filePos,
                      const vard::research::time_duration& offset, const vard::research::ptime& scanTime,
                      vard::research::UINT32 scanNumber) override;
    bool checkIgnoreMessageType(SerializablePtr message) override;
    QString missingFromCopy() const override;

private:
    LabeledObjectFrameMap m_labels;
    int m_frameOffset = 0;
    // The input frames whose labels are in the copy (replay thread while
    // copying).
    std::set<unsigned> m_written;
};
