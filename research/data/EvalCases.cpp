/*
 * Stores a scanner's evaluation cases behind shared pointers and converts them to and from a
 * versioned body. That body is a 16-bit version, a 16-bit count and the cases, whose length varies
 * with their inputs and texts. Both read paths check the version first and then share readCases.
 * No stored pointer is null: add refuses null and reading creates its own objects, so the other
 * methods dereference without checking.
 */
#include "research/data/EvalCases.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"
#include "research/data/ProtectiveFieldWire.hpp"
#include "research/runtime/Trace.hpp"

#include <boost/make_shared.hpp>

#include <algorithm>

#include <istream>
#include <ostream>
#include <stdexcept>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "1.0.0";
constexpr UINT16 kEvalCasesVersion = 1;
// A case without inputs and with empty texts.
constexpr std::size_t kMinCaseSize = 66;

// Takes a 32-bit count and then 4 bytes per input, so 3 inputs occupy 16 bytes. The count is
// checked against the bytes left before the reserve; otherwise a damaged count could ask for
// gigabytes.
std::vector<EvalCaseParameter::InputState> readInputs(BodyReader& in, const char* what)
{
    const UINT32 n = in.read<UINT32>();
    in.requireCount(n, 4, what);
    std::vector<EvalCaseParameter::InputState> inputs;
    inputs.reserve(n);
    for (UINT32 i = 0; i < n; ++i) {
        inputs.push_back(static_cast<EvalCaseParameter::InputState>(in.read<UINT32>()));
    }
    return inputs;
}

void writeInputs(UINT8*& p, const std::vector<EvalCaseParameter::InputState>& inputs)
{
    memwrite(p, static_cast<UINT32>(inputs.size()));
    for (const auto s : inputs) {
        memwrite(p, static_cast<UINT32>(s));
    }
}

} // namespace

// Copying the pointers alone would let a later change to a case in one list show up in the other.
EvalCases::EvalCases(const EvalCases& other) : Serializable(other)
{
    m_evalCases.reserve(other.m_evalCases.size());
    for (const auto& c : other.m_evalCases) {
        m_evalCases.push_back(boost::make_shared<EvalCaseParameter>(*c));
    }
}

EvalCases& EvalCases::operator=(const EvalCases& other)
{
    // The copy is complete before the swap, so an allocation that throws leaves this list as it
    // was.
    if (this != &other) {
        EvalCases copy(other);
        m_evalCases.swap(copy.m_evalCases);
    }
    return *this;
}

void EvalCases::add(boost::shared_ptr<EvalCaseParameter> evalCase)
{
    if (!evalCase) {
        VARD_TRACE(TLError) << "EvalCases::add: a null evaluation case is not stored." << std::endl;
        return;
    }
    // The list shares the caller's object: changes the caller makes to it afterwards show here,
    // though not in copies of the list made earlier.
    m_evalCases.push_back(std::move(evalCase));
}

bool EvalCases::operator==(const EvalCases& other) const
{
    if (m_evalCases.size() != other.m_evalCases.size()) {
        return false;
    }
    // Dereferencing compares the contents; comparing the pointers would make a deep copy unequal
    // to its source.
    for (std::size_t i = 0; i < m_evalCases.size(); ++i) {
        if (!(*m_evalCases[i] == *other.m_evalCases[i])) {
            return false;
        }
    }
    return true;
}

UINT32 EvalCases::getSerializedSize() const
{
    // Version and count take 4 bytes. One case with three inputs and texts measuring 5 together
    // gives 4 + 66 + 4 * 3 + 5 = 87.
    std::size_t size = 4;
    for (const auto& c : m_evalCases) {
        size += kMinCaseSize + 4 * (c->getHardwareInputs().size() + c->getLogicalInputs().size()) +
                detail::zeroTextLength(c->getCaseName()) + detail::zeroTextLength(c->getComment());
    }
    return static_cast<UINT32>(size);
}

bool EvalCases::isWritable(std::string* why) const
{
    if (m_evalCases.size() > 0xFFFF) {
        if (why != nullptr) {
            *why = "EvalCases with " + std::to_string(m_evalCases.size()) +
                   " cases cannot be written: a list holds at most 65535.";
        }
        return false;
    }
    // Only the number of cases is limited, because it travels in 16 bits; the input counts inside
    // a case have 32.
    return true;
}

void EvalCases::write(UINT8*& p) const
{
    std::string why;
    if (!isWritable(&why)) {
        throw std::length_error(why);
    }
    memwrite(p, kEvalCasesVersion);
    memwrite(p, static_cast<UINT16>(m_evalCases.size()));
    // The order and widths here must match readCases field by field. A new field also changes
    // kMinCaseSize, on which getSerializedSize and the reserve in readCases rely.
    for (const auto& c : m_evalCases) {
        memwrite(p, c->getVersionNumberIntern());
        memwrite(p, c->getCaseNumber());
        // Flags fill a whole 32-bit word; reading takes every nonzero value as true.
        memwrite(p, static_cast<UINT32>(c->isResultNegation() ? 1 : 0));
        memwrite(p, c->getResponseTime());
        memwrite(p, c->getResponseTimeExtended());
        memwrite(p, c->getOutputNumber());
        writeInputs(p, c->getHardwareInputs());
        writeInputs(p, c->getLogicalInputs());
        memwrite(p, static_cast<UINT32>(c->isDistDependent() ? 1 : 0));
        memwrite(p, c->getMaxRadialCorridor());
        memwrite(p, static_cast<UINT32>(c->getSensivity()));
        memwrite(p, c->getBlankingSize());
        memwrite(p, c->getMinFieldExp());
        memwrite(p, static_cast<UINT32>(c->getFilterType()));
        detail::writeZeroText(p, c->getCaseName());
        detail::writeZeroText(p, c->getComment());
    }
}

void EvalCases::read(BodyReader& in)
{
    m_evalCases.clear();
    // On another version the reader stops right after the version word, and the list stays empty
    // because it was cleared first.
    if (in.read<UINT16>() != kEvalCasesVersion) {
        return;
    }
    readCases(in);
}

void EvalCases::readCases(BodyReader& in)
{
    const UINT16 count = in.read<UINT16>();
    // A body that ends inside a case keeps the cases read so far; the room
    // reserved is what the body can hold.
    m_evalCases.reserve(std::min<std::size_t>(count, in.remaining() / kMinCaseSize));
    for (UINT16 i = 0; i < count; ++i) {
        // The case joins the list only after its last field is read, so a throw midway drops this
        // one alone.
        auto c = boost::make_shared<EvalCaseParameter>();
        c->setVersionNumber(in.read<UINT32>());
        c->setCaseNumber(in.read<UINT16>());
        c->setResultNegation(in.read<UINT32>() != 0);
        c->setResponseTime(in.read<UINT32>());
        c->setResponseTimeExtended(in.read<UINT32>());
        c->setOutputNumber(in.read<UINT16>());
        c->setHardwareInputs(readInputs(in, "hardware inputs"));
        c->setLogicalInputs(readInputs(in, "logical inputs"));
        c->setDistDependent(in.read<UINT32>() != 0);
        c->setMaxRadialCorridor(in.read<double>());
        c->setSensivity(static_cast<EvalCaseParameter::Sensivity>(in.read<UINT32>()));
        c->setBlankingSize(in.read<double>());
        c->setMinFieldExp(in.read<double>());
        c->setFilterType(static_cast<EvalCaseParameter::FilterType>(in.read<UINT32>()));
        c->setCaseName(detail::readZeroText(in));
        c->setComment(detail::readZeroText(in));
        m_evalCases.push_back(std::move(c));
    }
}

std::istream& EvalCases::read(std::istream& is, const UmboDataHeader& header)
{
    // The version word comes first and alone: a body of another version
    // gives up only these two bytes. A body that does not decode fails the
    // stream; the cases read up to the damage stay.
    m_evalCases.clear();
    const UINT32 size = header.getSizeOfThisMsg();
    // Announces a slice of the body under the otherwise unchanged header values. A body of 100
    // bytes is decoded as 2 and then 98.
    const auto part = [&header](UINT32 bytes) {
        return UmboDataHeader(header.getSizeOfPrevMsg(), bytes, header.getDeviceID(), header.getDataType());
    };
    UINT16 version = 0;
    // The minimum keeps the first slice within a body shorter than two bytes. There the version
    // stays 0 and the method returns, so size - 2 below cannot wrap around.
    if (!detail::decodeStreamBody(is, part(std::min<UINT32>(size, 2)), "EvalCases",
                                  [&](BodyReader& in) { version = in.read<UINT16>(); }) ||
        is.fail() || version != kEvalCasesVersion) {
        return is;
    }
    detail::decodeStreamBody(is, part(size - 2), "EvalCases", [&](BodyReader& in) { readCases(in); });
    return is;
}

std::ostream& EvalCases::write(std::ostream& os) const
{
    std::string why;
    // The result is not needed here: the refusal text in why is what encodeStreamBody receives.
    isWritable(&why);
    detail::encodeStreamBody(os, getSerializedSize(), why, [this](UINT8*& p) { write(p); });
    return os;
}

} // namespace vard::research
