/*
 * Holds one table of the settings keys with their types and default texts, and reads settings
 * through it. A read finds the key's row, converts the default text to the row's type and lets
 * QSettings return either the stored value or that default. The flag, bits and keyword readers
 * build on readSetting() and differ only in how they convert its result. A new key needs a row
 * here first, because reading a key that has no row throws.
 */
#include "common/SettingsKeys.hpp"

#include <QSettings>

#include <array>
#include <stdexcept>
#include <string>

namespace {

using T = SettingsType;

// Texts shared by many rows to say who reads a key. No function in this file branches on them, so
// they serve as information; the lookups use only the key, the type and the default text.
const char kReaders3D[] = "3D view";
const char kReadersColouring[] = "scan colouring";
const char kReadersShell[] = "shell";
const char kReadersLive[] = "live connection";
const char kReadersLiveCamera[] = "live connection, camera view";
const char kReadersCamera[] = "camera view";

// Every reader of a key takes its default and its comparison from this one
// table, so that the windows that share a key cannot disagree about it (the
// preferences' definitions decide, e.g. "view/scan" compared exactly and the
// defaults of "view3d/scanClutter" and "showSpeedWarning").
// clang-format off
const std::array kSettingsKeyTable{
    // General
    SettingsKey{"language", T::String, "German", nullptr, nullptr},
    SettingsKey{"units", T::String, "metric", "3D view, object table, vehicle view, ruler, label tool", nullptr},
    SettingsKey{"view3d/fontSize", T::Int, "11", kReaders3D, nullptr},
    SettingsKey{"view3d/backGroundColor", T::Colour, "black", kReaders3D, nullptr},
    SettingsKey{"view3d/gridColor", T::Colour, "#a0a0a4", kReaders3D,
                "the preferences window stores Qt's grey when it first reads an empty store"},
    SettingsKey{"general/globalView", T::Flag, "0", kReaders3D, nullptr},
    SettingsKey{"view3d/showLayerLegend", T::Flag, "0", kReaders3D, nullptr},
    SettingsKey{"showAbsTimeStamps", T::Flag, "0", kReadersShell, nullptr},
    SettingsKey{"showTimestampsInWidgets", T::Flag, "0", "3D view, camera view", nullptr},
    SettingsKey{"showSpeedWarning", T::Flag, "0", kReadersShell, nullptr},
    SettingsKey{"showScannerAngleLines", T::Flag, "0", kReaders3D, nullptr},
    SettingsKey{"movieFolder", T::String, "", "shell (snapshot series)",
                "empty: a private folder of the user's own (defaultMovieFolder), shown as the field's hint"},
    SettingsKey{"movieFps", T::Double, nullptr, nullptr, nullptr},
    SettingsKey{"smoothVideoOnSave", T::Int, nullptr, "shell (cutting and labelled copies)", nullptr},
    // Scans
    SettingsKey{"view3d/scanPointSize", T::Int, "4", kReadersColouring, nullptr},
    SettingsKey{"view/deinterlaceMethod", T::String, "None", kReadersColouring, nullptr},
    SettingsKey{"view3d/hideTransparentEchoes", T::Flag, "0", kReadersColouring, nullptr},
    SettingsKey{"view/scanEPW", T::Flag, "0", kReaders3D, nullptr},
    SettingsKey{"view/scanEPW/mode", T::String, "full", kReaders3D, nullptr},
    SettingsKey{"view/scanAfterGlow", T::Flag, "0", kReaders3D, nullptr},
    SettingsKey{"view/scanAfterGlow/size", T::Int, "15", kReaders3D, nullptr},
    SettingsKey{"view3d/scanValid", T::Flag, "1", kReadersColouring, nullptr},
    SettingsKey{"view3d/scanRain", T::Flag, "0", kReadersColouring, nullptr},
    SettingsKey{"view3d/scanDirt", T::Flag, "0", kReadersColouring, nullptr},
    SettingsKey{"view3d/scanGround", T::Flag, "0", kReadersColouring, nullptr},
    SettingsKey{"view3d/scanBackground", T::Flag, "0", kReadersColouring, nullptr},
    SettingsKey{"view3d/scanReflector", T::Flag, "0", kReadersColouring, nullptr},
    SettingsKey{"view3d/scanClutter", T::Flag, "1", kReadersColouring, nullptr},
    SettingsKey{"view/scan", T::String, "layers", "scan colouring, view menu (which writes it too)",
                "every reader compares it exactly; a text that is no keyword leaves the scan colouring's mode and "
                "the preferences window's radio buttons as they were and checks no colour-mode action"},
    SettingsKey{"view3d/scanLayerEchoMatrixEnabled", T::Flag, nullptr, kReadersColouring, nullptr},
    SettingsKey{"view3d/scanLayerEchoMatrix", T::UInt, nullptr, kReadersColouring, nullptr},
    // Objects
    SettingsKey{"view/objectBoxes", T::Flag, "0", kReaders3D, nullptr},
    SettingsKey{"view/objectContours", T::Flag, "0", kReaders3D, nullptr},
    SettingsKey{"view/objectBoxes/direction", T::Flag, "0", kReaders3D, nullptr},
    SettingsKey{"view/objectBoundingBoxes", T::Flag, "0", kReaders3D, nullptr},
    SettingsKey{"view/showObject3DModel", T::Bool, "false", "3D view, model chooser", nullptr},
    SettingsKey{"view3d/objectColorFromClassification", T::Flag, "0", kReadersColouring, nullptr},
    SettingsKey{"view/objectMinimumAge", T::Int, "0", kReaders3D, nullptr},
    SettingsKey{"view/objectVelVectors", T::String, "off", kReaders3D, nullptr},
    SettingsKey{"viewobject/deinterlaceMethod", T::String, "None", kReadersShell, nullptr},
    SettingsKey{"view/objectAnnotationsVx", T::Flag, "0", kReaders3D, nullptr},
    SettingsKey{"view/objectAnnotationsAge", T::Flag, "0", kReaders3D, nullptr},
    SettingsKey{"view/objectAnnotationsVAbs", T::Flag, "0", kReaders3D, nullptr},
    SettingsKey{"view/objectAnnotationsClassification", T::Flag, "0", kReaders3D, nullptr},
    SettingsKey{"view/objectAnnotationsId", T::Flag, "0", kReaders3D, nullptr},
    SettingsKey{"view/objectAnnotationsClassificationQuality", T::Flag, "0", kReaders3D, nullptr},
    SettingsKey{"view/objectAnnotationsVy", T::Flag, "0", kReaders3D, nullptr},
    SettingsKey{"view3d/enableObjectFilter", T::Flag, "0", kReadersColouring, nullptr},
    SettingsKey{"view3d/objectFilterFlags", T::UInt, "0xFFFFFFFF", kReadersColouring,
                "eleven class bits (0 to 10) are written; the scan colouring also knows class 11, whose bit is "
                "never set"},
    // Live Camera
    SettingsKey{"extraCamera/enable", T::Flag, "0", kReadersLive, nullptr},
    SettingsKey{"extraCamera/device", T::String, "/dev/video0", kReadersLive, nullptr},
    SettingsKey{"extraCamera/resolution", T::String, "640x480", kReadersLive, nullptr},
    SettingsKey{"extraCamera/extraCameraHOpenAngle", T::Double, "1.1386528", kReadersLiveCamera, nullptr},
    SettingsKey{"extraCamera/extraCameraVOpenAngle", T::Double, "0.895", kReadersLiveCamera, nullptr},
    SettingsKey{"extraCamera/mountingAngleYaw", T::Double, "0", kReadersLiveCamera, nullptr},
    SettingsKey{"extraCamera/mountingAnglePitch", T::Double, "0", kReadersLiveCamera, nullptr},
    SettingsKey{"extraCamera/mountingAngleRoll", T::Double, "0", kReadersLiveCamera, nullptr},
    SettingsKey{"extraCamera/mountingOffsetX", T::Double, "0", kReadersLiveCamera, nullptr},
    SettingsKey{"extraCamera/mountingOffsetY", T::Double, "0", kReadersLiveCamera, nullptr},
    SettingsKey{"extraCamera/mountingOffsetZ", T::Double, "0", kReadersLiveCamera, nullptr},
    // Video Overlay
    SettingsKey{"videoOverlay/showScanData", T::Flag, "0", kReadersCamera, nullptr},
    SettingsKey{"videoOverlay/useLiveCameraMounting", T::Flag, "0", kReadersCamera, nullptr},
    // CAN
    SettingsKey{"extraCAN/enable", T::Flag, "0", kReadersLive, nullptr},
    SettingsKey{"extraCAN/device", T::String, "/dev/pcan0", kReadersLive, nullptr},
    SettingsKey{"extraCAN/baudrate", T::String, "500 kBaud", kReadersLive, nullptr},
    // Log
    SettingsKey{"view3d/showAllGroups", T::Flag, "1", kReaders3D, nullptr},
    SettingsKey{"view3d/showGroups", T::Array, "", kReaders3D, nullptr},
    // Advanced
    SettingsKey{"view/showOccupancyGrid", T::Flag, "0", kReaders3D, nullptr},
    SettingsKey{"view/showGroundMap", T::Flag, "0", kReaders3D, nullptr},
    SettingsKey{"view/showFreeSpaceMap", T::Flag, "0", kReaders3D, nullptr},
    SettingsKey{"view/labeledObjects", T::Flag, "1", "3D view, label tool (which also stores 1)", nullptr},
    SettingsKey{"view/showSegmentBoxes", T::Flag, "0", kReaders3D, nullptr},
    SettingsKey{"osmDbFilename", T::String, nullptr, nullptr, nullptr},
    SettingsKey{"accessCodeFile", T::String, "", "controller (scanner logins of live connections)", nullptr},
    SettingsKey{"streetmap/tileSource", T::String, nullptr, "street map",
                "absent: the standard OpenStreetMap tile server (StreetMapWidget::defaultTileSource)"},
};
// clang-format on

} // namespace

// The span refers to the static table itself, so it stays valid while the program runs and follows
// the table's order.
std::span<const SettingsKey> getSettingsKeys()
{
    return kSettingsKeyTable;
}

// Searches the table from the top and compares the whole key exactly, including upper and lower
// case. The reference stays valid because the table is static.
const SettingsKey& getSettingsKey(std::string_view key)
{
    for (const SettingsKey& row : kSettingsKeyTable) {
        if (key == row.key) {
            return row;
        }
    }
    // A misspelt key fails loudly here instead of quietly reading as an absent setting. Callers
    // that pass a key from outside the table must be ready for the exception.
    throw std::out_of_range("settings key not in the table: " + std::string(key));
}

QVariant getSettingsDefault(std::string_view key)
{
    const SettingsKey& row = getSettingsKey(key);
    // A null default means there is none, and the result is an invalid QVariant. An empty text is
    // different: for a String row such as "movieFolder" it is a real default, the empty string.
    if (row.defaultText == nullptr) {
        return {};
    }
    const QString text = QString::fromLatin1(row.defaultText);
    switch (row.type) {
    case SettingsType::Flag:
    case SettingsType::Int:
        // Flags share the integer conversion, so their defaults must be written as "0" or "1"; a
        // text such as "true" would become 0.
        return text.toInt();
    case SettingsType::Bool:
        // Only the exact text "true" counts, and any other default text means false.
        return text == QLatin1String("true");
    case SettingsType::UInt:
        // Base 0 lets the prefix choose the number base, which the default "0xFFFFFFFF" needs: it
        // becomes 4294967295, whereas base 10 would reject it and give 0.
        return text.toUInt(nullptr, 0);
    case SettingsType::Double:
        return text.toDouble();
    case SettingsType::String:
        return text;
    case SettingsType::Colour:
        // Accepts both forms used in the table, a colour name such as "black" and a hex text such
        // as "#a0a0a4".
        return QColor::fromString(text);
    case SettingsType::Array:
        // Arrays have no single default value, so they leave the switch and give an invalid
        // QVariant.
        break;
    }
    return {};
}

// The default is used only when the key is absent. A stored value of the wrong kind is returned as
// it is, and the caller's conversion decides what becomes of it.
QVariant readSetting(const QSettings& settings, std::string_view key)
{
    const SettingsKey& row = getSettingsKey(key);
    return settings.value(QLatin1String(row.key), getSettingsDefault(key));
}

// Any number other than 0 is on. A stored text "true" converts to 0 and would read as off, so keys
// of type Bool should not be read with this.
bool readSettingsFlag(const QSettings& settings, std::string_view key)
{
    return readSetting(settings, key).toInt() != 0;
}

// With neither a stored value nor a default the result is 0. This is the case for
// "view3d/scanLayerEchoMatrix" in an empty store, so its mask then has no bit set.
std::uint32_t readSettingsBits(const QSettings& settings, std::string_view key)
{
    return readSetting(settings, key).toUInt();
}

// Returns the position of the stored word in the caller's list, so the order of that list carries
// the meaning. If "off", "layers" and "segments" are passed, a stored "segments" gives 2.
int readSettingsKeyword(const QSettings& settings, std::string_view key, std::span<const char* const> words)
{
    const QString text = readSetting(settings, key).toString();
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The comparison is exact, so "Layers" does not match "layers".
        if (text == QLatin1String(words[i])) {
            return static_cast<int>(i);
        }
    }
    // Tells the caller that the text is no keyword; check for it before using the result as an
    // index or a mode.
    return -1;
}
