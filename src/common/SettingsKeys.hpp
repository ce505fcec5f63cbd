// The keys of the workbench's settings store that the preferences window
// reads and writes: the key text, the type of the value as stored, the default
// the window uses when the key is absent, and the other readers. It is the one
// place where these defaults live; the other windows that read a key take its
// default from here too, and where one of them still keeps a different default
// or reads the value differently, its row says so.
//
// Stored types:
// - Flag: the integer 1 (checked) or 0; any non-zero integer reads as checked.
// - Bool: a boolean.
// - Int, Double, String, Colour: an integer, a decimal, a text, a colour.
// - UInt: an unsigned 32-bit bit set. Written as an unsigned number and read
//   back with QVariant::toUInt(): the INI backend gives the value back as text,
//   and a set with bit 31 does not convert to a (signed) int.
// - Array: the store's array form (a size plus numbered entries).
#pragma once

#include <QColor>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <span>
#include <string_view>

class QSettings;

enum class SettingsType { Flag, Bool, Int, UInt, Double, String, Colour, Array };

struct SettingsKey
{
    const char* key;
    SettingsType type;
    // The default as text (a number, a keyword, a colour name); null when the
    // preferences window never reads the key.
    const char* defaultText;
    // The other parts of the workbench that read the key; null when none does.
    const char* otherReaders;
    // What one of the readers does beyond this row; null when there is
    // nothing to add.
    const char* readerDifference;
};

// Every key the preferences window reads or writes, in the order of its tabs.
std::span<const SettingsKey> getSettingsKeys();

// The row of `key`; throws std::out_of_range for a key that is not in the table.
const SettingsKey& getSettingsKey(std::string_view key);

// The default of `key` as a value of its stored type: int (Flag, Int), bool,
// uint, double, QString, QColor; an invalid value for an array or a key
// without a default.
QVariant getSettingsDefault(std::string_view key);

// The readers of the stored values. Every window reads a key of the table
// through these, so that all of them see the same value with the same default.

// The stored value of `key`, its default when the key is absent.
QVariant readSetting(const QSettings& settings, std::string_view key);

// A Flag key: any non-zero integer is set.
bool readSettingsFlag(const QSettings& settings, std::string_view key);

// A UInt key (a bit set): every bit, bit 31 included.
std::uint32_t readSettingsBits(const QSettings& settings, std::string_view key);

// A String key holding one of `words`: the index of the word that the stored
// text equals exactly (case-sensitive), -1 when it is none of them.
int readSettingsKeyword(const QSettings& settings, std::string_view key, std::span<const char* const> words);
