// One report of a protective-field scanner on one evaluation case: whether the
// case's field is infringed, and where. Results travel inside EvalCaseResults.
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/messages/DataType.hpp"
#include "research/geometry/Point2D.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Types.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include <iosfwd>
#include <string>
#include <vector>

namespace vard::research {

class EvalCaseResult : public Serializable
{
public:
    // Where a field is infringed: a type code from the device (0, 1 or 2)
    // and the outline in metres in the scanner's frame.
    struct Infringement {
        UINT16 typeCode = 0;
        std::vector<Point2D> points;

        bool operator==(const Infringement& other) const;
        bool operator!=(const Infringement& other) const { return !(*this == other); }
    };

    // The device's time block, carried unchanged.
    struct TimeBlock {
        UINT16 uiYear = 0;
        UINT8 usiMonth = 0;
        UINT8 usiDay = 0;
        UINT8 usiHour = 0;
        UINT8 usiMinute = 0;
        UINT8 usiSec = 0;
        UINT32 udiUsec = 0;

        bool operator==(const TimeBlock& other) const = default;
    };

    EvalCaseResult() = default;
    EvalCaseResult(const EvalCaseResult&) = default;
    EvalCaseResult& operator=(const EvalCaseResult&) = default;
    ~EvalCaseResult() override = default;

    // Reads the body the header announces. A damaged body writes an Error
    // trace line and fails the stream.
    std::istream& read(std::istream& is, const UmboDataHeader& header) override;
    // A result that cannot be written (more than 65535 infringements or points
    // in one infringement) writes an Error trace line and fails the stream.
    std::ostream& write(std::ostream& os) const override;
    UINT32 getSerializedSize() const override;
    DataType getDataType() const override { return DataTypeEvalCaseResult; }

    // The record at the reader's position. Counts are checked against the
    // bytes left before anything is allocated; a damaged record throws
    // exception::FormatException. Version 0 carries no infringements and keeps
    // those already held; a version above 1 is read in the version-1 layout
    // with an Error trace line.
    void read(BodyReader& in);
    // Writes getSerializedSize() bytes at p; throws std::length_error, writing
    // nothing, unless isWritable().
    void write(UINT8*& p) const;
    bool isWritable(std::string* why = nullptr) const;

    // Every member exactly, the texts included (they do not travel).
    bool operator==(const EvalCaseResult& other) const;
    bool operator!=(const EvalCaseResult& other) const { return !(*this == other); }

    std::string toString() const;

    // 0 means the record carries no infringement block.
    UINT16 uiVersionNo = 1;
    // The evaluation case this result belongs to.
    UINT8 usiNumber = 0;
    UINT32 udiSysCount = 0;
    double dDistScaleFactor = 0.0;
    double dDistScaleOffset = 0.0;
    UINT32 uiAngleScaleFactor = 0;
    INT32 iAngleScaleOffset = 0;
    // The device's result code (0 to 6).
    UINT8 eCaseResult = 0;
    std::vector<Infringement> aFieldInfringements;
    std::string sCaseName = "no name";
    std::string sComment = "no comment";
    TimeBlock aTimeBlock;
};

std::ostream& operator<<(std::ostream& os, const EvalCaseResult& result);

} // namespace vard::research
