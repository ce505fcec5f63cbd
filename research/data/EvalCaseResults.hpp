// All evaluation-case results of one protective-field scanner at one moment,
// with the scanner's device identifier.
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/messages/DataType.hpp"
#include "research/data/EvalCaseResult.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Types.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include <iosfwd>
#include <string>
#include <vector>

namespace vard::research {

class EvalCaseResults : public Serializable
{
public:
    EvalCaseResults() = default;
    explicit EvalCaseResults(UINT8 deviceId) : m_deviceId(deviceId) {}
    EvalCaseResults(const EvalCaseResults&) = default;
    EvalCaseResults& operator=(const EvalCaseResults&) = default;
    ~EvalCaseResults() override = default;

    // Reads the body the header announces. A damaged body writes an Error
    // trace line and fails the stream; the results read up to the damage stay.
    std::istream& read(std::istream& is, const UmboDataHeader& header) override;
    // A list that cannot be written (more than 65535 results, or a result that
    // cannot be written) writes an Error trace line and fails the stream.
    std::ostream& write(std::ostream& os) const override;
    UINT32 getSerializedSize() const override;
    DataType getDataType() const override { return DataTypeEvalCaseResults; }

    // The body at the reader's position; throws exception::FormatException
    // for a damaged body (counts are checked before anything is allocated).
    void read(BodyReader& in);
    // Throws std::length_error, writing nothing, unless isWritable().
    void write(UINT8*& p) const;
    bool isWritable(std::string* why = nullptr) const;

    UINT8 getDeviceID() const { return m_deviceId; }
    void setDeviceID(UINT8 id) { m_deviceId = id; }

    void add(const EvalCaseResult& result) { m_results.push_back(result); }
    std::size_t size() const { return m_results.size(); }
    bool empty() const { return m_results.empty(); }
    // Unchecked.
    const EvalCaseResult& operator[](unsigned index) const { return m_results[index]; }
    // Throws std::out_of_range when index is not below size().
    const EvalCaseResult& at(UINT8 index) const;
    const std::vector<EvalCaseResult>& getResults() const { return m_results; }

    bool operator==(const EvalCaseResults& other) const;
    bool operator!=(const EvalCaseResults& other) const { return !(*this == other); }

    // "There are <n> EvalCaseResults:", a blank line, then each result's text
    // followed by a newline.
    std::string toString() const;

private:
    UINT8 m_deviceId = 0;
    std::vector<EvalCaseResult> m_results;
};

} // namespace vard::research
