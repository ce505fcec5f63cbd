// The evaluation-case configuration of a protective-field scanner: an ordered
// list of cases. Copies are deep: drivers keep updating their own list while
// other threads hold copies taken from published messages.
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/messages/DataType.hpp"
#include "research/data/EvalCaseParameter.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Types.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include <boost/shared_ptr.hpp>

#include <iosfwd>
#include <string>
#include <vector>

namespace vard::research {

class EvalCases : public Serializable
{
public:
    using EvalCaseVector = std::vector<boost::shared_ptr<EvalCaseParameter>>;

    EvalCases() = default;
    // Copies every case: the copy shares no case object with its source.
    EvalCases(const EvalCases& other);
    EvalCases& operator=(const EvalCases& other);
    ~EvalCases() override = default;

    // Reads the body the header announces; of a body of another version than
    // 1 only the version word is taken. A damaged body writes an Error trace
    // line and fails the stream; the cases read up to the damage stay.
    std::istream& read(std::istream& is, const UmboDataHeader& header) override;
    // A list that cannot be written (more than 65535 cases) writes an Error
    // trace line and fails the stream without writing anything.
    std::ostream& write(std::ostream& os) const override;
    UINT32 getSerializedSize() const override;
    DataType getDataType() const override { return DataTypeEvalCases; }

    // The body at the reader's position (also inside other bodies). Counts are
    // checked against the bytes left before anything is allocated; a damaged
    // body throws exception::FormatException. A version other than 1 leaves
    // the list empty after the version word.
    void read(BodyReader& in);
    // Writes getSerializedSize() bytes at p; throws std::length_error, writing
    // nothing, unless isWritable().
    void write(UINT8*& p) const;
    bool isWritable(std::string* why = nullptr) const;

    // A null pointer is refused with an Error trace line.
    void add(boost::shared_ptr<EvalCaseParameter> evalCase);
    void clear() { m_evalCases.clear(); }
    const EvalCaseVector& getEvalCases() const { return m_evalCases; }

    // Same length, and the cases equal pairwise by value.
    bool operator==(const EvalCases& other) const;

private:
    // The case count and the cases, after the version word.
    void readCases(BodyReader& in);

    EvalCaseVector m_evalCases;
};

} // namespace vard::research
