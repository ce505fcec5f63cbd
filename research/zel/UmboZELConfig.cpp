/*
 * Holds a configuration block as an ordered list of memory ranges over its own members: the header
 * first, then the body ranges of one version, then at most one range over kept unknown words.
 * Size, checksum, clearing and the default body transfer all walk this list, so a version must be
 * set before any of them is used. Reading takes the header words first, rebuilds the list for the
 * version they name, clears the block and only then fills the body. XML import starts from the
 * same cleared state.
 */
#include "research/zel/UmboZELConfig.hpp"

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/runtime/Trace.hpp"
#include "research/config/ticpp.hpp"
#include "research/zel/ConfigXml.hpp"
#include "research/zel/UmboZELCommands.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <iomanip>
#include <istream>
#include <ostream>
#include <sstream>

namespace vard::research::zel {

namespace {
constexpr const char* kModuleVersion = "1.4.6";
} // namespace

// --- ConfigIORange -------------------------------------------------------------

ConfigIORange::ConfigIORange(void* begin, void* end)
    : m_begin(static_cast<UINT8*>(begin)), m_end(static_cast<UINT8*>(end))
{
    // The end is exclusive, so a range covers at least one byte; a caller with nothing to cover
    // must add no range at all.
    assert(m_begin != nullptr && m_end != nullptr && m_begin < m_end && "ConfigIORange: empty or inverted range");
    assert((m_end - m_begin) % 2 == 0 && "ConfigIORange: not whole 16-bit words");
}

void ConfigIORange::clear() const
{
    // One fill suits every field type, because each isSet overload tests for all bits one, floats
    // by their bit pattern.
    std::memset(m_begin, 0xFF, getSize());
}

void ConfigIORange::updateChecksum(UINT32& checksum) const
{
    // Block fields are 16-bit aligned members, so the words can be read in place.
    updateMultiBlockChecksum(reinterpret_cast<const UINT16*>(m_begin), reinterpret_cast<const UINT16*>(m_end),
                             checksum);
}

// --- ConfigBase ------------------------------------------------------------------

ConfigBase::ConfigBase(UmboZEL* owner, UINT16 type)
    : m_header{0xFFFF, 0xFFFF, type, 0xFFFF}, m_zelPtr(owner)
{
}

ConfigBase::~ConfigBase() = default;

void ConfigBase::setVersion(UINT16 version)
{
    // The lists are emptied before the header range is added, which keeps the header at index 0.
    // The loops that start at index 1 rely on that.
    m_header.version = version;
    m_ioRanges.clear();
    m_unknownWords.clear();
    m_hasUnknownRange = false;
    addIORange(&m_header.checksumLow, &m_header.version);
}

UINT16 ConfigBase::getSerializedSize() const
{
    int total = 0;
    for (const ConfigIORange& range : m_ioRanges) {
        range.addSize(total);
    }
    // The sum must stay below 65536, as the cast keeps only the low 16 bits. A header with three
    // unknown words gives 8 + 6 = 14.
    return static_cast<UINT16>(total);
}

UINT32 ConfigBase::getChecksum() const
{
    return joinChecksum(m_header.checksumLow, m_header.checksumHigh);
}

void ConfigBase::setChecksum(UINT32 checksum)
{
    splitChecksum(checksum, m_header.checksumLow, m_header.checksumHigh);
}

bool ConfigBase::hasChecksum() const
{
    return isValidChecksum(getChecksum());
}

UINT32 ConfigBase::computeChecksum() const
{
    assert(!m_ioRanges.empty() && "ConfigBase: no header range (setNewestVersion not called)");
    UINT32 checksum = initMultiBlockChecksum();
    // The header without the checksum words.
    updateMultiBlockChecksum(&m_header.type, &m_header.version + 1, checksum);
    // Index 0 is skipped because the header range also contains the checksum words, and the result
    // must not depend on the stored checksum. Kept unknown words are included, being the last
    // range.
    for (std::size_t i = 1; i < m_ioRanges.size(); ++i) {
        m_ioRanges[i].updateChecksum(checksum);
    }
    return checksum;
}

bool ConfigBase::hasValidChecksum() const
{
    if (!hasChecksum()) {
        VARD_TRACE(TLWarning) << "Configuration data has no checksum yet" << std::endl;
        return true;
    }
    return getChecksum() == computeChecksum();
}

void ConfigBase::clear()
{
    // The header is itself one of the ranges, so type and version would be lost in the loop. The
    // unknown words become 0xFFFF but keep their count.
    const UINT16 type = m_header.type;
    const UINT16 version = m_header.version;
    for (const ConfigIORange& range : m_ioRanges) {
        range.clear();
    }
    m_header.type = type;
    m_header.version = version;
}

std::istream& ConfigBase::read(std::istream& is, GetStatusReply& reply, const std::string& ownerName)
{
    // A stream already at its end or failed is refused before any byte is taken, and the block
    // keeps its contents.
    if (!is.good()) {
        is.setstate(std::ios::failbit);
        return is;
    }
    std::vector<UINT8> bytes;
    if (!readGrowing(is, bytes, m_receivedLength)) {
        VARD_TRACE(TLError) << ownerName << ": configuration data of type " << toHexString(getType())
                            << " ended after " << bytes.size() << " of " << m_receivedLength << " bytes"
                            << std::endl;
        return is;
    }
    BodyReader in(bytes);
    if (!read(in, reply, ownerName)) {
        is.setstate(std::ios::failbit);
    }
    return is;
}

bool ConfigBase::read(BodyReader& in, GetStatusReply& reply, const std::string& ownerName)
{
    // The smaller of the announced and the available length counts: 20 announced with 12 left
    // gives 12. Without a prior setReceivedLength the length is 0 and the block is refused below.
    const UINT16 received = static_cast<UINT16>(std::min<std::size_t>(m_receivedLength, in.remaining()));
    if (received < kHeaderSize) {
        VARD_TRACE(TLError) << "Invalid ReadConfig reply: Length = " << received << " (expected "
                            << getSerializedSize() << ") bytes." << std::endl;
        return false;
    }
    BodyReader block = in.sub(received);
    // The header goes into locals first, since setVersion and clear overwrite the members.
    const UINT16 checksumLow = block.readLE<UINT16>();
    const UINT16 checksumHigh = block.readLE<UINT16>();
    const UINT16 type = block.readLE<UINT16>();
    UINT16 version = block.readLE<UINT16>();

    // An unset or too new version is read with the newest known layout.
    if (version == 0xFFFF) {
        version = getNewestVersion();
    } else if (version > getNewestVersion()) {
        VARD_TRACE(TLWarning) << "Invalid config version received by " << "UmboAPI (current revision: "
                              << getLibraryRevision() << "). " << "Received type: " << toHexString(type)
                              << " Received version: " << version << ", Newest version:  " << getNewestVersion()
                              << ". Please update software." << std::endl;
        version = getNewestVersion();
    }
    // This must come before setVersion, so that a refused version leaves the block's ranges and
    // values untouched.
    if (!hasLayout(version)) {
        VARD_TRACE(TLError) << ownerName << ": configuration data of type " << toHexString(type) << " has version "
                            << version << ", for which there is no layout" << std::endl;
        return false;
    }
    // The order matters: clear needs the ranges of the new version, and it wipes the checksum
    // words, which are therefore stored after it.
    setVersion(version);
    clear();
    m_header.checksumLow = checksumLow;
    m_header.checksumHigh = checksumHigh;

    // The previous contents are already gone here, so a mismatch leaves a cleared block. An unset
    // type of 0xFFFF is accepted and the block keeps its own type.
    if (type != getType() && type != 0xFFFF) {
        VARD_TRACE(TLError) << ownerName << ": Type mismatch while reading configuration data" << std::endl;
        return false;
    }
    // setVersion dropped any unknown words, so this is the header plus the body of this version
    // alone.
    const UINT16 expected = getSerializedSize();
    // Surplus is only a warning. With 40 bytes expected and 44 received, a body reader that keeps
    // trailing words finds two left after its fields.
    if (received > expected) {
        VARD_TRACE(TLWarning) << "Invalid ReadConfig reply: " << "Current UmboAPI (revision "
                              << getLibraryRevision() << ") " << "received " << received
                              << " bytes config data (type " << toHexString(type) << " ), but " << expected
                              << " bytes are expected, i.e checksum error may occur. Please update software."
                              << std::endl;
    } else if (received < expected) {
        VARD_TRACE(TLError) << "Invalid ReadConfig reply: Length = " << received << " (expected " << expected
                            << ") bytes." << std::endl;
        return false;
    }
    try {
        // A throw midway leaves the fields read so far in place; the caller learns of it only
        // through the false result.
        readBody(block, reply);
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << ownerName << ": cannot read configuration data of type " << toHexString(getType())
                            << ": " << e.what() << std::endl;
        return false;
    }
    return true;
}

void ConfigBase::readBody(BodyReader& in, GetStatusReply&)
{
    for (std::size_t i = 1; i < bodyRangeEnd(); ++i) {
        in.readBytes(m_ioRanges[i].begin(), m_ioRanges[i].getSize());
    }
}

std::istream& ConfigBase::readUnknownData(std::istream& is, GetStatusReply&, UINT16 words)
{
    std::vector<UINT8> bytes;
    if (!is.good() || !readGrowing(is, bytes, 2u * words)) {
        is.setstate(std::ios::failbit);
        return is;
    }
    BodyReader in(bytes);
    readUnknownData(in, words);
    return is;
}

void ConfigBase::readUnknownData(BodyReader& in, UINT16 words)
{
    // Checked before the old words are dropped and before the vector is sized from the count.
    in.requireCount(words, 2, "unknown configuration words");
    // The old range points into the vector about to change, so it goes first. pop_back relies on
    // it being the last range: body ranges must not be added after it.
    if (m_hasUnknownRange) {
        m_ioRanges.pop_back();
        m_hasUnknownRange = false;
    }
    m_unknownWords.clear();
    if (words == 0) {
        return;
    }
    // Sized once before its address is taken; growing the vector later would leave the range
    // pointing at freed memory.
    m_unknownWords.resize(words);
    for (UINT16& word : m_unknownWords) {
        word = in.readLE<UINT16>();
    }
    addIORange(m_unknownWords.data(), m_unknownWords.data() + words - 1);
    m_hasUnknownRange = true;
}

// The stored checksum is written as it stands, so after changing fields call updateChecksum first.
std::ostream& ConfigBase::write(std::ostream& os) const
{
    if (!m_unknownWords.empty()) {
        VARD_TRACE(TLWarning) << "During reading this config block of type " << toHexString(getType()) << ", "
                              << m_unknownWords.size()
                              << " words extra (unknown) data have been read which are not interpreted by UmboAPI. "
                              << std::endl;
    }
    writeLE(os, m_header.checksumLow);
    writeLE(os, m_header.checksumHigh);
    writeLE(os, m_header.type);
    writeLE(os, m_header.version);
    writeBody(os);
    writeUnknownData(os);
    return os;
}

void ConfigBase::writeBody(std::ostream& os) const
{
    // Stops before the unknown-word range, which writeUnknownData puts out; otherwise those words
    // would appear twice.
    for (std::size_t i = 1; i < bodyRangeEnd() && os.good(); ++i) {
        os.write(reinterpret_cast<const char*>(m_ioRanges[i].begin()),
                 static_cast<std::streamsize>(m_ioRanges[i].getSize()));
    }
}

void ConfigBase::writeUnknownData(std::ostream& os) const
{
    for (UINT16 word : m_unknownWords) {
        writeLE(os, word);
    }
}

void ConfigBase::importXML(ticpp::Element*)
{
    // Elements missing from the XML thus leave their fields unset instead of keeping old values.
    clear();
}

void ConfigBase::exportXML(ticpp::Element*) const
{
    // A mismatch does not stop the export, and a block without a checksum passes this test.
    if (!hasValidChecksum()) {
        VARD_TRACE(TLWarning) << "Exporting configuration data of type " << toHexString(getType())
                              << " whose checksum does not match its contents" << std::endl;
    }
}

bool ConfigBase::importXMLParam(ticpp::Element* parent, const std::string& path, const std::string& name,
                                const std::function<bool(const std::string&)>& converter, const std::string& unsetText)
{
    ticpp::Element* child = parent->FirstChildElement(name, false);
    if (child == nullptr) {
        return false;
    }
    const std::string text = child->GetText(false);
    if (text.empty()) {
        return false;
    }
    if (!converter(text)) {
        VARD_TRACE(TLError) << "Failed to parse " << path << "/" << name << ": " << text << std::endl;
        // The text of an unset value still gives the trace line and false, but does not count as a
        // refusal of the import.
        if (unsetText.empty() || text != unsetText) {
            configxml::refused();
        }
        return false;
    }
    return true;
}

void ConfigBase::exportXMLParam(ticpp::Element* parent, const std::string& name, bool,
                                const std::function<std::string()>& producer)
{
    ticpp::Element element(name);
    element.SetText(producer());
    parent->LinkEndChild(&element);
}

std::string ConfigBase::toDecString(UINT16 v)
{
    return std::to_string(v);
}

std::string ConfigBase::toHexString(UINT16 v)
{
    return hex(v, 4, true);
}

std::string ConfigBase::toFloatString(float v, std::ios_base::fmtflags floatFormat, int precision)
{
    std::ostringstream os;
    // The mask clears the previous notation before setting the new one. In scientific form with
    // precision 3, 0.5 gives "5.000E-01".
    os.setf(floatFormat, std::ios_base::floatfield);
    os << std::uppercase << std::setprecision(precision) << v;
    return os.str();
}

} // namespace vard::research::zel
