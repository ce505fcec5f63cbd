// The file writer of labelled copies: the labels of the label tool are
// written into the copy, one label list right before the scan that opens the
// next frame; the label lists recorded in the input are not copied but merged
// into the tool's labels of their frame, where the tool has no label of the
// same tracking id.
#pragma once

#include "common/LabeledObjectMap.hpp"
#include "shell/FileWriter.hpp"

class LabeledFileWriter : public FileWriter
{
    Q_OBJECT

public:
    LabeledFileWriter(QWidget* parent, Qt::WindowFlags flags, bool closeWhenDone);
    ~LabeledFileWriter() override;

    // The labels are copied (when given); frameOffset is the input frame of
    // the copy's frame 0.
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

private:
    LabeledObjectFrameMap m_labels;
    int m_frameOffset = 0;
};
