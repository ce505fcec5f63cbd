/*
 * Turns calls into MaVo-A request texts and reads single fields out of answers. A request is
 * composed in a TavirCommandText, checked by send() and passed to the device; sendAndWait() then
 * blocks in the device's receiveAnswer() for the answer with the expected command and name. The
 * waiting calls report just whether that answer came. Its content is read by the static
 * mavoA_decode functions, which work on a cursor already standing at the first field they want.
 * The file methods return after sending, so a caller that needs their replies waits separately,
 * for instance with expectMNAnswer().
 */
#include "research/protocol/TelegramHandler.hpp"

#include "research/protocol/TavirDevice.hpp"
#include "research/runtime/Trace.hpp"
#include "research/protocol/TavirAccessCodes.hpp"
#include "research/protocol/TavirCommandText.hpp"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace vard::research::devices {

namespace {
constexpr const char* kModuleVersion = "";

UINT16 readHandlerUINT16(mavoa::TokenCursor* text)
{
    // The cursor keeps its position in front of the last token of a text, so decoding again after
    // that token would yield the same field a second time. Asking hasToken() first turns a
    // telegram that is too short into an exception.
    if (!text->hasToken()) {
        throw std::out_of_range("MaVo-A telegram ends where a further field was expected");
    }
    return mavoa::decodeUINT16(text);
}

UINT8 readHandlerUINT8(mavoa::TokenCursor* text)
{
    // Same guard as in readHandlerUINT16: without it a missing field would read as a repeat of the
    // one before.
    if (!text->hasToken()) {
        throw std::out_of_range("MaVo-A telegram ends where a further field was expected");
    }
    return mavoa::decodeUINT8(text);
}
} // namespace

// These names serve both as request fields and as the names receiveAnswer() is asked to match, so
// changing one alters both sides of the exchange. They are initialized at run time; static objects
// of other source files must not use them in their constructors.
const std::string TelegramHandler::METHODNAME_LOGIN = "SetAccessMode";
const std::string TelegramHandler::METHODNAME_LOGOUT = "Run";
const std::string TelegramHandler::VARIABLENAME_DEVICEIDENT = "DeviceIdent";
const std::string TelegramHandler::EVENTNAME_SUBSCRIBE_SCANS = "LMDscandata";
const std::string TelegramHandler::VARIABLENAME_SYHUB = "SYHub";
const std::string TelegramHandler::VARIABLENAME_SYSTAL = "SYStal";
const std::string TelegramHandler::VARIABLENAME_SCWDGLVL = "SCwdglvl";
const std::string TelegramHandler::METHODNAME_FTCOLLECTRAW = "mFTcollectraw";
const std::string TelegramHandler::METHODNAME_FSOPFILE = "mFSOpFile";
const std::string TelegramHandler::METHODNAME_FSRDFILE = "mFSRdFile";
const std::string TelegramHandler::METHODNAME_FSCLFILE = "mFSClFile";
const std::string TelegramHandler::METHODNAME_FSDELFILE = "mFSDelFile";

// The initializers run before the body, so the verbose flag needs its own null test; the exception
// for a null device comes after it.
TelegramHandler::TelegramHandler(TavirDevice* device)
    : m_device(device), m_beVerbose(device != nullptr && device->isVerbose())
{
    if (device == nullptr) {
        throw std::invalid_argument("TelegramHandler needs a device");
    }
}

bool TelegramHandler::sendCommandBuffer(const UINT8* payload, UINT16 length)
{
    return m_device->sendCommandBuffer(payload, length);
}

TavirCommand TelegramHandler::mavoA_decodeCommand(mavoa::TokenCursor* text)
{
    // Consumes the first token of the cursor, so the fields behind it are next in line. A text
    // without a token throws std::out_of_range.
    return stringToTavirCommand(mavoa::getNextStringToken(text));
}

bool TelegramHandler::send(TavirCommandText& command)
{
    if (!command.isValid()) {
        // The trace names at most the first two tokens, command and method or variable. For a
        // login the level and the access code behind them therefore stay out of the trace.
        mavoa::TokenCursor cursor(command.text());
        std::string what;
        for (int i = 0; i < 2 && cursor.hasToken(); ++i) {
            what += (i ? " " : "") + std::string(cursor.next());
        }
        VARD_TRACE(TLError) << "Refused to send the request " << what << ": "
                            << (command.isTooLong() ? "it does not fit the request buffer of " +
                                                          std::to_string(kComposeBufferSize) + " bytes"
                                                    : std::string("it holds a framing byte"))
                            << "." << std::endl;
        return false;
    }
    // The builders in this file limit a command to kComposeBufferSize, 128 bytes, and longer ones
    // were refused above, so the cast to UINT16 loses nothing.
    return m_device->sendCommandBuffer(command.data(), static_cast<UINT16>(command.size()));
}

bool TelegramHandler::sendAndWait(TavirCommandText& command, TavirCommand answer, const std::string& name)
{
    // A request that was refused or not sent has no answer to come, so the wait is skipped. The
    // caller gets the same false as for a missing answer.
    if (!send(command)) {
        return false;
    }
    return m_device->receiveAnswer(answer, name, m_device->getAnswerWait());
}

// Sends EN with the event name and 1, then waits for the EA that carries the same name. The flag
// inside that answer is read by mavoA_decodeEventAnswer(), which is not called here, so true
// stands for an answer received.
bool TelegramHandler::action_subscribeEvent(const std::string& event)
{
    TavirCommandText command(kComposeBufferSize);
    command.field("EN").field(event).u8(1);
    const bool ok = sendAndWait(command, TAVIR_EA, event);
    if (ok) {
        if (m_beVerbose) {
            VARD_TRACE(TLNote) << "Subscription to " << event << " events was successful." << std::endl;
        }
    } else {
        VARD_TRACE(TLError) << "Could not subscribe to " << event << " event." << std::endl;
    }
    return ok;
}

bool TelegramHandler::action_unsubscribeEvent(const std::string& event)
{
    TavirCommandText command(kComposeBufferSize);
    // The same request as for subscribing, with 0 as its last field; the answer is again an EA
    // with the event name.
    command.field("EN").field(event).u8(0);
    const bool ok = sendAndWait(command, TAVIR_EA, event);
    if (ok) {
        if (m_beVerbose) {
            VARD_TRACE(TLNote) << "Un-Subscription to scan events was successful." << std::endl;
        }
    } else {
        VARD_TRACE(TLError) << "Could not un-subscribe to scan events." << std::endl;
    }
    return ok;
}

bool TelegramHandler::action_getScannerTypeAndVersion()
{
    TavirCommandText command(kComposeBufferSize);
    command.field("RN").field(VARIABLENAME_DEVICEIDENT);
    if (m_beVerbose) {
        VARD_TRACE(TLNote) << "Sending command " << VARIABLENAME_DEVICEIDENT << " (" << command.size() << " bytes)."
                           << std::endl;
    }
    // Sending and waiting are separate steps here, where other actions use sendAndWait(), so that
    // a trace line can stand between them. Type and version are not returned;
    // mavoA_decodeScannerTypeAndVersion() reads them from the answer.
    bool ok = send(command);
    if (ok) {
        if (m_beVerbose) {
            VARD_TRACE(TLNote) << "Waiting for answer to " << VARIABLENAME_DEVICEIDENT << " command." << std::endl;
        }
        ok = m_device->receiveAnswer(TAVIR_RA, VARIABLENAME_DEVICEIDENT, m_device->getAnswerWait());
    }
    if (!ok) {
        VARD_TRACE(TLError) << "Failed to read answer for scanner type and version in device "
                            << m_device->getLongName() << ", init() is unsuccessful." << std::endl;
    }
    return ok;
}

bool TelegramHandler::action_login()
{
    if (m_beVerbose) {
        VARD_TRACE(TLNote) << "Trying to log in as authorized client." << std::endl;
    }
    // The code is looked up before anything is composed, so an installation without one fails here
    // and sends nothing.
    const auto code = m_device->getAccessCode(TavirAccessCodes::kLevelAuthorizedClient);
    if (!code) {
        VARD_TRACE(TLError) << "No access code is configured for the authorized client of "
                            << m_device->getLongName() << "." << std::endl;
        return false;
    }
    TavirCommandText command(kComposeBufferSize);
    command.field("MN").field(METHODNAME_LOGIN).i8(TavirAccessCodes::kLevelAuthorizedClient).u32(*code);
    if (!send(command)) {
        return false;
    }
    if (m_beVerbose) {
        VARD_TRACE(TLNote) << "Waiting for scanner reply to login." << std::endl;
    }
    // True means that the AN for the login method arrived. Whether the scanner granted the level
    // is in the field that mavoA_decodeAccessMode() reads.
    const bool ok = m_device->receiveAnswer(TAVIR_AN, METHODNAME_LOGIN, m_device->getAnswerWait());
    if (ok && m_beVerbose) {
        VARD_TRACE(TLNote) << "Login as authorized client was successful." << std::endl;
    }
    return ok;
}

bool TelegramHandler::action_logout()
{
    TavirCommandText command(kComposeBufferSize);
    // The blank behind the method name is part of the bytes sent, although no argument follows it.
    command.field("MN").field(METHODNAME_LOGOUT).append(" ");
    const bool ok = sendAndWait(command, TAVIR_AN, METHODNAME_LOGOUT);
    if (ok && m_beVerbose) {
        VARD_TRACE(TLNote) << "Logout was successful." << std::endl;
    }
    return ok;
}

// The expected answer command is derived from the request command, so one method serves different
// kinds of read. The value is not handed back, and a failure shows up in the trace alone.
void TelegramHandler::Tavir_Get_Var(TavirCommand read, const std::string& variable)
{
    TavirCommandText command(kComposeBufferSize);
    command.field(TavirCommandToString(read)).field(variable);
    if (!sendAndWait(command, getAnswerToTavirCommand(read), variable)) {
        VARD_TRACE(TLError) << "Failed to receive answer." << std::endl;
    } else if (m_beVerbose) {
        VARD_TRACE(TLDebug) << "ACK'd: " << variable << std::endl;
    }
}

// Like Tavir_Get_Var(), with the value as a third field. The caller is not told about a failure,
// so code that depends on the new value has to check it by other means.
void TelegramHandler::Tavir_Set_Var(TavirCommand write, const std::string& variable, UINT8 value)
{
    TavirCommandText command(kComposeBufferSize);
    command.field(TavirCommandToString(write)).field(variable).u8(value);
    if (!sendAndWait(command, getAnswerToTavirCommand(write), variable)) {
        VARD_TRACE(TLError) << "Failed to receive answer." << std::endl;
    } else if (m_beVerbose) {
        VARD_TRACE(TLDebug) << "ACK'd: " << variable << std::endl;
    }
}

// Sends nothing itself: the method must have been invoked before, by one of the calls that return
// right after sending.
void TelegramHandler::expectMNAnswer(const std::string& method)
{
    if (m_device->receiveAnswer(TAVIR_MA, method, m_device->getAnswerWait())) {
        if (m_beVerbose) {
            VARD_TRACE(TLDebug) << "ACK'd: " << method << std::endl;
        }
    } else {
        VARD_TRACE(TLError) << "Failed to receive answer." << std::endl;
    }
    // This second wait also runs when the first one failed, so a silent device holds the caller
    // for two full answer waits.
    if (m_device->receiveAnswer(TAVIR_AN, method, m_device->getAnswerWait())) {
        if (m_beVerbose) {
            VARD_TRACE(TLDebug) << "Result received for: " << method << std::endl;
        }
    } else {
        VARD_TRACE(TLError) << "Failed to receive answer." << std::endl;
    }
}

void TelegramHandler::setHubFuncEnable(UINT8 enable) { Tavir_Set_Var(TAVIR_WN, VARIABLENAME_SYHUB, enable); }
void TelegramHandler::getHubFuncEnable() { Tavir_Get_Var(TAVIR_RN, VARIABLENAME_SYHUB); }
void TelegramHandler::setStandAlone(UINT8 standAlone) { Tavir_Set_Var(TAVIR_WN, VARIABLENAME_SYSTAL, standAlone); }
void TelegramHandler::getStandAlone() { Tavir_Get_Var(TAVIR_RN, VARIABLENAME_SYSTAL); }
void TelegramHandler::setSCWatchdogLevel(UINT8 level) { Tavir_Set_Var(TAVIR_WN, VARIABLENAME_SCWDGLVL, level); }
void TelegramHandler::getSCWatchdogLevel() { Tavir_Get_Var(TAVIR_RN, VARIABLENAME_SCWDGLVL); }

bool TelegramHandler::invokeMethodByName_FTCOLLECTRAW(const std::string& method, const std::string& fileName,
                                                      float angle, UINT16 count)
{
    // The length travels as a UINT16, and a size of 65536 would be cast to 0. Names that pass here
    // but do not fit the compose buffer are refused later by send().
    if (fileName.size() > 0xFFFF) {
        VARD_TRACE(TLError) << "Refused to send the request MN " << method << ": the file name is too long." << std::endl;
        return false;
    }
    // The conversion is done in double and rounded to float once, at the end. An angle of pi/2 as
    // a float becomes exactly 90.0, whose bit pattern is 42B40000.
    const float degrees = static_cast<float>(static_cast<double>(angle) * 180.0 / std::numbers::pi);
    TavirCommandText command(kComposeBufferSize);
    command.field("MN").field(method).realBits(degrees).u8(1).u8(1);
    // The name is preceded by its length, so a reader can take it as a counted string even if it
    // contains blanks. The length must match the name exactly, and the order of the fields is the
    // layout sent.
    command.u16(static_cast<UINT16>(fileName.size())).field(fileName).u8(0).u16(count);
    return send(command);
}

bool TelegramHandler::invokeMethodByName_FSOPFILE(const std::string& fileName)
{
    if (fileName.size() > 0xFFFF) {
        VARD_TRACE(TLError) << "Refused to send the request MN " << METHODNAME_FSOPFILE
                            << ": the file name is too long." << std::endl;
        return false;
    }
    TavirCommandText command(kComposeBufferSize);
    command.field("MN").field(METHODNAME_FSOPFILE).u16(static_cast<UINT16>(fileName.size())).field(fileName);
    // Another counted string in the form of the file name: length 1, then the single character r.
    command.u8(1).field("r");
    return send(command);
}

bool TelegramHandler::invokeMethodByName_OnFileId(const std::string& method, const UINT32& fileId)
{
    TavirCommandText command(kComposeBufferSize);
    // An id of 0x12345 is sent as 0x2345; the upper half is dropped without a message.
    command.field("MN").field(method).u16(static_cast<UINT16>(fileId & 0xFFFFu));
    return send(command);
}

void TelegramHandler::mavoA_decodeScannerTypeAndVersion(mavoa::TokenCursor* text, std::string& type,
                                                        std::string& version)
{
    // Both strings are counted, so they may contain blanks: "5 AB 1x 3 V10" gives the type "AB 1x"
    // and the version "V10". The type is kept in a local until the version has been read too, so a
    // malformed answer throws with both outputs unchanged.
    const UINT16 typeLength = readHandlerUINT16(text);
    std::string typeText(text->take(typeLength));
    const UINT16 versionLength = readHandlerUINT16(text);
    version = std::string(text->take(versionLength));
    type = std::move(typeText);
}

void TelegramHandler::mavoA_decodeAccessMode(mavoa::TokenCursor* text, bool& loggedIn)
{
    // If the field is missing or malformed the reader throws before the assignment, and the flag
    // keeps its old value.
    loggedIn = readHandlerUINT8(text) != 0;
}

void TelegramHandler::mavoA_decodeLogout(mavoa::TokenCursor* text, bool& loggedIn)
{
    // A zero leaves the flag as it was: a failed logout does not change the login state, and this
    // function can never set it.
    if (readHandlerUINT8(text) != 0) {
        loggedIn = false;
    }
}

bool TelegramHandler::mavoA_decodeEventAnswer(mavoa::TokenCursor* text)
{
    return readHandlerUINT8(text) != 0;
}

std::string TelegramHandler::tavirErrorCodeToString(UINT16 code)
{
    return TavirDevice::tavirErrorCodeToString(code);
}

} // namespace vard::research::devices
