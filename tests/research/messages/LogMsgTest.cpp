/*
 * Covers a log message that keeps its level and one string, in which the first "###" separates the
 * text from a list of name=value properties. The body on the wire is a level byte, the string in
 * 7-bit characters and a zero byte; the level also decides the data type. Reading is tolerant:
 * short bodies and unknown levels still give a usable message, the latter with a note in the
 * trace. Other tests cover setting and looking up properties, the getters that a derived shape may
 * override, and publishing through a Serializer.
 */
#include "research/messages/LogMsg.hpp"

#include "research/messages/Serializer.hpp"

#include "support/Hex.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

// Expected in the trace whenever an out-of-range level is replaced, by reading as well as by
// setLevel.
const std::string kLevelNote = "No valid trace level read. Set to TLDebug.";

std::string logBodyOf(const LogMsg& m)
{
    std::ostringstream os;
    m.write(os);
    return os.str();
}

// Reads a body through the stream form, as the recording readers do.
LogMsg readBodyHex(const std::string& hex, bool* ok = nullptr)
{
    const std::vector<UINT8> bytes = fromHex(hex);
    std::istringstream is(std::string(bytes.begin(), bytes.end()));
    // Starts with a text and level of its own, so anything the read failed to replace would show
    // up in the result.
    LogMsg m("previous", TLError);
    // The header names the debug type for every body, so the level a test gets back must come from
    // the level byte.
    m.read(is, UmboDataHeader(0, static_cast<UINT32>(bytes.size()), 0, DataTypeLogDebug));
    if (ok != nullptr) {
        *ok = !is.fail();
    }
    return m;
}

// One message with the body and data type expected for it; an empty body means that nothing is
// written.
struct BodyCase
{
    const char* text;
    TraceLevel level;
    const char* body;
    DataType type;
};

} // namespace

TEST(LogMsgTest, BodyAndDataTypeFollowTheLevel)
{
    const BodyCase cases[] = {
        {"hello", TLWarning, "02 68 65 6C 6C 6F 00", DataTypeLogWarning},
        {"", TLError, "01 00", DataTypeLogError},
        {"x", TLNote, "03 78 00", DataTypeLogNote},
        {"a###b=c", TLDebug, "04 61 23 23 23 62 3D 63 00", DataTypeLogDebug},
        // Level Off has no body at all.
        {"hello", TLOff, "", DataTypeUndefined},
    };
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " at " + traceLevelToString(c.level));
        const LogMsg m(c.text, c.level);
        EXPECT_EQ(m.getDataType(), c.type);
        EXPECT_EQ(toHex(logBodyOf(m)), c.body);
        EXPECT_EQ(m.getSerializedSize(), fromHex(c.body).size());

        // One byte more than needed, filled with 0xEE. The write must stop before it, which shows
        // that the announced size is not exceeded.
        std::vector<UINT8> buffer(m.getSerializedSize() + 1, 0xEE);
        UINT8* p = buffer.data();
        // The qualified name selects the pointer form from SerializableMembuf, which moves p past
        // the bytes written.
        m.SerializableMembuf::write(p);
        EXPECT_EQ(p - buffer.data(), static_cast<std::ptrdiff_t>(m.getSerializedSize()));
        EXPECT_EQ(buffer.back(), 0xEE);

        // A message at level Off cannot make the round trip: its empty body would read back as
        // empty text at level Debug.
        if (c.level != TLOff) {
            bool ok = false;
            const LogMsg back = readBodyHex(c.body, &ok);
            EXPECT_TRUE(ok);
            EXPECT_EQ(back.getMsg(), c.text);
            EXPECT_EQ(back.getLevel(), c.level);
        }
    }
}

TEST(LogMsgTest, ReadingTolerantBodies)
{
    struct ReadCase
    {
        const char* body;
        std::string text;
        TraceLevel level;
        // True when the level byte is out of range and the note about it is expected. An empty
        // body also ends up at Debug, but without the note.
        bool levelNote;
    };
    const ReadCase cases[] = {
        {"", "", TLDebug, false},
        {"07 41 00", "A", TLDebug, true},
        {"FF 41 00", "A", TLDebug, true},
        {"01", "", TLError, false},
        // No terminating zero: every text byte is kept.
        {"02 41 42", "AB", TLWarning, false},
        // Only one trailing zero byte is removed.
        {"02 41 00 00", std::string("A\0", 2), TLWarning, false},
        // Bytes with the top bit set are reduced to 7 bits.
        {"03 C1 E2 00", "Ab", TLNote, false},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.body);
        TraceCapture trace;
        bool ok = false;
        const LogMsg m = readBodyHex(c.body, &ok);
        // None of these bodies may set the fail bit, not even the empty one or the one with only a
        // level byte.
        EXPECT_TRUE(ok);
        EXPECT_EQ(m.getMsg(), c.text);
        EXPECT_EQ(m.getLevel(), c.level);
        // Compares the whole trace, so any extra line fails the case as well.
        EXPECT_EQ(trace.text(), c.levelNote ? "Note\t" + kLevelNote + "\n" : "");
    }
}

TEST(LogMsgTest, ReadFromBytePointerAdvancesByBodySize)
{
    const std::vector<UINT8> bytes = fromHex("02 68 69 00 AA");
    const UINT8* p = bytes.data();
    LogMsg m;
    // The header announces four of the five bytes, so the pointer must stop at AA, which belongs
    // to whatever follows.
    m.SerializableMembuf::read(p, UmboDataHeader(0, 4, 0, DataTypeLogWarning));
    EXPECT_EQ(p, bytes.data() + 4);
    EXPECT_EQ(m.getMsg(), "hi");
    EXPECT_EQ(m.getLevel(), TLWarning);
}

TEST(LogMsgTest, TextIsSevenBitAscii)
{
    // Clearing the top bit turns 0xC8 into 0x48, "H", and 0xA0 into 0x20, a blank.
    const LogMsg constructed("\xC8i\xA0", TLNote);
    EXPECT_EQ(constructed.getMsg(), "Hi ");

    LogMsg m;
    m.setMsg(std::string("ab\0", 3));
    EXPECT_EQ(m.getMsg(), "ab");
    // The string form clears the top bits first: a trailing 0x80 becomes the
    // zero byte that is then removed.
    m.setMsg(std::string("ab\x80", 3));
    EXPECT_EQ(m.getMsg(), "ab");
    // The length covers the zero byte, which is dropped, while 0xE4 becomes 0x64, "d".
    m.setMsg("c\xE4\0", 3);
    EXPECT_EQ(m.getMsg(), "cd");
    // A null pointer is accepted together with length 0 and empties the message.
    m.setMsg(nullptr, 0);
    EXPECT_EQ(m.getMsg(), "");

    std::string s = "\xF8y";
    // The string is changed in place and the result is true even though a byte was altered: 0xF8
    // becomes 0x78, "x".
    EXPECT_TRUE(LogMsg::validateUtf8(s));
    EXPECT_EQ(s, "xy");
}

TEST(LogMsgTest, LevelAboveDebugBecomesDebug)
{
    TraceCapture trace;
    LogMsg m("t", TLWarning);
    m.setLevel(TLError);
    EXPECT_EQ(m.getLevel(), TLError);
    EXPECT_EQ(trace.text(), "");

    // Level 7 lies above Debug, so it is replaced and the note is traced; the valid level before
    // it left no trace.
    m.setLevel(static_cast<TraceLevel>(7));
    EXPECT_EQ(m.getLevel(), TLDebug);
    EXPECT_EQ(trace.text(), "Note\t" + kLevelNote + "\n");

    // The constructor keeps the level; the check of read data corrects it.
    LogMsg unchecked("u", static_cast<TraceLevel>(5));
    EXPECT_EQ(unchecked.getLevel(), static_cast<TraceLevel>(5));
    // Only the level is corrected here; the text stays as it was.
    unchecked.verifyReadData();
    EXPECT_EQ(unchecked.getLevel(), TLDebug);
    EXPECT_EQ(unchecked.getMsg(), "u");
}

TEST(LogMsgTest, SettingPropertiesAppendsEntries)
{
    LogMsg m("lane", TLDebug);
    // The first property brings the delimiter with it, and later ones are joined by commas. Both
    // calls return the message, so they can be chained.
    m.set(LogMsg::PropertyColor, "red").set(LogMsg::PropertyWidth, "2");
    EXPECT_EQ(m.getMsg(), "lane###color=red,width=2");
    EXPECT_EQ(m.getText(), "lane");
    EXPECT_EQ(m.getPropertyValue(LogMsg::PropertyWidth), "2");
    EXPECT_EQ(m.getPropertyValue(LogMsg::PropertyAlpha), "");
    EXPECT_EQ(m.getPropertiesString(), "color=red,width=2");
    // The size counts the whole string, with delimiter and properties, not just the text part.
    EXPECT_EQ(m.size(), m.getMsg().size());

    // A second entry of a name is appended but never found.
    m.set(LogMsg::PropertyColor, "blue");
    EXPECT_EQ(m.getMsg(), "lane###color=red,width=2,color=blue");
    EXPECT_EQ(m.getPropertyValue(LogMsg::PropertyColor), "red");

    EXPECT_EQ(LogMsg::DELIMITER, "###");
    // Searches the string passed in, not the message's own, and gives the start of the first
    // delimiter. Two "#" signs are not enough.
    EXPECT_EQ(m.getPositionOfDelimiter("ab###c###"), 2u);
    EXPECT_EQ(m.getPositionOfDelimiter("ab##c"), std::string::npos);
}

TEST(LogMsgTest, PropertyNames)
{
    const std::pair<LogMsg::Property, const char*> names[] = {
        {LogMsg::PropertyWidth, "width"},   {LogMsg::PropertyColor, "color"},
        {LogMsg::PropertyAlpha, "alpha"},   {LogMsg::PropertyFilled, "filled"},
        {LogMsg::PropertyGroup, "group"},   {LogMsg::PropertyZIndex, "zIndex"},
    };
    // The table lists the properties in enumerator order, starting at 0, so a reordered or
    // inserted enumerator fails here.
    int value = 0;
    for (const auto& [property, name] : names) {
        EXPECT_EQ(static_cast<int>(property), value++);
        EXPECT_EQ(LogMsg::propertyToString(property), name);
    }
}

// The lookup searches for the name as plain text and does not split the list into entries first,
// so a name that also occurs inside an earlier value can give an unexpected result. These cases
// fix that behaviour.
TEST(LogMsgTest, PropertyLookupTakesTheFirstMatch)
{
    struct LookupCase
    {
        const char* stored;
        LogMsg::Property property;
        const char* value;
    };
    const LookupCase cases[] = {
        // The name is found inside "colorful" first; the comma after it lies
        // before the "=" of color=red, so the value runs to the end.
        {"t###group=colorful,color=red", LogMsg::PropertyColor, "red"},
        {"t###group=colorful,color=red,width=2", LogMsg::PropertyColor, "red,width=2"},
        {"t###group=colorful,color=red", LogMsg::PropertyGroup, "colorful"},
        // Blanks anywhere in the properties part are ignored.
        {"t###color = red", LogMsg::PropertyColor, "red"},
        {"t###alpha = 1 2 8 , width=3", LogMsg::PropertyAlpha, "128"},
        {"t###zIndex=3,alpha=7", LogMsg::PropertyAlpha, "7"},
        {"t###zIndex=3,alpha=7", LogMsg::PropertyZIndex, "3"},
        {"t###filled=", LogMsg::PropertyFilled, ""},
        // Missing delimiter, name or "=".
        {"color=red", LogMsg::PropertyColor, ""},
        {"t###group=a", LogMsg::PropertyColor, ""},
        {"t###width", LogMsg::PropertyWidth, ""},
        // Only the first delimiter splits.
        {"t###a=1###width=4", LogMsg::PropertyWidth, "4"},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.stored);
        LogMsg m;
        // Stores the string as it stands, with delimiter and properties, so forms that set() would
        // not produce can be tested.
        m.setMsg(c.stored);
        // An empty result does not tell a missing property from one with an empty value: "filled="
        // and an absent name both give "".
        EXPECT_EQ(m.getPropertyValue(c.property), c.value);
    }
}

// The three cases are no delimiter, one "#" too few, and a delimiter with nothing after it.
TEST(LogMsgTest, PropertiesStringWithoutDelimiterIsEmpty)
{
    EXPECT_EQ(LogMsg("no properties", TLDebug).getPropertiesString(), "");
    EXPECT_EQ(LogMsg("##", TLDebug).getPropertiesString(), "");
    EXPECT_EQ(LogMsg("x###", TLDebug).getPropertiesString(), "");
}

TEST(LogMsgTest, SetTextKeepsProperties)
{
    LogMsg m("lane###color=red", TLNote);
    m.setText("new");
    EXPECT_EQ(m.getMsg(), "new###color=red");
    // The delimiter stays even when the text is empty, so the properties can still be found.
    m.setText("");
    EXPECT_EQ(m.getMsg(), "###color=red");
    EXPECT_EQ(m.getText(), "");

    // Without a delimiter the whole string counts as text and is replaced.
    LogMsg plain("old text", TLNote);
    plain.setText("other");
    EXPECT_EQ(plain.getMsg(), "other");
    EXPECT_EQ(plain.getText(), "other");
}

TEST(LogMsgTest, SetTextWithDelimiterThrowsAndChangesNothing)
{
    const std::string expected = "Text contains delimiter sequence '###'.";
    // The last text shows that properties cannot be passed in through setText; a delimiter is
    // refused wherever it stands.
    for (const char* bad : {"###", "a###b", "x###color=blue"}) {
        SCOPED_TRACE(bad);
        TraceCapture trace;
        LogMsg m("lane###color=red", TLWarning);
        // Caught by hand instead of with EXPECT_THROW, so that the wording of the exception can be
        // compared too.
        try {
            m.setText(bad);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
        // The text has to be checked before anything is stored, or the old message would be lost
        // along with the refused one.
        EXPECT_EQ(m.getMsg(), "lane###color=red");
        EXPECT_EQ(m.getLevel(), TLWarning);
        EXPECT_EQ(trace.text(), "Error\t" + expected + "\n");
    }
}

TEST(LogMsgTest, LongFormNamesTheLevel)
{
    const LogMsg m("hello###color=red", TLWarning);
    // The long form is the level name, a colon and the whole string, properties included. The
    // stream operator gives the same.
    EXPECT_EQ(m.getMsgLong(), "Warning: hello###color=red");
    std::ostringstream os;
    os << m;
    EXPECT_EQ(os.str(), "Warning: hello###color=red");
    EXPECT_EQ(LogMsg("x", TLOff).getMsgLong(), "Off: x");
}

namespace {

// Stands in for a log shape: overrides the drawing getters with its own reading.
class ShapeLike : public LogMsg
{
public:
    // Only the group is overridden, so the other getters keep the answers of the base class.
    std::string getGroup() const override { return getPropertyValue(PropertyGroup); }
};

} // namespace

TEST(LogMsgTest, PlainMessageAnswersShapeDefaults)
{
    LogMsg m("shape", TLDebug);
    m.set(LogMsg::PropertyGroup, "g")
        .set(LogMsg::PropertyColor, "red")
        .set(LogMsg::PropertyWidth, "3")
        .set(LogMsg::PropertyAlpha, "4")
        .set(LogMsg::PropertyFilled, "true")
        .set(LogMsg::PropertyZIndex, "9");
    // A plain message ignores its own properties in these getters and gives fixed defaults,
    // although each property was set above.
    EXPECT_EQ(m.getGroup(), "unnamed");
    EXPECT_EQ(m.getColor(), "white");
    EXPECT_EQ(m.getWidth(), 0);
    EXPECT_EQ(m.getAlpha(), 255);
    EXPECT_FALSE(m.isFilled());
    EXPECT_EQ(m.getzIndex(), 0);

    ShapeLike shape;
    shape.set(LogMsg::PropertyGroup, "g");
    // Calls through the base type, so the overridden getter is reached only if it is virtual.
    const LogMsg& asMessage = shape;
    EXPECT_EQ(asMessage.getGroup(), "g");
    EXPECT_EQ(asMessage.getColor(), "white");
}

TEST(LogMsgTest, CopiesAreIndependent)
{
    LogMsg a("one", TLError);
    LogMsg b(a);
    b.setText("two");
    b.setLevel(TLNote);
    EXPECT_EQ(a.getMsg(), "one");
    EXPECT_EQ(a.getLevel(), TLError);
    // Assignment has to carry over both the text and the level.
    a = b;
    EXPECT_EQ(a.getMsg(), "two");
    EXPECT_EQ(a.getLevel(), TLNote);
}

TEST(LogMsgTest, TracePublishesADebugMessage)
{
    Serializer bus;
    std::vector<std::pair<LogMsg, UINT8>> got;
    bus.registerMessageHandler(
        [&got](const Serializable& msg, UINT8 deviceId) {
            // Keeps a copy of the message for the checks below. The cast to a reference throws
            // std::bad_cast if something other than a LogMsg arrives.
            got.emplace_back(dynamic_cast<const LogMsg&>(msg), deviceId);
            return true;
        },
        DataTypeFilter::allTypes(), "log test");
    // 0xE1 loses its top bit and becomes "a". The checks follow at once, so the handler must have
    // run before trace() returns.
    LogMsg::trace(bus, "st\xE1rted", 7);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first.getMsg(), "started");
    EXPECT_EQ(got[0].first.getLevel(), TLDebug);
    EXPECT_EQ(got[0].first.getDataType(), DataTypeLogDebug);
    EXPECT_EQ(got[0].second, 7);
}
