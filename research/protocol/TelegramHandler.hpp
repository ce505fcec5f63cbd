// A request builder bound to one TavirDevice: each operation composes one
// MaVo-A command (in a buffer of 128 bytes), sends it through the device
// (which adds the hub prefix and frames it) and, for most operations, waits
// for the answer through the device. Besides variants of the device's own
// actions it carries the hub variables of the scanner and the file-transfer
// methods of the raw-data driver. A command that does not fit the buffer, or
// whose names hold a framing byte, is refused with an Error line and nothing
// is sent.
//
// The waiting operations run on the thread that drives the device; the
// file-transfer methods only send and may be called from the device's
// receive path.
#pragma once

#include "research/runtime/Types.hpp"
#include "research/protocol/TavirCommand.hpp"
#include "research/protocol/mavoa.hpp"

#include <string>

namespace vard::research::devices {

class TavirDevice;
class TavirCommandText;

class TelegramHandler
{
public:
    static constexpr std::size_t kComposeBufferSize = 128;

    static const std::string METHODNAME_LOGIN;
    static const std::string METHODNAME_LOGOUT;
    static const std::string VARIABLENAME_DEVICEIDENT;
    static const std::string EVENTNAME_SUBSCRIBE_SCANS;
    static const std::string VARIABLENAME_SYHUB;
    static const std::string VARIABLENAME_SYSTAL;
    static const std::string VARIABLENAME_SCWDGLVL;
    static const std::string METHODNAME_FTCOLLECTRAW;
    static const std::string METHODNAME_FSOPFILE;
    static const std::string METHODNAME_FSRDFILE;
    static const std::string METHODNAME_FSCLFILE;
    static const std::string METHODNAME_FSDELFILE;

    // `device` is not owned and must outlive the handler; its verbose flag is
    // copied now.
    explicit TelegramHandler(TavirDevice* device);
    virtual ~TelegramHandler() = default;

    // The device's sendCommandBuffer.
    bool sendCommandBuffer(const UINT8* payload, UINT16 length);
    static TavirCommand mavoA_decodeCommand(mavoa::TokenCursor* text);

    bool action_subscribeEvent(const std::string& event);
    bool action_unsubscribeEvent(const std::string& event);
    bool action_getScannerTypeAndVersion();
    // Level 3 with the installation's access code of that level.
    bool action_login();
    bool action_logout();

    void Tavir_Get_Var(TavirCommand read, const std::string& variable);
    void Tavir_Set_Var(TavirCommand write, const std::string& variable, UINT8 value);
    // Waits for "MA" and then for "AN" with the method name, each up to 2000 ms.
    void expectMNAnswer(const std::string& method);

    void setHubFuncEnable(UINT8 enable);
    void getHubFuncEnable();
    void setStandAlone(UINT8 standAlone);
    void getStandAlone();
    void setSCWatchdogLevel(UINT8 level);
    void getSCWatchdogLevel();

    // `angle` in radians, sent in degrees as the bit pattern of a float.
    bool invokeMethodByName_FTCOLLECTRAW(const std::string& method, const std::string& fileName, float angle,
                                         UINT16 count);
    bool invokeMethodByName_FSOPFILE(const std::string& fileName);
    // Sends the low 16 bits of `fileId`.
    bool invokeMethodByName_OnFileId(const std::string& method, const UINT32& fileId);

    static void mavoA_decodeScannerTypeAndVersion(mavoa::TokenCursor* text, std::string& type, std::string& version);
    static void mavoA_decodeAccessMode(mavoa::TokenCursor* text, bool& loggedIn);
    static void mavoA_decodeLogout(mavoa::TokenCursor* text, bool& loggedIn);
    static bool mavoA_decodeEventAnswer(mavoa::TokenCursor* text);
    static std::string tavirErrorCodeToString(UINT16 code);

private:
    bool send(TavirCommandText& command);
    bool sendAndWait(TavirCommandText& command, TavirCommand answer, const std::string& name);

    TavirDevice* m_device;
    bool m_beVerbose;
};

} // namespace vard::research::devices
