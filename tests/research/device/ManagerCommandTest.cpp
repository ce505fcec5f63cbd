// The bodies of the manager's commands and replies: golden bytes of every
// class, and the reading of replies and command payloads from bodies that
// are short, too long, damaged or error replies.
#include "research/device/Manager.hpp"

#include "support/Hex.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

using M = Manager;

// Checks the bytes of the manager's commands and replies and how they are read back, with string
// streams in place of a connection. Messages are written through bytesOf(), which also compares
// the announced size with the bytes written, or spelled in hex for fromHexText(). read() then
// takes the stream and a header from headerFor(). A reply's stream starts with its identifier; a
// command's starts behind it, though the header's size counts those two bytes in both cases.
// Several tests put extra bytes behind the body and check the stream's position, because a message
// must not consume its successor.
std::string bytesOf(const Serializable& msg)
{
    std::ostringstream os;
    msg.write(os);
    EXPECT_EQ(os.str().size(), msg.getSerializedSize());
    return os.str();
}

// Builds the string from a range, so zero bytes are kept: "00 08" gives two bytes, where a C
// string would end before the first.
std::string fromHexText(const std::string& hexText)
{
    const auto bytes = fromHex(hexText);
    return std::string(bytes.begin(), bytes.end());
}

// bodySize includes the two identifier bytes, so an empty message has 2 and a filter payload of
// six bytes has 8.
UmboDataHeader headerFor(DataType type, UINT32 bodySize)
{
    return UmboDataHeader(0, bodySize, 0, static_cast<UINT16>(type));
}

// An empty message is its identifier, high byte first, and nothing more. The expected name is the
// full enumerator, and the owner is the same for commands and replies.
template <class T>
void expectEmpty(const T& msg, const char* golden, const char* name)
{
    EXPECT_EQ(toHex(bytesOf(msg)), golden) << name;
    EXPECT_EQ(msg.getName(), name);
    EXPECT_EQ(msg.getOwner(), "Umbo-API Manager");
}

// Goes through the text reader, whose success is not checked here;
// ValuePayloadsRoundTripThroughTheirReaders asserts that two blocks came out.
AllConfigValues twoBlocks()
{
    std::istringstream is("BEGIN Dev \"one\"\n  Rate = 5\nEND\n\nBEGIN Dev \"two\"\n  Name = x\nEND\n");
    AllConfigValues values;
    values.read(is, 1);
    return values;
}

} // namespace

TEST(ManagerCommandTest, EmptyCommandsAndRepliesAreTheirIdentifier)
{
    expectEmpty(M::ManagerCmdReplyEmpty<M::ManagerCommand, CmdZelReset>(), "00 00", "CmdZelReset");
    expectEmpty(M::ManagerCmdReplyEmpty<M::ManagerCommand, CmdManagerRun>(), "00 01", "CmdManagerRun");
    expectEmpty(M::ManagerCmdReplyEmpty<M::ManagerCommand, CmdManagerStop>(), "00 02", "CmdManagerStop");
    expectEmpty(M::ManagerCmdReplyEmpty<M::ManagerCommand, CmdManagerGetConfigValues>(), "00 07",
                "CmdManagerGetConfigValues");
    expectEmpty(M::ManagerCmdReplyEmpty<M::ManagerCommand, CmdManagerGetConfigInfos>(), "00 08",
                "CmdManagerGetConfigInfos");
    expectEmpty(M::ManagerCmdReplyEmpty<M::ManagerCommand, CmdManagerGetFileConfig>(), "00 0A",
                "CmdManagerGetFileConfig");
    expectEmpty(M::ManagerCmdReplyEmpty<M::ManagerCommand, CmdManagerGetSystemState>(), "00 0B",
                "CmdManagerGetSystemState");
    expectEmpty(M::ManagerCmdReplyEmpty<M::ManagerCommand, CmdManagerGetSerializableInfo>(), "00 0C",
                "CmdManagerGetSerializableInfo");
    // A command and its reply share one identifier, so "00 01" is both run and its answer. The
    // three setters appear only as replies here, because their commands carry a value.
    expectEmpty(M::ManagerCmdReplyEmpty<M::ManagerReply, CmdManagerRun>(), "00 01", "CmdManagerRun");
    expectEmpty(M::ManagerCmdReplyEmpty<M::ManagerReply, CmdManagerStop>(), "00 02", "CmdManagerStop");
    expectEmpty(M::ManagerCmdReplyEmpty<M::ManagerReply, CmdManagerSetFilter>(), "00 05", "CmdManagerSetFilter");
    expectEmpty(M::ManagerCmdReplyEmpty<M::ManagerReply, CmdManagerSetConfigValues>(), "00 06",
                "CmdManagerSetConfigValues");
    expectEmpty(M::ManagerCmdReplyEmpty<M::ManagerReply, CmdManagerSetAndSaveConfigValues>(), "00 09",
                "CmdManagerSetAndSaveConfigValues");
    // With equal identifiers, the data type in the header is what tells a command from a reply.
    EXPECT_EQ(M::ManagerCommand(CmdManagerRun, "").getDataType(), DataTypeCommand);
    EXPECT_EQ(M::ManagerReply(CmdManagerRun, "").getDataType(), DataTypeReply);
}

TEST(ManagerCommandTest, ErrorReplyCarriesTheMnemonicAndALineFeed)
{
    // The plain identifier is passed in and the reply adds the error bit: 5 becomes 0x8005. The
    // size is 2 for the identifier, 21 for the mnemonic and 1 for the line feed.
    const M::ErrorReply reply(5, "SetFilter", Error(OKZ_COMMAND_NOT_RECVD));
    // 0x8005, "OKZ_COMMAND_NOT_RECVD", LF: 24 bytes.
    EXPECT_EQ(toHex(bytesOf(reply)), "80 05 4F 4B 5A 5F 43 4F 4D 4D 41 4E 44 5F 4E 4F 54 5F 52 45 43 56 44 0A");
    EXPECT_EQ(reply.getSerializedSize(), 24u);
    // The name is the one passed in with "Error" appended.
    EXPECT_EQ(reply.getName(), "SetFilterError");
    EXPECT_EQ(reply.getID(), 0x8005);
    EXPECT_TRUE(reply.isErrorReply());
    EXPECT_EQ(reply.getLastError().code(), OKZ_COMMAND_NOT_RECVD);

    // The unread-command reply of the server.
    const M::ErrorReply unread(0x7fff, "<unread command>", Error(OKZ_COMMAND_TIME_OUT));
    EXPECT_EQ(toHex(bytesOf(unread).substr(0, 2)), "FF FF");
    EXPECT_EQ(bytesOf(unread).substr(2), "OKZ_COMMAND_TIME_OUT\n");
}

TEST(ManagerCommandTest, ErrorReplyNeverCarriesSuccess)
{
    // A manager whose last error was never set must not answer "success".
    const M::ErrorReply reply(1, "Run", Error());
    EXPECT_EQ(reply.getLastError().code(), OKZ_COMMAND_FAILED);
    EXPECT_EQ(bytesOf(reply).substr(2), "OKZ_COMMAND_FAILED\n");
}

TEST(ManagerCommandTest, ZelStatusReplyIsTheIdentifierAndThirtyZeros)
{
    // The template arguments give the identifier and the number of zero bytes behind it, hence 2 +
    // 30 = 32 bytes.
    const detail::ManagerReplyZeros<CmdZelGetStatus, 30> reply;
    EXPECT_EQ(toHex(bytesOf(reply)), "01 00 "
              "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
              "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(reply.getSerializedSize(), 32u);
    EXPECT_EQ(reply.getName(), "CmdZelGetStatus");
}

TEST(ManagerCommandTest, SetFilterCommandGoldenBytesAndServerSideRead)
{
    DataTypeFilter filter;
    filter.addRange(static_cast<DataType>(0x2200), static_cast<DataType>(0x2209));
    const M::ManagerCmdReplyValue<M::ManagerCommand, CmdManagerSetFilter, DataTypeFilter> cmd(filter);
    // Identifier, two boundaries, first and last type of the range.
    EXPECT_EQ(toHex(bytesOf(cmd)), "00 05 00 02 22 00 22 09");
    EXPECT_EQ(cmd.getName(), "CmdManagerSetFilter");

    // The server has read the identifier; the command reads its payload.
    std::istringstream is(fromHexText("00 02 22 00 22 09 AF"));
    M::ManagerCmdReplyValue<M::ManagerCommand, CmdManagerSetFilter, DataTypeFilter> got;
    // Size 8 covers the identifier, already gone from the stream, and the six payload bytes; the
    // AF behind them belongs to the next message.
    got.read(is, headerFor(DataTypeCommand, 8));
    ASSERT_TRUE(is.good());
    EXPECT_EQ(got.getValue(), filter);
    EXPECT_EQ(is.get(), 0xAF); // the next message is untouched
}

TEST(ManagerCommandTest, ValuePayloadsRoundTripThroughTheirReaders)
{
    // Each value's bytes follow the identifier as its own writer gives them.
    {
        const AllConfigValues values = twoBlocks();
        ASSERT_EQ(values.size(), 2u);
        const M::ManagerCmdReplyValue<M::ManagerCommand, CmdManagerSetConfigValues, AllConfigValues> cmd(values);
        const std::string body = bytesOf(cmd);
        std::ostringstream text;
        // The value's own writer supplies the expected bytes, so the test holds the command to
        // adding the identifier and nothing else.
        values.write(text, "", 1);
        EXPECT_EQ(toHex(body.substr(0, 2)), "00 06");
        EXPECT_EQ(body.substr(2), text.str());

        std::istringstream is(body.substr(2));
        // Written as one command and read as another on purpose: a command does not see its
        // identifier when it reads, so 0x0006 and 0x0009 take the same payload.
        M::ManagerCmdReplyValue<M::ManagerCommand, CmdManagerSetAndSaveConfigValues, AllConfigValues> got;
        got.read(is, headerFor(DataTypeCommand, static_cast<UINT32>(body.size())));
        EXPECT_FALSE(is.fail());
        EXPECT_EQ(got.getValue().toString(), values.toString());
    }
    {
        const M::ManagerCmdReplyValue<M::ManagerReply, CmdManagerGetConfigValues, AllConfigValues> reply(twoBlocks());
        const std::string body = bytesOf(reply);
        // Unlike a command, a reply reads its identifier itself, so it gets the whole body.
        std::istringstream is(body);
        M::ManagerCmdReplyValue<M::ManagerReply, CmdManagerGetConfigValues, AllConfigValues> got;
        got.read(is, headerFor(DataTypeReply, static_cast<UINT32>(body.size())));
        EXPECT_FALSE(is.fail());
        EXPECT_FALSE(got.isErrorReply());
        EXPECT_EQ(got.getValue().toString(), twoBlocks().toString());
    }
    {
        SystemState state;
        state.set(SystemState::GPS, SystemState::RUNNING);
        const M::ManagerCmdReplyValue<M::ManagerReply, CmdManagerGetSystemState, SystemState> reply(state);
        const std::string body = bytesOf(reply);
        std::ostringstream own;
        state.write(own);
        EXPECT_EQ(toHex(body.substr(0, 2)), "00 0B");
        EXPECT_EQ(body.substr(2), own.str());
        std::istringstream is(body);
        M::ManagerCmdReplyValue<M::ManagerReply, CmdManagerGetSystemState, SystemState> got;
        got.read(is, headerFor(DataTypeReply, static_cast<UINT32>(body.size())));
        EXPECT_FALSE(is.fail());
        EXPECT_EQ(got.getValue(), state);
    }
    {
        SerializableFactoryInfo info;
        // getNames() gives access to the map itself, so this entry becomes part of info.
        info.getNames()[0x2209] = "DataTypeScanPointList";
        const M::ManagerCmdReplyValue<M::ManagerReply, CmdManagerGetSerializableInfo, SerializableFactoryInfo> reply(
            info);
        const std::string body = bytesOf(reply);
        EXPECT_EQ(toHex(body.substr(0, 2)), "00 0C");
        std::istringstream is(body);
        M::ManagerCmdReplyValue<M::ManagerReply, CmdManagerGetSerializableInfo, SerializableFactoryInfo> got;
        got.read(is, headerFor(DataTypeReply, static_cast<UINT32>(body.size())));
        EXPECT_FALSE(is.fail());
        EXPECT_EQ(got.getValue().getNames(), info.getNames());
    }
    {
        std::istringstream xml("<allconfiginfos><configinfo type=\"Dev\" name=\"a\" libraryname=\"\"/></allconfiginfos>");
        AllConfigInfos infos;
        infos.read(xml);
        // Makes sure that the comparison below is not between two empty sets.
        ASSERT_EQ(infos.size(), 1u);
        const M::ManagerCmdReplyValue<M::ManagerReply, CmdManagerGetConfigInfos, AllConfigInfos> reply(infos);
        const std::string body = bytesOf(reply);
        EXPECT_EQ(toHex(body.substr(0, 2)), "00 08");
        std::istringstream is(body);
        M::ManagerCmdReplyValue<M::ManagerReply, CmdManagerGetConfigInfos, AllConfigInfos> got;
        got.read(is, headerFor(DataTypeReply, static_cast<UINT32>(body.size())));
        EXPECT_FALSE(is.fail());
        EXPECT_EQ(got.getValue().toString(), infos.toString());
    }
    {
        FileConfigValues file;
        file.setSystemValues(twoBlocks());
        const M::ManagerCmdReplyValue<M::ManagerReply, CmdManagerGetFileConfig, FileConfigValues> reply(file);
        const std::string body = bytesOf(reply);
        EXPECT_EQ(toHex(body.substr(0, 2)), "00 0A");
        // The extra word shows that the reader stops at the size from the header and does not read
        // on to the end of the stream.
        std::istringstream is(body + "trailing");
        M::ManagerCmdReplyValue<M::ManagerReply, CmdManagerGetFileConfig, FileConfigValues> got;
        got.read(is, headerFor(DataTypeReply, static_cast<UINT32>(body.size())));
        EXPECT_FALSE(is.fail());
        EXPECT_EQ(got.getValue(), file);
        std::string rest;
        is >> rest;
        EXPECT_EQ(rest, "trailing");
    }
}

TEST(ManagerCommandTest, ErrorReplyIsARecognisedReplyWithTheServersError)
{
    // A known mnemonic gives its own code and an unknown one gives OKZ_UNKNOWN, so the reply is
    // still usable when the peer's list of errors differs.
    const struct {
        const char* line;
        ErrorCode expected;
    } cases[] = {
        {"OKZ_COMMAND_UNKNOWN", OKZ_COMMAND_UNKNOWN},
        {"NO_SUCH_MNEMONIC", OKZ_UNKNOWN},
        // A peer's error reply that says "success" is still a failure.
        {"OKZ_SUCCESS", OKZ_COMMAND_FAILED},
    };
    for (const auto& c : cases) {
        // 80 07 is the expected identifier 0x0007 with the error bit set, so it counts as an
        // answer to this command and not as a mismatch.
        const std::string body = fromHexText("80 07") + c.line + "\n";
        // The Z lies outside the announced size and must be the next byte after the read.
        std::istringstream is(body + "Z");
        M::ManagerCmdReplyEmpty<M::ManagerReply, CmdManagerGetConfigValues> reply;
        reply.read(is, headerFor(DataTypeReply, static_cast<UINT32>(body.size())));
        // An error reply that was read in full is a good read: the failure is in getLastError(),
        // not in the stream.
        EXPECT_FALSE(is.fail()) << c.line;
        EXPECT_TRUE(reply.isErrorReply());
        EXPECT_EQ(reply.getLastError().code(), c.expected) << c.line;
        EXPECT_EQ(is.get(), 'Z');

        // A value reply stops after the error as well.
        std::istringstream again(body);
        // Nothing follows the error text here, so an attempt to read a value as well would fail
        // the stream.
        M::ManagerCmdReplyValue<M::ManagerReply, CmdManagerGetConfigValues, AllConfigValues> valueReply;
        valueReply.read(again, headerFor(DataTypeReply, static_cast<UINT32>(body.size())));
        EXPECT_FALSE(again.fail());
        EXPECT_EQ(valueReply.getLastError().code(), c.expected);
    }
}

TEST(ManagerCommandTest, ErrorReplyWithoutALineFeedInItsBodyFails)
{
    // The body ends before a line feed: the read stops at the body's end and
    // does not run into the next message.
    const std::string body = fromHexText("80 07") + "OKZ_COMMAND_UNKNOWN";
    // The only line feed comes after NEXT, outside the body. A reader that searched on for it
    // would swallow the next message.
    std::istringstream is(body + "NEXT\n");
    M::ManagerCmdReplyEmpty<M::ManagerReply, CmdManagerGetConfigValues> reply;
    reply.read(is, headerFor(DataTypeReply, static_cast<UINT32>(body.size())));
    EXPECT_TRUE(is.fail());
    // The text is a known mnemonic, but without its line feed it is not accepted, and the general
    // failure code is set.
    EXPECT_EQ(reply.getLastError().code(), OKZ_COMMAND_FAILED);
    // A failed stream yields nothing, so the state is cleared before looking at what is left.
    is.clear();
    std::string rest;
    is >> rest;
    EXPECT_EQ(rest, "NEXT");
}

TEST(ManagerCommandTest, MismatchedOrMissingIdentifierFailsWithTheSwappedHexTrace)
{
    TraceCapture trace;
    std::istringstream is(fromHexText("00 08"));
    M::ManagerCmdReplyEmpty<M::ManagerReply, CmdManagerGetConfigValues> reply;
    reply.read(is, headerFor(DataTypeReply, 2));
    EXPECT_TRUE(is.fail());
    // The reply keeps the identifier it received, not the one it expected.
    EXPECT_EQ(reply.getID(), 0x0008);
    // The trace prints the two identifier bytes in swapped order: the received 0x0008 appears as
    // 0x0800 and the expected 0x0007 as 0x0700.
    EXPECT_TRUE(trace.contains("Error\tUmbo-API Manager received an invalid reply ID 0x0800 (expected ID 0x0700)"));

    std::istringstream empty("");
    M::ManagerCmdReplyEmpty<M::ManagerReply, CmdManagerGetConfigValues> other;
    other.read(empty, headerFor(DataTypeReply, 2));
    EXPECT_TRUE(empty.fail());
    EXPECT_TRUE(trace.contains("Error\tUmbo-API Manager cannot read reply ID (expected ID 0x0700)"));

    // A failed stream is left alone.
    trace.clear();
    // The stream is still failed from the read before. No second message may be traced, as the
    // first failure has already been reported.
    other.read(empty, headerFor(DataTypeReply, 2));
    EXPECT_EQ(trace.text(), "");
}

TEST(ManagerCommandTest, ReplyBodyTooShortForItsIdentifierReadsNothing)
{
    TraceCapture trace;
    // Both sizes are below the two bytes of an identifier. The stream does hold a matching 00 01,
    // so only the check of the header's size can make the read fail.
    for (UINT32 size : {0u, 1u}) {
        // The bytes behind the body belong to the next message.
        std::istringstream is(fromHexText("00 01"));
        M::ManagerCmdReplyEmpty<M::ManagerReply, CmdManagerRun> reply;
        reply.read(is, headerFor(DataTypeReply, size));
        EXPECT_TRUE(is.fail()) << size;
        // tellg() returns -1 on a failed stream, so the state is cleared first; position 0 then
        // proves that nothing was taken.
        is.clear();
        EXPECT_EQ(is.tellg(), 0) << size;
    }
    // The trace is the same as for a missing identifier; 0x0100 is 0x0001 with its bytes swapped.
    EXPECT_TRUE(trace.contains("cannot read reply ID (expected ID 0x0100)")) << trace.text();
}

TEST(ManagerCommandTest, SetIdMakesAReplyReusableAfterAnErrorReply)
{
    M::ManagerCmdReplyEmpty<M::ManagerReply, CmdManagerRun> reply;
    const std::string error = fromHexText("80 01") + "OKZ_COMMAND_FAILED\n";
    std::istringstream first(error);
    reply.read(first, headerFor(DataTypeReply, static_cast<UINT32>(error.size())));
    ASSERT_TRUE(reply.isErrorReply());

    std::istringstream second(fromHexText("00 01"));
    // After the first read the object holds 0x8001, the identifier of the error reply. setID()
    // restores 0x0001 before the same object reads a normal answer.
    reply.setID(CmdManagerRun);
    reply.read(second, headerFor(DataTypeReply, 2));
    EXPECT_FALSE(second.fail());
    EXPECT_FALSE(reply.isErrorReply());
}

TEST(ManagerCommandTest, PayloadSizesFromTheHeaderAreChecked)
{
    using SetFilter = M::ManagerCmdReplyValue<M::ManagerCommand, CmdManagerSetFilter, DataTypeFilter>;
    // Six bytes: a count of two boundaries, then 0x2200 and 0x2209. The full command therefore has
    // a body size of 8.
    const std::string payload = fromHexText("00 02 22 00 22 09");
    {
        // Header size 2: no payload at all; nothing more is taken.
        std::istringstream is(payload);
        SetFilter cmd;
        // The stream has a complete filter, but the header grants it no bytes, so those present
        // belong to something else.
        cmd.read(is, headerFor(DataTypeCommand, 2));
        EXPECT_TRUE(is.fail());
        is.clear();
        EXPECT_EQ(is.tellg(), 0);
    }
    {
        // Size below the identifier's two bytes.
        std::istringstream is(payload);
        SetFilter cmd;
        // Taking the identifier's 2 bytes from a size of 1 would wrap around in UINT32 to
        // 0xFFFFFFFF, so a size this small has to be rejected before the subtraction.
        cmd.read(is, headerFor(DataTypeCommand, 1));
        EXPECT_TRUE(is.fail());
    }
    {
        // A header that announces 4 GB fails at once, allocating nothing.
        TraceCapture trace;
        std::istringstream is(payload);
        SetFilter cmd;
        // The size is compared with the limit before a buffer is made or a byte is read, which is
        // why the position is still 0 afterwards.
        cmd.read(is, headerFor(DataTypeCommand, 0xFFFFFFFFu));
        EXPECT_TRUE(is.fail());
        is.clear();
        EXPECT_EQ(is.tellg(), 0);
        EXPECT_TRUE(trace.contains("more than the limit of 67108864"));
    }
    {
        // A stream that ends inside the payload.
        std::istringstream is(payload.substr(0, 4));
        SetFilter cmd;
        cmd.read(is, headerFor(DataTypeCommand, 8));
        EXPECT_TRUE(is.fail());
    }
}

TEST(ManagerCommandTest, BadValueLeavesTheStreamBehindThePayload)
{
    // The first payload has as many boundaries as its count of 3 announces, but boundaries come in
    // pairs. The second announces 4, which takes eight bytes, and has only four.
    const struct {
        const char* what;
        std::string payload;
    } cases[] = {
        {"odd filter count", fromHexText("00 03 22 00 22 09 00 01")},
        {"filter shorter than announced", fromHexText("00 04 22 00 22 09")},
    };
    for (const auto& c : cases) {
        // NEXT is exactly the four bytes that the second case lacks. A reader not held to the
        // payload would take them as boundaries and succeed.
        std::istringstream is(c.payload + "NEXT");
        M::ManagerCmdReplyValue<M::ManagerCommand, CmdManagerSetFilter, DataTypeFilter> cmd;
        cmd.read(is, headerFor(DataTypeCommand, static_cast<UINT32>(c.payload.size() + 2)));
        EXPECT_TRUE(is.fail()) << c.what;
        // A failed read must not leave a half-filled filter behind.
        EXPECT_TRUE(cmd.getValue().isEmpty()) << c.what;
        is.clear();
        std::string rest;
        is >> rest;
        EXPECT_EQ(rest, "NEXT") << c.what;
    }
    // A configuration text that throws a syntax error.
    const std::string text = "BEGIN Dev \"one\"\n  Rate = 5\n";
    std::istringstream is(text + "NEXT");
    M::ManagerCmdReplyValue<M::ManagerCommand, CmdManagerSetConfigValues, AllConfigValues> cmd;
    cmd.read(is, headerFor(DataTypeCommand, static_cast<UINT32>(text.size() + 2)));
    // The syntax error must show as a failed stream and not escape from read() as an exception.
    EXPECT_TRUE(is.fail());
    is.clear();
    std::string rest;
    is >> rest;
    // The whole announced payload is consumed even though its value was bad, so the next message
    // can still be read from its start.
    EXPECT_EQ(rest, "NEXT");
}
