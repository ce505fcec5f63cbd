/*
 * Exercises the UmboZEL driver and its static probe functions over loopback TCP against
 * FakeZelScanner, which logs the commands it receives and misbehaves on request. A test scripts
 * the fake's persona, blocks or faults, makes a ZelTestDriver with short timeouts, calls init()
 * and then the operation in question. It judges the outcome by the return value, the driver's last
 * error, captured traces and, above all, the exact commands in the fake's log. Because driver and
 * fake run side by side, tests wait for late log entries or a closed connection before they
 * compare, and clear the log after init() where only later traffic counts. The derived fixtures
 * add a stored backup and a firmware file on disk.
 */
#include "research/zel/UmboZEL.hpp"

#include "research/runtime/EventMonitor.hpp"
#include "research/messages/Serializer.hpp"
#include "research/zel/ConfigGeneral.hpp"
#include "research/zel/UmboZELConfig.hpp"
#include "support/FakeZelScanner.hpp"
#include "support/PollWait.hpp"
#include "support/TraceCapture.hpp"
#include "support/ZelTestDriver.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace vard::research;
using namespace vard::research::zel;
using testsupport::FakeZelScanner;
using testsupport::ZelBytes;
using testsupport::ZelFault;
using testsupport::ZelFaultScript;
using testsupport::ZelTestDriver;

namespace {

// Command codes travel high byte first, while the parameters after them are little-endian: the
// idle body checked below starts 0x02 0x00 for 0x0200, yet 12.5 Hz travels as 0x80 0x0C.
constexpr UINT16 kZelGetStatus = 0x0100;
constexpr UINT16 kZelSetMode = 0x0200;
constexpr UINT16 kZelSetConfig = 0x0300;
constexpr UINT16 kZelReadConfig = 0x0500;
constexpr UINT16 kZelFlash = 0x0600;
constexpr UINT16 kZelReset = 0x0000;

UmboZEL::ProbeTimeouts zelProbeTimeouts()
{
    UmboZEL::ProbeTimeouts t;
    t.reply = boost::posix_time::milliseconds(400);
    t.pauseAfterFailure = boost::posix_time::milliseconds(5);
    return t;
}

UmboZEL::Timeouts zelShortTimeouts()
{
    UmboZEL::Timeouts t;
    // These limits must stay below the 700 ms that zelFault gives a late reply, or LateReply would
    // turn into an ordinary success.
    t.getStatus = t.setMode = t.setConfig = t.saveConfig = t.readConfig = boost::posix_time::milliseconds(400);
    t.flashFirmware = boost::posix_time::milliseconds(600);
    t.pauseAfterFailedStatus = boost::posix_time::milliseconds(5);
    t.shotAngleLimit = std::chrono::milliseconds(2000);
    t.shotAnglePoll = std::chrono::milliseconds(10);
    return t;
}

// Without a block type the fault is tied to the command code alone. With one, as in the 0x0020
// cases below, the same command still works for the other blocks.
ZelFaultScript zelFault(ZelFault fault, std::optional<UINT16> blockType = std::nullopt)
{
    ZelFaultScript s;
    s.fault = fault;
    s.blockType = blockType;
    // 700 ms is longer than both the 400 ms command limits and the 600 ms flash limit, so the
    // reply arrives after the caller has given up.
    s.delay = fault == ZelFault::LateReply ? std::chrono::milliseconds(700) : std::chrono::milliseconds(1);
    if (fault == ZelFault::ErrorReply) {
        // The error reply carries a plausible firmware word, so it does not look like the all-zero
        // status of a remote manager. The 7 in word 4 is read back later through getDSPError().
        s.errorWords[0] = 0x3030;
        s.errorWords[4] = 7; // DSP word
    }
    return s;
}

UINT16 zelWordLE(const ZelBytes& body, std::size_t offset)
{
    // at() throws on a body that is too short, so a truncated command fails the test instead of
    // reading past the end. Bytes 0x80 0x0C give 0x0C80.
    return static_cast<UINT16>(body.at(offset) | (body.at(offset + 1) << 8));
}

// The received command bodies of one code.
std::vector<ZelBytes> zelBodies(const FakeZelScanner& fake, UINT16 code)
{
    std::vector<ZelBytes> out;
    for (const auto& r : fake.received()) {
        // Both the message type and the code have to match, so other messages in the log are
        // passed over. The log's order is kept, which is why callers may take back() as the latest
        // command.
        if (r.dataType == 0x2010 && r.code() == code) {
            out.push_back(r.body);
        }
    }
    return out;
}

std::set<UINT16> zelCodeSet(const FakeZelScanner& fake)
{
    const auto codes = fake.receivedCodes();
    // The set drops order and repeats. Tests use it to prove which kinds of command were sent
    // without depending on how often the status was polled.
    return std::set<UINT16>(codes.begin(), codes.end());
}

// Gives the block as its own write() serialises it, checksum included, so that it can be compared
// byte for byte with what the fake stores.
ZelBytes zelWrite(const ConfigBase& block)
{
    std::ostringstream out;
    block.write(out);
    const std::string s = out.str();
    return ZelBytes(s.begin(), s.end());
}

class UmboZELTest : public ::testing::Test
{
protected:
    std::string address() const { return "127.0.0.1:" + std::to_string(fake.port()); }

    std::unique_ptr<ZelTestDriver> makeDriver(const std::vector<std::pair<UINT16, std::size_t>>& blocks = {},
                                              FakeZelScanner* peer = nullptr)
    {
        // A null peer means the fixture's own fake. The driver is returned before init(), so a
        // test can still set parameters, events, blocks or faults that have to be in place when it
        // connects.
        FakeZelScanner& target = peer != nullptr ? *peer : fake;
        auto driver = std::make_unique<ZelTestDriver>(context, "127.0.0.1:" + std::to_string(target.port()), blocks);
        driver->setTimeouts(zelShortTimeouts());
        return driver;
    }

    // Three blocks of 6 words in the fake's store and the driver's list.
    void storeThreeBlocks(FakeZelScanner& peer)
    {
        for (UINT16 type : {0x0010, 0x0020, 0x0030}) {
            // The first word repeats the block type and word i holds i, so a test can tell from
            // the contents which block was read. This fills the peer's store alone; the driver
            // learns the same types and word counts through makeDriver().
            peer.setBlock(type, testsupport::zelBlockBytes(type, {type, 1, 2, 3, 4, 5}));
        }
    }

    FakeZelScanner fake;
    Serializer bus;
    // The context takes the serializer in its constructor, so bus has to be declared before it.
    // Drivers held by a test or a derived fixture are destroyed before both.
    BasicDeviceContext context{bus};
};

// --- probe ---------------------------------------------------------------------------

TEST_F(UmboZELTest, ProbeTellsTheGenerationAndTellsARemoteManagerToDisconnect)
{
    struct Case {
        FakeZelScanner::Persona persona;
        int expected;
    };
    for (const Case c : {Case{FakeZelScanner::Persona::Generation3, 3}, Case{FakeZelScanner::Persona::Generation1, 1},
                         Case{FakeZelScanner::Persona::RemoteManager, -1}}) {
        fake.setPersona(c.persona);
        fake.clearLog();
        testsupport::TraceCapture trace;
        EXPECT_EQ(UmboZEL::getZELVersion("127.0.0.1", fake.port(), zelProbeTimeouts()), c.expected);
        const bool manager = c.persona == FakeZelScanner::Persona::RemoteManager;
        // The probe may return before the fake has logged its last command, hence the wait. A
        // remote manager is expected to receive two commands: the status request and then the
        // reset that ends the connection.
        ASSERT_TRUE(testsupport::waitFor([&] { return fake.receivedCodes().size() == (manager ? 2u : 1u); }));
        ASSERT_TRUE(testsupport::waitFor([&] { return !fake.hasConnection(); }));
        // The log is copied after the connection has gone, so the exact count further down also
        // catches a surplus command sent just before closing.
        const auto received = fake.received();
        EXPECT_EQ(received.front().code(), kZelGetStatus);
        if (manager) {
            EXPECT_EQ(received.back().body, (ZelBytes{0x00, 0x00}));
            EXPECT_TRUE(trace.contains("Received an all-zero CmdGetStatus reply; we have been talking to an ECU. "
                                       "Disconnecting this connection."));
        }
        EXPECT_EQ(received.size(), manager ? 2u : 1u);
    }
}

// Each fault has to give -1 with a single GetStatus in the log. The reset that a remote manager
// receives must not go to a peer that merely failed to answer properly.
TEST_F(UmboZELTest, ProbeFailuresOnlyCloseAndSendNothingButGetStatus)
{
    for (ZelFault fault : {ZelFault::Silence, ZelFault::ErrorReply, ZelFault::WrongId, ZelFault::ShortReply,
                           ZelFault::CloseMidMessage, ZelFault::LateReply, ZelFault::HugeHeader}) {
        fake.clearFaults();
        fake.clearLog();
        fake.addFault(kZelGetStatus, zelFault(fault));
        EXPECT_EQ(UmboZEL::getZELVersion("127.0.0.1", fake.port(), zelProbeTimeouts()), -1)
            << static_cast<int>(fault);
        ASSERT_TRUE(testsupport::waitFor([&] { return !fake.hasConnection(); }));
        EXPECT_EQ(fake.receivedCodes(), std::vector<UINT16>{kZelGetStatus}) << static_cast<int>(fault);
    }
    // A status of all zeros in an error reply is no remote manager either.
    fake.clearFaults();
    fake.clearLog();
    fake.setPersona(FakeZelScanner::Persona::RemoteManager);
    ZelFaultScript zeros = zelFault(ZelFault::ErrorReply);
    // Clears the two words zelFault() has set as well. The reply now differs from a remote
    // manager's in being an error reply, and that must be enough to hold back the reset.
    zeros.errorWords.fill(0);
    fake.addFault(kZelGetStatus, zeros);
    EXPECT_EQ(UmboZEL::getZELVersion("127.0.0.1", fake.port(), zelProbeTimeouts()), -1);
    ASSERT_TRUE(testsupport::waitFor([&] { return !fake.hasConnection(); }));
    EXPECT_EQ(fake.receivedCodes(), std::vector<UINT16>{kZelGetStatus});
}

// TCP keeps no message boundaries, so the probe has to put a reply together from pieces, stop at
// its end when more data follows, and skip bytes in front of it.
TEST_F(UmboZELTest, ProbeReadsRepliesSplitJoinedOrBehindGarbage)
{
    for (ZelFault fault : {ZelFault::Split, ZelFault::JoinedWithData, ZelFault::GarbageFirst}) {
        fake.clearFaults();
        fake.addFault(kZelGetStatus, zelFault(fault));
        EXPECT_EQ(UmboZEL::getZELVersion("127.0.0.1", fake.port(), zelProbeTimeouts()), 3)
            << static_cast<int>(fault);
    }
    const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), fake.port());
    // The same word decides the generation: 0x3030 lies above the 0x1100 boundary tested below,
    // which gives 3. A failed query returns 0xFFFF here, not the -1 of getZELVersion().
    EXPECT_EQ(UmboZEL::getZELFirmwareVersion(endpoint, zelProbeTimeouts()), 0x3030);
    fake.clearFaults();
    fake.clearLog();
    fake.addFault(kZelGetStatus, zelFault(ZelFault::Silence));
    EXPECT_EQ(UmboZEL::getZELFirmwareVersion(endpoint, zelProbeTimeouts()), 0xFFFF);
    ASSERT_TRUE(testsupport::waitFor([&] { return !fake.hasConnection(); }));
    EXPECT_EQ(fake.receivedCodes(), std::vector<UINT16>{kZelGetStatus});
}

TEST_F(UmboZELTest, ProbeRefusesAnAddressThatIsNoIPAddress)
{
    testsupport::TraceCapture trace;
    // Host names are not resolved. The text is rejected before a socket is opened, which the
    // connection count of 0 confirms.
    EXPECT_EQ(UmboZEL::getZELVersion("scanner.local", fake.port(), zelProbeTimeouts()), -1);
    EXPECT_TRUE(trace.contains("Invalid IP address: scanner.local"));
    EXPECT_EQ(fake.connectionCount(), 0);
    // The boundary between the generations lies between 0x10FF and 0x1100, and a version word of 0
    // counts as no scanner at all.
    EXPECT_EQ(UmboZEL::getZELVersion(0x10FF), 1);
    EXPECT_EQ(UmboZEL::getZELVersion(0x1100), 3);
    EXPECT_EQ(UmboZEL::getZELVersion(0), -1);
}

// --- status and modes -------------------------------------------------------------

TEST_F(UmboZELTest, StatusGivesTemperatureAndVersionsAndWritesNothing)
{
    auto driver = makeDriver();
    ASSERT_TRUE(driver->init());
    UINT32 status = 0;
    Error error;
    float celsius = 0.0f;
    std::string version;
    ASSERT_TRUE(driver->getStatus(status, error, celsius, version));
    EXPECT_NEAR(celsius, 21.68f, 0.01f);
    EXPECT_EQ(version, "FW " + driver->getFirmwareVersion() + ", FPGA " + driver->getFPGAVersion());
    EXPECT_EQ(driver->getFirmwareVersion(), "3.0.30 2009-03-12 14:30");
    // Word 5 of the status holds the raw temperature. All ones means no reading, which the driver
    // reports as NaN; NaN equals nothing, itself included, so the check needs isnan().
    fake.setStatusWord(5, 0xFFFF);
    driver->getStatus(status, error, celsius, version);
    EXPECT_TRUE(std::isnan(celsius));
    EXPECT_EQ(UmboZEL::celsius2Int(-273.16f), 1568);
    std::ostringstream backup;
    // A driver without blocks still exports successfully, and the export sends nothing to the
    // scanner.
    EXPECT_TRUE(driver->configExportBinary(backup));
    EXPECT_EQ(zelCodeSet(fake), (std::set<UINT16>{kZelGetStatus}));
}

TEST_F(UmboZELTest, SetModeSendsTheModeWordAndRefusesBadValuesUnsent)
{
    auto driver = makeDriver();
    ASSERT_TRUE(driver->init());
    const float deg50 = 50.0f * float(M_PI) / 180.0f;

    ASSERT_TRUE(driver->measure(12.5f, deg50, -deg50, 0));
    auto sent = zelBodies(fake, kZelSetMode);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(zelWordLE(sent[0], 10), 0x0303);
    // The frequency is sent in 1/256 Hz: 12.5 * 256 = 3200 = 0x0C80. Angles are sent in 1/32
    // degree, so 50 degrees become 1600.
    EXPECT_EQ(zelWordLE(sent[0], 8), 0x0C80);
    EXPECT_EQ(zelWordLE(sent[0], 4), 1600); // 50 degrees in ticks
    EXPECT_TRUE(driver->isMeasuring());

    {
        testsupport::TraceCapture trace(TLWarning);
        ASSERT_TRUE(driver->measure(12.5f, deg50, -deg50, 1));
        // An option word of 0 yielded 0x0303 above, while 1 yields 0x0003. A nonzero option word
        // thus replaces the default 0x0300, and the driver warns that both compensations are off.
        // The motor and laser bits are set to 3 whatever the caller passed.
        EXPECT_EQ(zelWordLE(zelBodies(fake, kZelSetMode).back(), 10), 0x0003);
        EXPECT_TRUE(trace.contains("Mode bits (motor/laser bits) of SetMode parameter 'measOptions' corrected"));
        EXPECT_TRUE(trace.contains("Edge gradient compensation disabled"));
        EXPECT_TRUE(trace.contains("System offset compensation disabled"));
    }

    ASSERT_TRUE(driver->setMode(3, 55.001f, deg50, -deg50));
    // 55.001 Hz is accepted but sent as 55 * 256 = 14080, and the driver then reports the 55 Hz it
    // sent instead of the value requested.
    EXPECT_EQ(zelWordLE(zelBodies(fake, kZelSetMode).back(), 8), 55 * 256);
    EXPECT_FLOAT_EQ(driver->getScanFrequency(), 55.0f);

    struct Refused {
        UINT16 mode;
        float hz, start, end;
        ErrorCode error;
    };
    // The first case differs from an accepted call in its frequency alone, the third in having its
    // start angle below its end angle. Modes 2 and 0x0302 fail with a different error,
    // OKZ_UNAUTHORIZED, so the high option bits make no difference there.
    for (const Refused r : {Refused{3, 9.99f, deg50, -deg50, OKZ_INVALID_VALUE},
                            Refused{1, 70.0f, 0, 0, OKZ_INVALID_VALUE},
                            Refused{3, 12.5f, -0.5f, 0.5f, OKZ_INVALID_VALUE}, Refused{2, 12.5f, 0, 0, OKZ_UNAUTHORIZED},
                            Refused{0x0302, 12.5f, deg50, -deg50, OKZ_UNAUTHORIZED}}) {
        const std::size_t before = zelBodies(fake, kZelSetMode).size();
        // Without this, an error left by the previous case could satisfy the check even if the
        // present call set none.
        driver->clearLastError();
        EXPECT_FALSE(driver->setMode(r.mode, r.hz, r.start, r.end));
        EXPECT_EQ(driver->getLastError(), r.error);
        EXPECT_EQ(zelBodies(fake, kZelSetMode).size(), before);
    }
    EXPECT_FALSE(driver->adjust(12.5f, deg50, -deg50, 0));
    EXPECT_EQ(driver->getLastError(), OKZ_UNAUTHORIZED);

    ASSERT_TRUE(driver->idle());
    const ZelBytes idle = zelBodies(fake, kZelSetMode).back();
    // Idle is SetMode with a mode word of 0 at offset 10. The angle and frequency words at offsets
    // 4 to 9 are all ones, so no range is given.
    EXPECT_EQ(idle, (ZelBytes{0x02, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}));

    // A sync angle beyond the 14 bits is refused rather than sent as flags.
    ASSERT_TRUE(driver->synchronize(-0.1f, true));
    // synchronize() itself succeeded and merely left the angle in the driver. The range check
    // takes effect here, when the mode command is put together, and fails a call whose own
    // arguments are valid.
    EXPECT_FALSE(driver->setMode(0x0303, 12.5f, deg50, -deg50));
    EXPECT_EQ(driver->getLastError(), OKZ_INVALID_VALUE);
}

TEST_F(UmboZELTest, AFailedExchangeReportsTheConnectionError)
{
    auto driver = makeDriver();
    ASSERT_TRUE(driver->init());
    fake.addFault(kZelSetMode, zelFault(ZelFault::ErrorReply));
    EXPECT_FALSE(driver->idle());
    EXPECT_EQ(driver->getLastError(), OKZ_FW_COMMAND_FAILURE);
    // The words of an error reply still reach the status record: the 7 that zelFault() put into
    // word 4 shows up here although the command failed.
    EXPECT_EQ(driver->getStatusRecord().getDSPError(), 7);
    fake.clearFaults();
    fake.addFault(kZelSetMode, zelFault(ZelFault::Silence));
    EXPECT_FALSE(driver->idle());
    EXPECT_EQ(driver->getLastError(), OKZ_COMMAND_TIME_OUT);
}

TEST_F(UmboZELTest, AHugeHeaderClosesTheConnectionWithTheDisconnectEvent)
{
    auto driver = makeDriver();
    EventMonitor monitor;
    // The event bit is registered before init(), so it is in place from the start of the
    // connection. wait() returns the bits that were signalled, hence the comparison with 16.
    driver->setDisconnectedEvent(&monitor, 16);
    ASSERT_TRUE(driver->init());
    fake.addFault(kZelGetStatus, zelFault(ZelFault::HugeHeader));
    testsupport::TraceCapture trace;
    EXPECT_FALSE(driver->getStatus());
    EXPECT_EQ(monitor.wait(boost::posix_time::seconds(5), 16), 16u);
    EXPECT_TRUE(testsupport::waitFor([&] { return !driver->isOpen(); }));
    EXPECT_TRUE(trace.contains("more than the limit of 1048576"));
    // Once the connection is closed, a further command has to fail at the call and must not appear
    // to succeed.
    EXPECT_FALSE(driver->idle());
}

TEST_F(UmboZELTest, InitWithSyncPulsePortLeavesThroughTheException)
{
    auto driver = makeDriver();
    ASSERT_TRUE(driver->setParamValue("SyncPulsePort", "1"));
    // The exception leaves init() itself, so a caller that only looks at the boolean result would
    // miss this failure.
    EXPECT_THROW(driver->init(), std::exception);
}

// --- blocks ----------------------------------------------------------------------------

TEST_F(UmboZELTest, ReadConfigGoesOnAfterAFailedBlockAndSetConfigStopsThere)
{
    storeThreeBlocks(fake);
    auto driver = makeDriver({{0x0010, 6}, {0x0020, 6}, {0x0030, 6}});
    fake.addFault(kZelReadConfig, zelFault(ZelFault::Silence, 0x0020));
    EXPECT_FALSE(driver->init());
    const auto reads = zelBodies(fake, kZelReadConfig);
    // Three requests show that the silent block 0x0020 did not end the loop, though init() as a
    // whole reports failure. Offset 4 of a read or write body holds the block type.
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(zelWordLE(reads[2], 4), 0x0030);
    EXPECT_EQ(driver->block(2).words[0], 0x0030);

    // The unread block keeps everything from being written.
    {
        testsupport::TraceCapture trace;
        EXPECT_FALSE(driver->setConfig());
        EXPECT_TRUE(trace.contains("0x0020"));
    }
    EXPECT_TRUE(zelBodies(fake, kZelSetConfig).empty());

    fake.clearFaults();
    // A complete read makes all three blocks valid again, which opens the way for setConfig();
    // otherwise the write fault below would never be reached.
    ASSERT_TRUE(driver->readConfig());
    fake.addFault(kZelSetConfig, zelFault(ZelFault::Silence, 0x0020));
    EXPECT_FALSE(driver->setConfig());
    const auto writes = zelBodies(fake, kZelSetConfig);
    // The count is two, not three: 0x0010 has already been written when 0x0020 fails, and 0x0030
    // is not tried. A failed setConfig() can therefore leave the scanner partly updated.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(zelWordLE(writes[1], 4), 0x0020);
}

TEST_F(UmboZELTest, BlocksReadChangedAndWrittenBackEqualTheDriversBytes)
{
    storeThreeBlocks(fake);
    for (ZelFault fault : {ZelFault::None, ZelFault::Split, ZelFault::JoinedWithData, ZelFault::GarbageFirst}) {
        fake.clearFaults();
        fake.clearLog();
        fake.addFault(kZelReadConfig, zelFault(fault));
        auto driver = makeDriver({{0x0010, 6}, {0x0020, 6}, {0x0030, 6}});
        ASSERT_TRUE(driver->init()) << static_cast<int>(fault);
        EXPECT_EQ(zelCodeSet(fake), (std::set<UINT16>{kZelGetStatus, kZelReadConfig}));
        EXPECT_EQ(driver->block(1).words[3], 3);
        // The test changes the word without touching the checksum. The validity check after
        // setConfig() shows that writing brings the checksum up to date.
        driver->block(1).words[3] = 0x1234;
        ASSERT_TRUE(driver->setConfig());
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(fake.getBlock(driver->block(i).getType()), zelWrite(driver->block(i)));
        }
        EXPECT_TRUE(driver->block(1).hasValidChecksum());
        // The fake now holds 0x1234 in word 3, so the original blocks are put back for the next
        // round, which expects to read 3 there.
        storeThreeBlocks(fake);
    }
}

TEST_F(UmboZELTest, ABlockWithAWrongChecksumIsKeptReportedAndNotWrittenBack)
{
    storeThreeBlocks(fake);
    ZelBytes damaged = *fake.getBlock(0x0020);
    // The first four bytes of a block are its checksum. Flipping one bit there leaves the words
    // intact but makes the two disagree.
    damaged[0] ^= 0x01;
    fake.setBlock(0x0020, damaged);
    ZelBytes unset = testsupport::zelBlockBytes(0x0030, {9, 9, 9, 9, 9, 9});
    // A checksum of all ones marks a block that was never given one, which is treated differently
    // from a wrong checksum.
    std::fill(unset.begin(), unset.begin() + 4, 0xFF);
    fake.setBlock(0x0030, unset);
    auto driver = makeDriver({{0x0010, 6}, {0x0020, 6}, {0x0030, 6}});
    // A wrong checksum does not make init() fail. It shows in the last error and in
    // isConfigValidated(), so callers have to look there.
    ASSERT_TRUE(driver->init());
    EXPECT_EQ(driver->getLastError(), OKZ_FW_CONFIG_CHECKSUM);
    EXPECT_EQ(zelWrite(driver->block(1)), damaged);
    EXPECT_FALSE(driver->isConfigValidated(&driver->block(1)));
    // A block the scanner held without checksum was initialised and may go.
    EXPECT_TRUE(driver->isConfigValidated(&driver->block(2)));
    // The 9s that came with the unset block are gone: initialising it replaced its words as well
    // as its checksum.
    EXPECT_EQ(driver->block(2).words[0], 0xFFFF);
    // One invalid block stops the whole write, even though the other two are valid, and asking for
    // the damaged block by itself is refused too.
    EXPECT_FALSE(driver->setConfig());
    EXPECT_FALSE(driver->setConfigBlock(&driver->block(1)));
    EXPECT_TRUE(zelBodies(fake, kZelSetConfig).empty());
}

// The serial number comes from the general block the driver read, whatever
// the status reply holds in its serial-number words.
TEST_F(UmboZELTest, TheSerialNumberIsTheGeneralBlocks)
{
    ConfigGeneral stored(nullptr);
    stored.setNewestVersion();
    stored.setDefaultValues();
    stored.fields().DateOfProduction = 0x1234;
    ASSERT_TRUE(stored.setMACAddress("02-00-00-3C-4D-5E"));
    // The checksum has to be computed after the last field change, or the driver would see the
    // block as damaged.
    stored.updateChecksum();
    fake.setBlock(ConfigGeneral::kType, zelWrite(stored));
    auto driver = makeDriver();
    driver->useGeneralBlock();
    EXPECT_EQ(driver->getSerialNumber(), "????" "-??????"); // not read yet
    ASSERT_TRUE(driver->init());
    EXPECT_EQ(driver->getStatusRecord().getSerialNumber(), "0812 0052");
    // The number joins the production date 0x1234 and the last three bytes of the MAC address,
    // 3C-4D-5E. The status record's different number shows that the two sources are kept apart.
    EXPECT_EQ(driver->getSerialNumber(), "1234-3C4D5E");
}

// --- backups ---------------------------------------------------------------------------

class UmboZELBackupTest : public UmboZELTest
{
protected:
    void SetUp() override
    {
        fake.setBlock(0x0010, testsupport::zelBlockBytes(0x0010, {1, 2, 3, 4, 5, 6}));
        fake.setBlock(0x0020, testsupport::zelBlockBytes(0x0020, {7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
        // The second scanner holds the same block types and sizes, but with zeros, so values that
        // come from the backup can be told from values read from the scanner.
        other.setBlock(0x0010, testsupport::zelBlockBytes(0x0010, {0, 0, 0, 0, 0, 0}));
        other.setBlock(0x0020, testsupport::zelBlockBytes(0x0020, std::vector<UINT16>(13, 0)));
        original = makeDriver(kBlocks);
        ASSERT_TRUE(original->init());
        std::ostringstream out;
        ASSERT_TRUE(original->configExportBinary(out));
        backup = out.str();
    }

    const std::vector<std::pair<UINT16, std::size_t>> kBlocks{{0x0010, 6}, {0x0020, 13}};
    FakeZelScanner other;
    std::unique_ptr<ZelTestDriver> original;
    std::string backup;
};

TEST_F(UmboZELBackupTest, ABackupRestoresIntoAnotherDriverByteForByte)
{
    // Each block is stored behind a two-byte little-endian length. A block is 8 bytes plus its
    // words: 8 + 6 * 2 = 20 (0x14) and 8 + 13 * 2 = 34 (0x22). In total 2 + 20 + 2 + 34 = 58, with
    // the second length at offset 22.
    ASSERT_EQ(backup.size(), 58u);
    EXPECT_EQ(static_cast<UINT8>(backup[0]), 0x14);
    EXPECT_EQ(static_cast<UINT8>(backup[1]), 0x00);
    EXPECT_EQ(static_cast<UINT8>(backup[22]), 0x22);
    EXPECT_EQ(static_cast<UINT8>(backup[23]), 0x00);

    auto restored = makeDriver(kBlocks, &other);
    ASSERT_TRUE(restored->init());
    std::istringstream in(backup);
    ASSERT_TRUE(restored->configImportBinary(in));
    ASSERT_TRUE(restored->setConfig());
    EXPECT_EQ(other.getBlock(0x0010), fake.getBlock(0x0010));
    EXPECT_EQ(other.getBlock(0x0020), fake.getBlock(0x0020));
}

TEST_F(UmboZELBackupTest, ADamagedBackupNeverRestoresAndNothingIsSent)
{
    std::string wrongType = backup;
    // Skips the length and the four checksum bytes to reach the block's type, so that it no longer
    // matches the type the driver expects.
    wrongType[2 + 4] = 0x40;
    std::string surplus = backup;
    // The length grows from 20 to 22 and two bytes are inserted at the end of the first block. The
    // framing stays consistent and the second block can still be found, but the first is longer
    // than the driver's block.
    surplus[0] = 0x16;
    surplus.insert(22, std::string("\x01\x02", 2));
    std::string flipped = backup;
    // Offset 10 of the block lies in its second word, because the words start at offset 8. Length
    // and type stay right, so the checksum has to reveal the change.
    flipped[2 + 10] ^= 0x20;
    struct Case {
        const char* name;
        std::string bytes;
        bool firstIntact;
        bool secondIntact;
    };
    // 40 bytes hold the first record of 22 and half of the second. 22 bytes end cleanly after the
    // first, yet a missing block makes the backup just as unusable as a damaged one.
    for (const Case& c :
         {Case{"truncated", backup.substr(0, 40), true, false}, Case{"wrong type", wrongType, false, true},
          Case{"surplus", surplus, false, true}, Case{"flipped", flipped, false, true},
          Case{"one block", backup.substr(0, 22), true, false}}) {
        auto restored = makeDriver(kBlocks, &other);
        ASSERT_TRUE(restored->init());
        // init() has read blocks from this scanner, so the log is cleared for the final check to
        // cover just the import and the refused write.
        other.clearLog();
        std::istringstream in(c.bytes);
        EXPECT_FALSE(restored->configImportBinary(in)) << c.name;
        EXPECT_EQ(restored->isConfigValidated(&restored->block(0)), c.firstIntact) << c.name;
        // init() had read a good block from the scanner, so a false here means that the failed
        // import also withdrew that earlier validity.
        EXPECT_EQ(restored->isConfigValidated(&restored->block(1)), c.secondIntact) << c.name;
        if (c.secondIntact) {
            // The last word is 19 in the backup but 0 in the scanner, so the import went on to
            // load the second block after rejecting the first.
            EXPECT_EQ(restored->block(1).words[12], 19) << c.name;
        }
        EXPECT_FALSE(restored->setConfig()) << c.name;
        EXPECT_TRUE(other.received().empty()) << c.name;
    }
}

// --- flashing ----------------------------------------------------------------------------

class UmboZELFlashTest : public UmboZELTest
{
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time from sharing, or removing,
        // one another's file.
        path = std::filesystem::temp_directory_path() / ("zel-flash-" + std::to_string(::getpid()) + ".bin");
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < 1000; ++i) {
            out.put(static_cast<char>(i * 7));
        }
        driver = makeDriver();
        ASSERT_TRUE(driver->init());
        // Drops the traffic of init(), so the tests can compare the whole log with the flash
        // sequence alone.
        fake.clearLog();
    }
    void TearDown() override { std::filesystem::remove(path); }

    std::filesystem::path path;
    std::unique_ptr<ZelTestDriver> driver;
};

TEST_F(UmboZELFlashTest, TheWholeImageGoesInOneBodyThenReset)
{
    ASSERT_TRUE(driver->flashFirmware(path.string(), true));
    // flashFirmware() may return before the fake has logged the reset, so the log is polled before
    // it is compared.
    ASSERT_TRUE(testsupport::waitFor([&] { return !zelBodies(fake, kZelReset).empty(); }));
    const auto bodies = zelBodies(fake, kZelFlash);
    ASSERT_EQ(bodies.size(), 1u);
    // The 1000 bytes of the file grow by 12: the body ends in carriage return and line feed, and
    // 10 bytes remain for the rest of the command.
    ASSERT_EQ(bodies[0].size(), 1012u);
    EXPECT_EQ(bodies[0][1010], 0x0D);
    EXPECT_EQ(bodies[0][1011], 0x0A);
    EXPECT_EQ(zelBodies(fake, kZelReset).front(), (ZelBytes{0, 0, 0, 0}));
    // The order matters: the mode command precedes the image, and the reset follows once the flash
    // has succeeded.
    EXPECT_EQ(fake.receivedCodes(), (std::vector<UINT16>{kZelSetMode, kZelFlash, kZelReset}));
}

TEST_F(UmboZELFlashTest, AFailedFlashReportsAnErrorAndDoesNotReset)
{
    for (ZelFault fault : {ZelFault::ErrorReply, ZelFault::Silence, ZelFault::CloseMidMessage}) {
        // A fault may cost the connection, as when the peer closes in mid-message. The next round
        // then needs a new driver, or it would fail for lack of a connection instead of through
        // its own fault.
        if (!driver->isOpen()) {
            driver = makeDriver();
            ASSERT_TRUE(driver->init());
        }
        fake.clearFaults();
        fake.clearLog();
        fake.addFault(kZelFlash, zelFault(fault));
        EXPECT_FALSE(driver->flashFirmware(path.string(), true)) << static_cast<int>(fault);
        EXPECT_NE(driver->getLastError(), OKZ_SUCCESS) << static_cast<int>(fault);
        EXPECT_TRUE(zelBodies(fake, kZelReset).empty()) << static_cast<int>(fault);
    }
}

TEST_F(UmboZELFlashTest, AMissingOrOversizedFileIsRefusedUnsent)
{
    {
        testsupport::TraceCapture trace;
        EXPECT_FALSE(driver->flashFirmware(path.string() + ".missing", true));
        EXPECT_TRUE(trace.contains("Could not open firmware loader file '" + path.string() + ".missing'"));
    }
    // Sparse: no disk space is used.
    std::filesystem::resize_file(path, UmboDataHeader::MaxBodySize);
    // The file alone already fills the largest body allowed, so there is no room for the 12 bytes
    // of command around it.
    EXPECT_FALSE(driver->flashFirmware(path.string(), true));
    // Not even the mode command was sent, so the file is checked before the scanner's state is
    // touched.
    EXPECT_TRUE(fake.received().empty());
}

// --- shot angles -------------------------------------------------------------------------

ZelBytes zelTestScan(float angle)
{
    // Builds a 20-byte scan: for each of four layers, the layer number and a float angle in
    // radians in the host's byte order. Each layer lies 0.01 rad beyond the one before, so
    // mixed-up layers would show.
    ZelBytes body;
    for (UINT8 layer = 0; layer < 4; ++layer) {
        body.push_back(layer);
        const float a = angle + 0.01f * layer;
        const auto* p = reinterpret_cast<const UINT8*>(&a);
        body.insert(body.end(), p, p + 4);
    }
    return body;
}

TEST_F(UmboZELTest, ShotAnglesFillFromFiveScans)
{
    auto driver = makeDriver();
    // The scans come from another thread: the measurement waits as long as
    // a loaded machine may need to start it.
    UmboZEL::Timeouts timeouts = zelShortTimeouts();
    timeouts.shotAngleLimit = std::chrono::seconds(60);
    driver->setTimeouts(timeouts);
    ASSERT_TRUE(driver->init());
    // As a scanner does, the six scans repeat until the measurement is over:
    // the driver counts only the scans that come after its mode is set, and
    // scans sent once, right behind the request, may all come before that.
    std::atomic<bool> measured{false};
    std::thread scans([&] {
        if (testsupport::waitFor([&] { return !zelBodies(fake, kZelSetMode).empty(); })) {
            for (int i = 0; !measured; i = (i + 1) % 6) {
                fake.sendMessage(0x2202, zelTestScan(0.1f * static_cast<float>(i)));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    });
    const UmboZEL::ShotAngles* angles = driver->getShotAngles(0x0303, 12.5f, 0.5f, -0.5f);
    measured = true;
    // The join has to come before the first ASSERT after the thread starts. A failed ASSERT
    // returns at once, and destroying a thread that is still joinable ends the process.
    scans.join();
    ASSERT_NE(angles, nullptr);
    EXPECT_GE((*angles)[0].size(), 5u);
    EXPECT_EQ(*(*angles)[0].rbegin(), 0); // angle 0 of the first scan
    // Layer 1 of the scan at angle 0 lies at 0.01 rad, about 0.573 degrees, which is 18.33 ticks
    // of 1/32 degree and rounds to 18.
    EXPECT_EQ(*(*angles)[1].rbegin(), round<INT16>(0.01f * 180.0f / float(M_PI) * 32.0f));
    const auto modes = zelBodies(fake, kZelSetMode);
    ASSERT_EQ(modes.size(), 2u);
    // The caller asked for 0x0303, and the measurement adds bit 0x0004 to it. The second command,
    // with mode word 0, stops the scanner afterwards.
    EXPECT_EQ(zelWordLE(modes[0], 10), 0x0307);
    EXPECT_EQ(zelWordLE(modes[1], 10), 0x0000);
}

TEST_F(UmboZELTest, ShotAnglesTimeOutAndRestoreTheParameters)
{
    auto driver = makeDriver();
    ASSERT_TRUE(driver->init());
    // 25 Hz differs from the 12.5 Hz of the measurement, so a parameter that was not restored
    // would show. The value is read back for comparison because the driver may format it in its
    // own way.
    ASSERT_TRUE(driver->setParamValue("ScanFrequency", "25 Hz"));
    const std::string frequency = driver->getParamValue("ScanFrequency");
    const std::string start = driver->getParamValue("ScanStartAngle");
    testsupport::TraceCapture trace;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(driver->getShotAngles(0x0303, 12.5f, 0.5f, -0.5f), nullptr);
    // No scans are sent here, so the call has to wait for the full shotAngleLimit of 2000 ms
    // before it returns null.
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(2000));
    EXPECT_TRUE(trace.contains("Error while determining shot angles of"));
    EXPECT_TRUE(trace.contains("Measurement time-out"));
    EXPECT_EQ(driver->getParamValue("ScanFrequency"), frequency);
    EXPECT_EQ(driver->getParamValue("ScanStartAngle"), start);
}

} // namespace
