/*
 * Fetches raw receive-signal files from the scanner, one after another, and publishes each as a
 * list of byte samples. init connects through KRT65, logs in on the scanner and on the module
 * behind its hub, and starts a cycle of collect, open, read and delete requests. The cycle is
 * driven by the answers: readAndDecodeScan takes each telegram, processCommand stores what it
 * carries, and continueCycle sends the next request. m_awaiting names the one answer the cycle
 * waits for, m_generation tells one start of the cycle from the next, and both are guarded by
 * m_cycleMutex together with the file state. stop ends the cycle, and a later run starts it again.
 */
#include "research/devices/KRT65raw.hpp"

#include "research/device/DevicePublisher.hpp"
#include "research/runtime/DeviceSpecificTime.hpp"
#include "research/measurements/Measurement.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Trace.hpp"
#include "research/protocol/TavirCommand.hpp"

#include <cctype>
#include <limits>
#include <stdexcept>

namespace vard::research::devices {

namespace {
constexpr const char* kRawModuleVersion = "1.0.0";
// A macro rather than a function, so that __LINE__ expands to the place of the trace call.
#define KRT65RAW_TRACE(level) ::vard::research::TraceBuf((level), __FILE__, kRawModuleVersion, __LINE__)
} // namespace

const std::string KRT65raw::HUB_SUBADDRESS = "{ 00 01 82}";
const std::string KRT65raw::FILENAME_ON_DEVICE = "test.bin";

KRT65raw::KRT65raw(const std::string& typeName, const std::string& objectName, DeviceContext& context,
                   const ConfigValues& values)
    : KRT65(typeName, objectName, context, values),
      m_telegramHandler(this)
{
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
}

KRT65raw::~KRT65raw()
{
    // No answer may reach the cycle while its members go.
    closeConnection();
    setDeviceStatus(DeviceInfo::DEVICE_NONE);
}

// --- Life cycle

bool KRT65raw::init()
{
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    // On a repeated init, answers still arriving for the earlier cycle find nothing awaited and
    // are dropped.
    restartCycle(Awaiting::Nothing);
    // Checked before KRT65::init, so a read-only driver fails without opening a connection.
    if (isReadOnly()) {
        KRT65RAW_TRACE(TLError) << "The raw-data driver " << getLongName()
                                << " has to write the hub settings of the scanner and cannot run in read-only mode."
                                << std::endl;
        return false;
    }
    // An earlier cycle may have left HUB_SUBADDRESS set; the base's init has to talk to the
    // scanner itself, not to the module behind the hub.
    setHubSubaddress("");
    if (!KRT65::init()) {
        setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
        return false;
    }
    if (!enterSensorModule()) {
        setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
        return false;
    }
    // Initialised before the cycle starts: the cycle's files are meant to
    // flow from here on, before the device runs.
    setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    startCycle();
    return true;
}

// Does not call KRT65::run, so none of the base's scan configuration or event subscription takes
// place. After a successful init the cycle is going already and run only changes the status; after
// a stop, or after an error that ended the cycle, it logs in and starts the cycle again.
bool KRT65raw::run()
{
    if (m_beVerbose) {
        KRT65RAW_TRACE(TLDebug) << "Entering bool KRT65raw::run()" << std::endl;
    }
    // Read once, so that both decisions below rest on the same answer even if the cycle ends in
    // between. A device that is marked running but whose cycle has ended is therefore not taken
    // for a duplicate command.
    const bool cycleGoing = isCycleGoing();
    if (isRunning() && cycleGoing) {
        KRT65RAW_TRACE(TLDebug) << "Duplicate RUN command: " << getLongName() << " is running already. Ignoring command."
                                << std::endl;
        return true;
    }
    if (!cycleGoing) {
        // A stop (also one that failed half-way) has ended the cycle and taken
        // the driver off the hub: a run that is to deliver files starts it
        // anew.
        if (!enterSensorModule()) {
            setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
            return false;
        }
        startCycle();
    }
    setDeviceStatus(DeviceInfo::DEVICE_RUNNING);
    if (m_beVerbose) {
        KRT65RAW_TRACE(TLNote) << "KRT65raw::run(): We are here..." << std::endl;
        KRT65RAW_TRACE(TLDebug) << "Leaving  bool KRT65raw::run()" << std::endl;
    }
    return true;
}

// Undoes enterSensorModule from the inside out: first the module behind the hub, then the scanner
// itself, with the hub function switched off last. Since the cycle is ended before anything else,
// a stop that fails half-way still makes the next run enter the sensor module anew.
bool KRT65raw::stop()
{
    // From here on no answer in flight sends a request.
    restartCycle(Awaiting::Nothing);
    // Without a working reader no answer could arrive, so the logout sequence is left out and the
    // base does the rest.
    if (!isReaderWorking()) {
        return KRT65::stop();
    }
    // The subaddress is still the one enterSensorModule set, so these two writes and the first
    // logout go to the module behind the hub.
    m_telegramHandler.setStandAlone(1);
    m_telegramHandler.setSCWatchdogLevel(7);
    const bool firstLogout = action_logout();
    // From here the same settings are written to the scanner itself. The address has to change
    // before the hub function is disabled.
    setHubSubaddress("");
    m_telegramHandler.setStandAlone(1);
    m_telegramHandler.setSCWatchdogLevel(7);
    m_telegramHandler.setHubFuncEnable(0);
    if (!firstLogout || !action_logout() || !KRT65::stop()) {
        return false;
    }
    setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    return true;
}

// Logs in twice at developer level, first on the scanner and then through the hub, and writes the
// stand-alone and watchdog settings on both. The result depends on the first login alone. On
// success the hub subaddress stays set, so the file requests of the cycle go to the module; stop
// and init set it back.
bool KRT65raw::enterSensorModule()
{
    setHubSubaddress("");
    if (!action_loginWithLevel(TavirAccessCodes::kLevelDeveloper)) {
        KRT65RAW_TRACE(TLError) << "Failed to log in as Developer at FieldEval." << std::endl;
        return false;
    }
    // The hub function is enabled before the subaddress is set, because the second half of this
    // method already talks through the hub.
    m_telegramHandler.setHubFuncEnable(1);
    m_telegramHandler.getHubFuncEnable();
    m_telegramHandler.setStandAlone(2);
    m_telegramHandler.getStandAlone();
    m_telegramHandler.getSCWatchdogLevel();
    m_telegramHandler.setSCWatchdogLevel(0);
    m_telegramHandler.getSCWatchdogLevel();

    setHubSubaddress(HUB_SUBADDRESS);
    if (m_beVerbose) {
        KRT65RAW_TRACE(TLDebug) << "Try to reach the Sensor module thru the Hub." << std::endl;
    }
    action_loginWithLevel(TavirAccessCodes::kLevelDeveloper);
    m_telegramHandler.getStandAlone();
    m_telegramHandler.setStandAlone(2);
    m_telegramHandler.getStandAlone();
    m_telegramHandler.getSCWatchdogLevel();
    m_telegramHandler.setSCWatchdogLevel(0);
    m_telegramHandler.getSCWatchdogLevel();
    action_getScannerTypeAndVersion();
    return true;
}

// Expects enterSensorModule to have succeeded. The file state is reset first, so that nothing left
// over from a broken transfer gets into the first new file.
void KRT65raw::startCycle()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_cycleMutex);
        m_fileContent.clear();
        m_fileDropped = false;
        m_isFileRdComplete = true;
    }
    startPublishing();
    // Must come before sendCollect: an answer that arrives while m_awaiting is not Collect is
    // ignored, and the cycle would stand still.
    restartCycle(Awaiting::Collect);
    sendCollect();
}

// True from the start of a cycle until stop, init or a failed answer sets m_awaiting to Nothing.
// It says nothing about the device status, which run checks separately.
bool KRT65raw::isCycleGoing()
{
    std::lock_guard<std::recursive_mutex> lock(m_cycleMutex);
    return m_awaiting != Awaiting::Nothing;
}

// --- Answers

bool KRT65raw::processCommand(TavirCommand command, mavoa::TokenCursor* answer, const std::string& name, bool& ok)
{
    if (m_beVerbose) {
        KRT65RAW_TRACE(TLDebug) << "Entering bool KRT65raw::processCommand(TavirCommand, TokenCursor*, const "
                                   "std::string&, bool&)"
                                << std::endl;
        KRT65RAW_TRACE(TLNote) << "Received TavirCmd: " << TavirCommandToString(command)
                               << ", Message type: " << name << " with data: \n"
                               << answer->rest() << "\n"
                               << std::endl;
    }
    if (KRT65::processCommand(command, answer, name, ok)) {
        return true;
    }
    // The base may have touched ok although it did not handle the telegram, so it starts from
    // false again.
    ok = false;
    bool handled = false;
    const bool fileMethod = name == TelegramHandler::METHODNAME_FTCOLLECTRAW ||
                            name == TelegramHandler::METHODNAME_FSOPFILE ||
                            name == TelegramHandler::METHODNAME_FSRDFILE ||
                            name == TelegramHandler::METHODNAME_FSCLFILE ||
                            name == TelegramHandler::METHODNAME_FSDELFILE;
    // Login, logout, identity and serial number are the base's answers.
    const bool baseAnswer = name == TelegramHandler::METHODNAME_LOGIN || name == TelegramHandler::METHODNAME_LOGOUT ||
                            name == TelegramHandler::VARIABLENAME_DEVICEIDENT || name == VARIABLENAME_SERIALNUMBER;
    if (command == TAVIR_MA) {
        if (fileMethod) {
            handled = ok = true;
        } else if (m_beVerbose) {
            KRT65RAW_TRACE(TLDebug) << "We should not have received method name here: " << name << std::endl;
        }
    } else if (command == TAVIR_AN && !baseAnswer) {
        const std::string_view payload = answer->rest();
        if (name == TelegramHandler::METHODNAME_FTCOLLECTRAW) {
            const std::size_t path = payload.find("ram:/");
            handled = true;
            if (path == std::string_view::npos) {
                KRT65RAW_TRACE(TLError) << "The collect answer of " << getLongName()
                                        << " names no file path (\"ram:/...\")." << std::endl;
            } else {
                // Everything from the marker to the end of the payload becomes the name: "0
                // ram:/abc" gives "ram:/abc.bin". The open request that follows uses it.
                m_fNameOnDev = std::string(payload.substr(path)) + ".bin";
                ok = true;
                if (m_beVerbose) {
                    KRT65RAW_TRACE(TLDebug) << "Parsed fNameOnDev: " << m_fNameOnDev << std::endl;
                }
            }
        } else if (name == TelegramHandler::METHODNAME_FSOPFILE) {
            // Checked before decoding, so that a short answer cannot leave m_fileId with the value
            // of the previous file while the cycle goes on to read.
            if (answer->countTokens() < 2) {
                throw std::out_of_range("the open answer lacks its state or file identifier");
            }
            const UINT16 state = mavoa::decodeUINT16(answer);
            if (state != 0) {
                KRT65RAW_TRACE(TLWarning) << "GetFileID: For any reason the state value is not zero. So we print a "
                                             "warning!"
                                          << std::endl;
            }
            // Used by the read and delete requests until the next open answer replaces it.
            m_fileId = mavoa::decodeUINT32(answer);
            if (m_beVerbose) {
                KRT65RAW_TRACE(TLDebug) << "Parsed state: " << state << ", fileId: " << m_fileId << std::endl;
            }
            handled = ok = true;
        } else if (name == TelegramHandler::METHODNAME_FSRDFILE) {
            handled = true;
            ok = appendReadChunk(payload);
        } else if (name == TelegramHandler::METHODNAME_FSCLFILE || name == TelegramHandler::METHODNAME_FSDELFILE) {
            handled = true;
            // Only the very first character counts, so an empty payload or one with a leading
            // blank is taken as an error.
            if (!payload.empty() && payload.front() == '0') {
                ok = true;
            } else {
                KRT65RAW_TRACE(TLError) << "Error state indicated by device module; returned non-zero: "
                                        << (payload.empty() ? std::string_view() : payload.substr(0, 1)) << std::endl;
            }
        } else {
            KRT65RAW_TRACE(TLError) << "Not recognized: " << name << std::endl;
        }
    } else if (command == TAVIR_RA && !baseAnswer) {
        // Answers to the reads of these settings are accepted without looking at their values;
        // nothing here depends on what the scanner reports.
        if (name == TelegramHandler::VARIABLENAME_SYHUB || name == TelegramHandler::VARIABLENAME_SYSTAL ||
            name == TelegramHandler::VARIABLENAME_SCWDGLVL || name == TelegramHandler::EVENTNAME_SUBSCRIBE_SCANS) {
            handled = ok = true;
        }
    }
    if (m_beVerbose) {
        KRT65RAW_TRACE(TLNote) << "processCmd is " << handled << std::endl;
        KRT65RAW_TRACE(TLDebug) << "Leaving  bool KRT65raw::processCommand(TavirCommand, TokenCursor*, const "
                                   "std::string&, bool&)"
                                << std::endl;
    }
    return handled;
}

// Takes one read answer of the form state, length, chunk and appends the chunk's data to
// m_fileContent. Returns false when the chunk is shorter than announced and throws when state or
// length is missing; either way the caller ends the cycle. On success m_isFileRdComplete tells the
// caller whether to read on or to delete the file.
bool KRT65raw::appendReadChunk(std::string_view payload)
{
    m_isFileRdComplete = false;
    mavoa::TokenCursor cursor(payload);
    const auto requireToken = [&cursor] {
        if (!cursor.hasToken()) {
            throw std::out_of_range("the read answer ends before its state and chunk length");
        }
    };
    requireToken();
    const UINT16 state = mavoa::decodeUINT16(&cursor);
    if (state != 0) {
        KRT65RAW_TRACE(TLWarning) << "Read file from KRT65: For any reason the state value is not zero. So we print "
                                     "a warning!"
                                  << std::endl;
    }
    requireToken();
    const UINT16 length = mavoa::decodeUINT16(&cursor);
    // The chunk: behind the state, a blank, the length and a blank.
    const std::size_t stateEnd = payload.find(' ', payload.find_first_not_of(' '));
    const std::size_t lengthStart = stateEnd == std::string_view::npos ? stateEnd : stateEnd + 1;
    const std::size_t lengthEnd = lengthStart == std::string_view::npos ? lengthStart : payload.find(' ', lengthStart);
    // lengthEnd is a valid index when the subtraction is evaluated, so it cannot wrap below zero.
    // In the example 9 - 4 = 5 characters remain, just enough for a length of 5.
    if (lengthEnd == std::string_view::npos || payload.size() - (lengthEnd + 1) < length) {
        KRT65RAW_TRACE(TLError) << "The read answer of " << getLongName() << " ends before its chunk of " << length
                                << " characters." << std::endl;
        return false;
    }
    const std::string data = stripXMLfield(payload.substr(lengthEnd + 1, length), "data");
    // Bounds the memory a file can take if its end never comes. Reporting success and completion
    // makes the caller send the delete and then collect again, while m_fileDropped keeps it from
    // publishing.
    if (m_fileContent.size() + data.size() > kMaxFileContent) {
        KRT65RAW_TRACE(TLWarning) << "The raw data file of " << getLongName() << " grows beyond " << kMaxFileContent
                                  << " characters without its end (\"CRC\"): the file is dropped and deleted, "
                                     "and a new one is collected."
                                  << std::endl;
        m_fileContent.clear();
        m_fileContent.shrink_to_fit();
        m_fileDropped = true;
        m_isFileRdComplete = true;
        return true;
    }
    m_fileContent += data;
    if (m_beVerbose) {
        KRT65RAW_TRACE(TLDebug) << "State: " << state << ", len: " << length << std::endl;
    }
    // Searched in the whole payload and not in data, because stripXMLfield cuts the text at the
    // closing quote and the end mark may stand behind it.
    if (payload.find("CRC") != std::string_view::npos) {
        if (m_beVerbose) {
            KRT65RAW_TRACE(TLDebug) << "Found CRC, setting m_isFileRdComplete to true." << std::endl;
        }
        m_isFileRdComplete = true;
    }
    return true;
}

// Returns the value of field up to its closing quote, and copes with a value spread over several
// chunks. With field "data", the first chunk <x data="QUJD gives QUJD, a middle chunk REVG without
// marker or quote is returned whole, and a last chunk R0hJ" CRC gives R0hJ.
std::string KRT65raw::stripXMLfield(std::string_view text, std::string_view field)
{
    const std::string marker = std::string(field) + "=\"";
    const std::size_t at = text.find(marker);
    std::size_t start = 0;
    if (at != std::string_view::npos) {
        start = text.find('"', at) + 1;
    }
    const std::size_t end = text.find('"', start);
    return std::string(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

// Turns comma-separated decimal text into bytes. "12, 300,#x,abc,7" gives 12, 255, 7: 300 is
// clamped, the piece with # is skipped silently, and abc is skipped with a warning that is shown
// once per call. A skipped piece leaves no gap, so later samples move up.
std::vector<UINT8> KRT65raw::extractRecvSig(std::istream& decoded)
{
    std::vector<UINT8> samples;
    bool notANumberShown = false;
    std::string piece;
    while (std::getline(decoded, piece, ',')) {
        if (piece.find('#') != std::string::npos) {
            continue;
        }
        std::size_t pos = 0;
        // The cast matters: isspace and isdigit are undefined for negative char values, which
        // decoded bytes above 127 can be.
        while (pos < piece.size() && std::isspace(static_cast<unsigned char>(piece[pos]))) {
            ++pos;
        }
        if (pos == piece.size()) {
            continue; // an empty piece, e.g. behind a last comma
        }
        if (!std::isdigit(static_cast<unsigned char>(piece[pos]))) {
            if (!notANumberShown) {
                notANumberShown = true;
                KRT65RAW_TRACE(TLWarning) << "extractRecvSig: skipping pieces of the raw data that are no numbers."
                                          << std::endl;
            }
            continue;
        }
        unsigned long value = 0;
        while (pos < piece.size() && std::isdigit(static_cast<unsigned char>(piece[pos]))) {
            // Capped at each digit, so a digit run of any length cannot overflow; the exact value
            // above 255 does not matter, as it is clamped below.
            value = std::min<unsigned long>(value * 10 + static_cast<unsigned long>(piece[pos] - '0'), 1000000);
            ++pos;
        }
        if (value > 255) {
            KRT65RAW_TRACE(TLError) << "Value Overflow!" << std::endl;
            value = 255;
        }
        samples.push_back(static_cast<UINT8>(value));
    }
    return samples;
}

// --- The transfer cycle

void KRT65raw::restartCycle(Awaiting next)
{
    std::lock_guard<std::recursive_mutex> lock(m_cycleMutex);
    ++m_generation;
    m_awaiting = next;
}

// Records the awaited answer and sends the request that leads to it, both under the lock. The
// mutex is recursive because readAndDecodeScan calls this while holding it.
void KRT65raw::continueCycle(UINT32 generation, Awaiting next)
{
    std::lock_guard<std::recursive_mutex> lock(m_cycleMutex);
    if (generation != m_generation) {
        return; // stopped (or initialised anew) meanwhile
    }
    // Set before the request goes out, so that even an immediate answer finds itself awaited.
    m_awaiting = next;
    switch (next) {
    case Awaiting::Collect:
        sendCollect();
        break;
    case Awaiting::Open:
        m_telegramHandler.invokeMethodByName_FSOPFILE(m_fNameOnDev);
        break;
    case Awaiting::Read:
        m_telegramHandler.invokeMethodByName_OnFileId(TelegramHandler::METHODNAME_FSRDFILE, m_fileId);
        break;
    case Awaiting::Delete:
        m_telegramHandler.invokeMethodByName_OnFileId(TelegramHandler::METHODNAME_FSDELFILE, m_fileId);
        break;
    case Awaiting::Nothing:
        break;
    }
}

void KRT65raw::sendCollect()
{
    m_telegramHandler.invokeMethodByName_FTCOLLECTRAW(TelegramHandler::METHODNAME_FTCOLLECTRAW, FILENAME_ON_DEVICE,
                                                      m_sampleAngle, m_sampleCount);
}

// Receives the telegrams that the base would decode as scans and uses them to drive the file
// cycle; the Scan parameter stays untouched. An awaited answer goes through processCommand and
// then chooses the next step: collect to open, open to read, read to read or delete, delete to
// collect. A failed or malformed one sets the cycle to Nothing, and only a new start revives it.
void KRT65raw::readAndDecodeScan(UINT8* frame, UINT32 length, Scan&)
{
    if (m_beVerbose) {
        KRT65RAW_TRACE(TLDebug) << "Entering void KRT65raw::readAndDecodeScan(UINT8*, UINT32, Scan&)" << std::endl;
    }
    const std::string_view text = mavoa::getTelegramText(std::span<const UINT8>(frame, length));
    mavoa::TokenCursor cursor(text);
    // A telegram with fewer than two tokens yields empty strings here instead of an error.
    const std::string codeText(cursor.hasToken() ? cursor.next() : std::string_view());
    const std::string name(cursor.hasToken() ? cursor.next() : std::string_view());
    const TavirCommand command = stringToTavirCommand(codeText);

    // These names have to match the TelegramHandler constants that processCommand compares with,
    // or an answer would be stored without moving the cycle on.
    static constexpr std::pair<std::string_view, Awaiting> kAnswerOf[] = {
        {"mFTcollectraw", Awaiting::Collect},
        {"mFSOpFile", Awaiting::Open},
        {"mFSRdFile", Awaiting::Read},
        {"mFSDelFile", Awaiting::Delete},
    };
    Awaiting answered = Awaiting::Nothing;
    for (const auto& [method, awaiting] : kAnswerOf) {
        if (name == method) {
            answered = awaiting;
        }
    }
    // Held while the answer is taken: a stop or a new start of the cycle
    // waits for it and never meets the file state half-changed.
    std::lock_guard<std::recursive_mutex> lock(m_cycleMutex);
    const UINT32 generation = m_generation;
    const bool awaited = command == TAVIR_AN && answered != Awaiting::Nothing && answered == m_awaiting;
    // Dropped before processCommand sees it, so a late or repeated answer cannot change the file
    // name, identifier or content of the transfer in progress.
    if (command == TAVIR_AN && answered != Awaiting::Nothing && !awaited) {
        KRT65RAW_TRACE(TLDebug) << "Ignoring an answer " << name << " the transfer cycle does not wait for."
                                << std::endl;
        return;
    }

    bool ok = false;
    try {
        processCommand(command, &cursor, name, ok);
    } catch (const std::exception& e) {
        KRT65RAW_TRACE(TLError) << "Dropped a malformed answer " << name << " of " << getLongName() << ": "
                                << e.what() << std::endl;
        // No further request is sent. The partial content stays until startCycle clears it.
        continueCycle(generation, Awaiting::Nothing);
        return;
    }

    if (command == TAVIR_MA) {
        // Acknowledgement of the call: nothing more.
    } else if (command == TAVIR_AN && answered == Awaiting::Collect) {
        if (!ok) {
            KRT65RAW_TRACE(TLError) << "Ending the raw data transfer cycle of " << getLongName() << "." << std::endl;
            continueCycle(generation, Awaiting::Nothing);
        } else {
            if (m_beVerbose) {
                KRT65RAW_TRACE(TLDebug) << "Taking Action upon ACK'd COLLECTRAW: OpenFile" << std::endl;
            }
            continueCycle(generation, Awaiting::Open);
        }
    } else if (command == TAVIR_AN && answered == Awaiting::Open) {
        if (m_beVerbose) {
            KRT65RAW_TRACE(TLDebug) << "Taking Action upon ACK'd FSOPENFILE: ReadFile" << std::endl;
        }
        continueCycle(generation, Awaiting::Read);
    } else if (command == TAVIR_AN && answered == Awaiting::Read) {
        if (m_beVerbose) {
            KRT65RAW_TRACE(TLDebug) << "Got an AN FSRDFILE..." << std::endl;
        }
        if (!ok) {
            KRT65RAW_TRACE(TLError) << "Ending the raw data transfer cycle of " << getLongName() << "." << std::endl;
            m_fileContent.clear();
            m_fileDropped = false;
            continueCycle(generation, Awaiting::Nothing);
        } else if (!m_isFileRdComplete) {
            if (m_beVerbose) {
                KRT65RAW_TRACE(TLDebug)
                    << "Taking Action upon ACK'd FSREADFILE: further ReadFile, isFileRdComplete is false" << std::endl;
            }
            continueCycle(generation, Awaiting::Read);
        } else {
            if (m_beVerbose) {
                KRT65RAW_TRACE(TLDebug) << "Taking Action upon ACK'd FSREADFILE: delFile, isFileRdComplete is true"
                                        << std::endl;
            }
            // The delete may be requested before publishing because the whole file is already in
            // m_fileContent. The lock stays held until publishFile returns, so no answer of the
            // next round can add to the content meanwhile.
            continueCycle(generation, Awaiting::Delete);
            if (m_fileDropped) {
                m_fileDropped = false;
            } else {
                publishFile();
            }
        }
    } else if (command == TAVIR_AN && answered == Awaiting::Delete) {
        if (m_beVerbose) {
            KRT65RAW_TRACE(TLDebug) << "Taking Action upon ACK'd FSDELFILE: again FTCOLLECTRAW!" << std::endl;
        }
        continueCycle(generation, Awaiting::Collect);
    } else if (command == TAVIR_AN) {
        KRT65RAW_TRACE(TLError) << "Unknown or unhandled received Telegram Command Name detected: " << name
                                << std::endl;
    } else {
        KRT65RAW_TRACE(TLError) << "Unknown TAVIR Telegram Command: " << codeText << "(" << static_cast<int>(command)
                                << ")" << std::endl;
    }
    if (m_beVerbose) {
        KRT65RAW_TRACE(TLDebug) << "Leaving  void KRT65raw::readAndDecodeScan(UINT8*, UINT32, Scan&)" << std::endl;
    }
}

// Decodes the collected base64 text, turns it into samples and hands them to the message handlers
// as one BLOB. Called with m_cycleMutex held. The content is cleared on both ways out, since the
// next file is appended to the same string.
void KRT65raw::publishFile()
{
    const DevicePublisher::Batch batch(getPublisher());
    // A refused batch discards the file but does not end the cycle; the delete request is already
    // on its way.
    if (!batch.isAdmitted()) {
        m_fileContent.clear();
        return;
    }
    m_contentStream.str(m_fileContent);
    // Decoding the previous file may have left the member stream at its end, and str does not
    // reset that state; without this call the next decode could read nothing.
    m_contentStream.clear();
    std::stringstream decoded;
    m_base64Decoder.decode(m_contentStream, decoded);
    if (m_beVerbose) {
        const std::string line(32, '=');
        KRT65RAW_TRACE(TLDebug) << line << "Received and decoded data:" << decoded.str() << line << std::endl;
    }
    const std::vector<UINT8> samples = extractRecvSig(decoded);
    // One character per sample. Built from iterators, so samples of value 0 are kept and do not
    // end the string.
    const std::string value(samples.begin(), samples.end());

    MeasurementList list;
    list.setListName("RawRecvSig");
    // The time is taken here, after the transfer and decoding, so it marks the publication and not
    // the moment the signal was recorded.
    list.setTimestamp(DeviceSpecificTime(time_duration(0, 0, 0), universalTime()));
    list.add(Measurement::BLOB, value);
    const UINT8 deviceId = getDeviceID();
    m_message.setDeviceID(deviceId);
    m_message.setMeasurementList(list);
    if (m_beVerbose) {
        KRT65RAW_TRACE(TLDebug) << "recvSig[0]: " << (samples.empty() ? 0 : static_cast<int>(samples[0]))
                                << ", length(recvSig): " << samples.size() << std::endl;
    }
    getSerializer().notifyMessageHandlers(m_message, deviceId);
    m_fileContent.clear();
}

#undef KRT65RAW_TRACE

} // namespace vard::research::devices
