// The base of the multi-layer scanner's binary configuration blocks: the
// block header (checksum, type, version), the ordered list of memory ranges
// that make up the serialized block, the checksum over them, the binary form
// of the scanner messages and backups, kept trailing words of newer layouts,
// and the helpers of the blocks' XML sections.
//
// Wire form of a block, all words little-endian:
//   checksum low word, checksum high word, type, version, body, unknown words.
// The ranges point into the block's own members, whose memory must equal the
// little-endian wire layout: every block pins its field layout with
// static_asserts, and the library only builds on little-endian hosts. Blocks
// are therefore never copied.
#pragma once

#include "research/runtime/Types.hpp"

#include <bit>
#include <cstddef>
#include <functional>
#include <ios>
#include <iosfwd>
#include <string>
#include <vector>

namespace ticpp {
class Element;
}

namespace vard::research {

class BodyReader;

namespace zel {

static_assert(std::endian::native == std::endian::little,
              "configuration blocks keep their fields in the scanner's little-endian layout");

class GetStatusReply;
class UmboZEL;

// One range of a block's memory, whole 16-bit words, end exclusive.
class ConfigIORange
{
public:
    ConfigIORange(void* begin, void* end);
    ~ConfigIORange() {}

    UINT8* begin() const { return m_begin; }
    UINT8* end() const { return m_end; }
    // Bytes.
    std::size_t getSize() const { return static_cast<std::size_t>(m_end - m_begin); }
    void addSize(int& total) const { total += static_cast<int>(getSize()); }
    // Every byte 0xFF: not set.
    void clear() const;
    // Feeds the range's words to updateMultiBlockChecksum.
    void updateChecksum(UINT32& checksum) const;

private:
    UINT8* m_begin;
    UINT8* m_end;
};

class ConfigBase
{
public:
    static constexpr std::size_t kHeaderSize = 8;

    // `owner` is the driver the block belongs to; blocks handled without a
    // driver (tools reading backups, tests) pass null. The range list stays
    // empty until a version is set (setNewestVersion right after creation).
    ConfigBase(UmboZEL* owner, UINT16 type);
    virtual ~ConfigBase();
    ConfigBase(const ConfigBase&) = delete;
    ConfigBase& operator=(const ConfigBase&) = delete;

    // Reads getReceivedLength() bytes from the stream and decodes them as the
    // bounded form below does; a short stream or a refused block fails it.
    // Exactly the received length is taken from the stream, so surplus words
    // of a newer layout never spill into what follows.
    virtual std::istream& read(std::istream& is, GetStatusReply& reply, const std::string& ownerName);
    // Keeps `words` trailing words read from the stream.
    virtual std::istream& readUnknownData(std::istream& is, GetStatusReply& reply, UINT16 words);
    // Header, body, then the kept unknown words: getSerializedSize() bytes.
    virtual std::ostream& write(std::ostream& os) const;
    // The base clears the block; a block's override then sets its defaults
    // and reads its section below `parent`.
    virtual void importXML(ticpp::Element* parent);
    // The base checks the checksum (a Warning when it does not match); a
    // block's override appends its section as the last child of `parent`.
    virtual void exportXML(ticpp::Element* parent) const;
    // Every range 0xFF (checksum included), then type and version put back.
    virtual void clear();
    virtual UINT16 getNewestVersion() const = 0;
    // Stores the version and rebuilds the range list with the header range;
    // kept unknown words are dropped. Overrides call it first, then add their
    // body ranges for that version in wire order.
    virtual void setVersion(UINT16 version);

    // The block in its bounded form: `in` holds at least the received length
    // (header included). Reads and checks the header, then the body (readBody)
    // inside exactly the received length. False, with an Error line, for a
    // block of another type, one shorter than its layout, a version without a
    // layout, or a body that does not decode; the reader then stands behind
    // the received length when that many bytes were there.
    bool read(BodyReader& in, GetStatusReply& reply, const std::string& ownerName);

    void setNewestVersion() { setVersion(getNewestVersion()); }
    UINT16 getType() const { return m_header.type; }
    UINT16 getVersion() const { return m_header.version; }
    UmboZEL* getZEL() const { return m_zelPtr; }

    // All ranges, header and kept unknown words included.
    UINT16 getSerializedSize() const;
    // Bytes of block data about to be read.
    void setReceivedLength(UINT16 bytes) { m_receivedLength = bytes; }
    UINT16 getReceivedLength() const { return m_receivedLength; }

    UINT32 getChecksum() const;
    void setChecksum(UINT32 checksum);
    // The checksum is not 0xFFFFFFFF.
    bool hasChecksum() const;
    // The two sums of Adler-32 over the 16-bit words of type, version, body
    // and kept unknown words, never over the checksum words.
    UINT32 computeChecksum() const;
    void updateChecksum() { setChecksum(computeChecksum()); }
    // True without a checksum (with a Warning line); else whether it matches.
    bool hasValidChecksum() const;

    const std::vector<UINT16>& getUnknownWords() const { return m_unknownWords; }
    const std::vector<ConfigIORange>& getIORanges() const { return m_ioRanges; }

    // Not set: all bits one.
    static bool isSet(UINT8 v) { return v != 0xFF; }
    static bool isSet(INT16 v) { return v != -1; }
    static bool isSet(UINT16 v) { return v != 0xFFFF; }
    static bool isSet(UINT32 v) { return v != 0xFFFFFFFFu; }
    static bool isSet(float v) { return std::bit_cast<UINT32>(v) != 0xFFFFFFFFu; }

    // Reads the text of the child `name` of `parent` through `converter`.
    // False without a trace when the child is missing or its text empty;
    // false with an Error line naming `path`/`name` and the text when the
    // converter refuses it, a refusal of the import (configxml::refused)
    // unless the text is `unsetText`, what an export writes for an unset
    // value that the converter does not take back.
    static bool importXMLParam(ticpp::Element* parent, const std::string& path, const std::string& name,
                               const std::function<bool(const std::string&)>& converter,
                               const std::string& unsetText = {});
    // Appends the child `name` with the produced text; `isSet` does not
    // suppress it, so an unset value shows its raw form.
    static void exportXMLParam(ticpp::Element* parent, const std::string& name, bool isSet,
                               const std::function<std::string()>& producer);
    // The same with the text of a unit-bearing parameter in `unit`.
    template <class ParamT>
    static void exportXMLParam(ticpp::Element* parent, const std::string& name, bool isSet, const ParamT& param,
                               const std::string& unit, int width, int precision)
    {
        exportXMLParam(parent, name, isSet, [&] { return param.get(unit, width, precision); });
    }

    // 771 gives "771".
    static std::string toDecString(UINT16 v);
    // 771 gives "0x0303".
    static std::string toHexString(UINT16 v);
    // Fixed or scientific (`floatFormat`), upper case, `precision` decimals.
    static std::string toFloatString(float v, std::ios_base::fmtflags floatFormat, int precision);

protected:
    // Whether the block has a body layout for `version`. A read whose header
    // names a version without one fails and leaves the block as it was.
    virtual bool hasLayout(UINT16 version) const
    {
        (void)version;
        return true;
    }

    // Appends the range from the first byte of `first` to the end of `last`.
    template <class T, class U>
    void addIORange(T* first, U* last)
    {
        m_ioRanges.emplace_back(static_cast<void*>(first), static_cast<void*>(last + 1));
    }

    // The body of the current version, inside the block's received length.
    // The default reads the bytes of every body range in order; a block that
    // keeps trailing words calls readUnknownData(in, in.remaining() / 2)
    // after its fields. Reads past the end throw.
    virtual void readBody(BodyReader& in, GetStatusReply& reply);
    // The default writes the bytes of every body range in order.
    virtual void writeBody(std::ostream& os) const;

    // Keeps `words` trailing words and adds a range over them.
    void readUnknownData(BodyReader& in, UINT16 words);
    void writeUnknownData(std::ostream& os) const;

private:
    struct Header {
        UINT16 checksumLow;
        UINT16 checksumHigh;
        UINT16 type;
        UINT16 version;
    };
    static_assert(sizeof(Header) == kHeaderSize);

    // The body ranges: all but the header range and the unknown-word range.
    std::size_t bodyRangeEnd() const { return m_ioRanges.size() - (m_hasUnknownRange ? 1u : 0u); }

    Header m_header;
    UmboZEL* m_zelPtr;
    std::vector<ConfigIORange> m_ioRanges;
    UINT16 m_receivedLength = 0;
    std::vector<UINT16> m_unknownWords;
    bool m_hasUnknownRange = false;
};

} // namespace zel
} // namespace vard::research
