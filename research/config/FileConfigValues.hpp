// File configurations and the import of CAN databases into configuration
// blocks.
#pragma once

#include "research/config/AllConfigValues.hpp"
#include "research/messages/DataType.hpp"
#include "research/config/GraphConnection.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Types.hpp"

#include <iosfwd>
#include <string>

namespace ticpp {
class Element;
}

namespace vard::research {

namespace dbcparser {

// Reads a CAN database (DBC text) to its end: one "CANWorkerBase" block per
// message that has signals (object name: message name and "_Base"; its
// identifier, length, signal names and start bits) and one "CANSignalCodec"
// block per signal (object name: the signal name, with a multiplexer
// indicator; bit length, byte order, sign, factor, offset, range and unit).
// Values are the texts of the file. Of two blocks with one long name the
// first stays. Only message ("BO_") and signal ("SG_") lines are read; every
// other statement is skipped, quoted texts over several lines included.
// A malformed message or signal line, or a quoted text that never ends,
// throws exception::FormatException naming the line number.
AllConfigValues readDBC(std::istream& in);

} // namespace dbcparser

// The whole configuration of a system as one file or one message: the blocks
// of its devices and interfaces (system values), two sets of CAN parser
// blocks, the blocks of the processing graph's workers (configuration values)
// and the connections of that graph.
//
// Files come in three forms, told apart by name and first line: the text
// form (BEGIN/END blocks, optionally in "System", "CanParserCollection" and
// "CANParserList" sections), the XML form (root `quorelconf`) and a CAN
// database, whose blocks become configuration values. As a message
// (DataTypeConfigUmbo, 0x6201) the body is the XML form; the obsolete
// DataTypeConfigUmboObsolete1 (0x6200) carries the text form and is still
// read. The text form holds no graph connections, the XML form no CAN parser
// collection.
//
// Syntax errors are ConfigSyntaxError with the last good stream position
// (negative when none is known). What was read before an error stays.
class FileConfigValues : public Serializable
{
public:
    FileConfigValues();
    // Empty, then read(fileName); its exceptions pass on.
    explicit FileConfigValues(const std::string& fileName);
    // Empty, then importXML(root).
    explicit FileConfigValues(ticpp::Element* root);
    FileConfigValues(const FileConfigValues& other);
    FileConfigValues& operator=(const FileConfigValues& other);
    ~FileConfigValues() override;

    // Reads a file in the form that isXMLFile/isDBCFile choose (else the text
    // form), adding to what the object holds. A file that cannot be opened
    // throws std::invalid_argument "Could not open config file "<name>" for
    // reading"; a syntax error throws std::runtime_error with the error's
    // text, the file name and the line, column and caret of the error
    // position; another stream failure std::runtime_error "Error during
    // reading config from file "<name>":\nunknown error".
    void read(const std::string& fileName);
    // The XML form and a CAN database from a file, with the same errors as
    // read(fileName) but without the position text.
    void readXML(const std::string& fileName);
    void readDBC(const std::string& fileName);

    // The text form: an optional "System" section, at most one CAN parser
    // section, then the configuration blocks. A first word other than "BEGIN"
    // ends the reading with an Error trace line and no exception.
    std::istream& readTxt(std::istream& is);
    std::ostream& writeTxt(std::ostream& os) const;

    // One XML document, read up to the end of its root element (the stream
    // stays behind it). A document that does not parse or has no `quorelconf`
    // root writes an Error trace line, fails the stream and throws
    // ConfigSyntaxError. A block given twice with different values throws
    // ConfigSyntaxError after tracing both contents; a missing required
    // attribute throws the XML wrapper's exception.
    std::istream& readXML(std::istream& is);
    // XML declaration, document type line, then the tree with two blanks of
    // indentation per level.
    std::ostream& writeXML(std::ostream& os) const;
    // A new `quorelconf` element owned by the caller; appended to `parent` as
    // its last child when one is given.
    ticpp::Element* exportXML(ticpp::Element* parent) const;
    // `root` must be a `quorelconf` element. Its `system`, `canparserlist`
    // and `processinggraph` (`configlist`, `connectionlist`) children fill the
    // sets; connections are appended.
    void importXML(ticpp::Element* root);

    // Adds the blocks of a CAN database to the configuration values; a long
    // name already present keeps its block. A malformed database throws
    // ConfigSyntaxError (no position known).
    std::istream& readDBC(std::istream& is);

    // A name of at least five characters ending in ".xml" (exact case), or
    // a first line holding "<?xml" or "<?XML"; false for a file that cannot
    // be opened.
    static bool isXMLFile(const std::string& fileName);
    // The same with ".dbc" and a first line holding "VERSION".
    static bool isDBCFile(const std::string& fileName);

    // The XML form, as write() produces it.
    std::string toString() const;

    // A message body: the text form under 0x6200, else the XML form. Exactly
    // the header's body size is taken from the stream (a short stream fails
    // it with an Error trace line), so a following message stays readable.
    // A body that does not read fails the stream and throws
    // ConfigSyntaxError. A body size of 0 fails the stream with an Error
    // trace line and takes nothing from it.
    std::istream& read(std::istream& is, const UmboDataHeader& header) override;
    // An XML body of unknown size, read from the stream as it comes (the
    // line break after it is taken as well).
    std::istream& read(std::istream& is);
    // writeXML.
    std::ostream& write(std::ostream& os) const override;
    UINT32 getSerializedSize() const override;
    DataType getDataType() const override { return DataTypeConfigUmbo; }

    // Empties all five members.
    void clear();

    const AllConfigValues& getSystemValues() const { return m_systemValues; }
    const AllConfigValues& getCANParserCollection() const { return m_canParserCollection; }
    const AllConfigValues& getCANParserList() const { return m_canParserList; }
    const AllConfigValues& getConfigValues() const { return m_configValues; }
    const GraphConnectionList& getGraphConnections() const { return m_graphConnections; }

    void setSystemValues(const AllConfigValues& values) { m_systemValues = values; }
    void setCANParserCollection(const AllConfigValues& values) { m_canParserCollection = values; }
    void setCANParserList(const AllConfigValues& values) { m_canParserList = values; }
    void setConfigValues(const AllConfigValues& values) { m_configValues = values; }
    void setGraphConnections(const GraphConnectionList& connections) { m_graphConnections = connections; }

    // All five members.
    bool operator==(const FileConfigValues& other) const;
    bool operator!=(const FileConfigValues& other) const { return !(*this == other); }

private:
    // One body in either form; every failure is a ConfigSyntaxError.
    void readBody(std::istream& is, bool textForm);

    AllConfigValues m_systemValues;
    AllConfigValues m_canParserCollection;
    AllConfigValues m_canParserList;
    AllConfigValues m_configValues;
    GraphConnectionList m_graphConnections;
};

} // namespace vard::research
