/*
 * Tests how ConfigManager reads, checks, applies and restores the parameters of registered
 * objects. The fixture registers two gadgets and keeps a snapshot of their values; tests then send
 * changes by long name and compare bound members, value blocks and the number of apply calls.
 * Changing all blocks runs in two stages: a check that fills the values and puts them back if a
 * block is refused, then each changed object's own setValues(). Further tests cover duplicate and
 * destroyed objects, stored file configurations, and use from several threads.
 */
#include "research/device/ConfigManager.hpp"

#include "research/config/Configurable.hpp"
#include "research/comm/Interface.hpp"
#include "research/config/ParamInteger.hpp"
#include "research/messages/Serializer.hpp"
#include "support/FakeDevice.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using vard::research::AllConfigValues;
using vard::research::ConfigManager;
using vard::research::ConfigManagerAbstract;
using vard::research::Configurable;
using vard::research::ConfigValues;
using vard::research::FileConfigValues;

namespace {

// A configurable object with three parameters bound to members, and an own
// apply step that the test can make fail or throw.
class Gadget : public Configurable
{
public:
    explicit Gadget(const std::string& name) : Configurable("Gadget", name)
    {
        // The default texts are parsed into the bound members, so a new gadget holds 1.5, 3 and
        // plain, not the zeros of the member initialisers. The quotes around the label belong to
        // the text form only.
        defineParam("Gain", m_gain, "gain of the gadget", "1.5");
        defineParam("Count", m_count, "number of things", "3");
        defineParam("Label", m_label, "a text", "\"plain\"");
    }

    // Counts the call first, so refused and throwing calls are counted too. The two failure
    // switches act at different points: throwInSet leaves before any value is stored, whereas
    // setResult = false reports a failure after the base class has taken the values over.
    bool setValues(const ConfigValues& values, bool save) override
    {
        ++setCalls;
        lastSave = save;
        if (throwInSet) {
            throw std::runtime_error("device went away");
        }
        if (!Configurable::setValues(values, save)) {
            return false;
        }
        return setResult;
    }

    double m_gain = 0;
    int m_count = 0;
    std::string m_label;

    // Tells a real apply from a mere fill: the manager's fill functions change the members but
    // leave this counter alone.
    int setCalls = 0;
    bool lastSave = false;
    bool setResult = true;
    bool throwInSet = false;
};

// An integer parameter that refuses one text, so that an object can be made
// to refuse its own previous value.
class PickyCount : public vard::research::ParamInteger<int, vard::research::Param::IntegerINT32>
{
public:
    using ParamInteger::ParamInteger;
    // Refuses one exact text and leaves all others to the integer parser, so the same parameter
    // can accept a new value and later reject its old one.
    bool setByString(const std::string& text) override
    {
        return text != refused && ParamInteger::setByString(text);
    }
    std::string refused = "none";
};

// Sorts before the gadgets.
class Early : public Configurable
{
public:
    Early() : Configurable("Early", "p")
    {
        // The pointer is kept beside the defined parameter so that a test can change the refused
        // text once the object exists.
        picky = new PickyCount("Count", m_count, "count", "3");
        define(picky);
    }
    int m_count = 0;
    PickyCount* picky = nullptr;
};

// The smallest concrete Interface, needed to see that interfaces land among the system values of a
// file configuration.
class FakeInterface : public vard::research::Interface
{
public:
    FakeInterface() : Interface("FakeInterface", "wire") {}
    bool open() override { return true; }
    void close() override {}
    bool isOpen() const override { return true; }
};

// Builds a block from just the parameters named, without type or name, so a test can send partial
// changes.
ConfigValues values(std::initializer_list<std::pair<const char*, const char*>> entries)
{
    ConfigValues block;
    for (const auto& [key, value] : entries) {
        block[key] = value;
    }
    return block;
}

// The order of the list given here does not matter: blocks are handled sorted by long name, which
// the tests on partial failure rely on.
AllConfigValues set(std::initializer_list<std::pair<std::string, ConfigValues>> entries)
{
    AllConfigValues all;
    for (const auto& [longName, block] : entries) {
        all[longName] = block;
    }
    return all;
}

class ConfigManagerTest : public ::testing::Test
{
protected:
    ConfigManagerTest()
    {
        manager.registerConfig(&a);
        manager.registerConfig(&b);
        // Taken after both registrations, so the snapshot holds the defaults of both gadgets.
        saved = manager.getAllValues();
    }

    // Every parameter of both objects holds its value from before.
    void expectUnchanged()
    {
        // Compares the value texts as well as the members, since a restore has to reach the bound
        // variables too.
        EXPECT_EQ(manager.getAllValues(), saved);
        EXPECT_DOUBLE_EQ(a.m_gain, 1.5);
        EXPECT_EQ(a.m_count, 3);
        EXPECT_EQ(b.m_label, "plain");
    }

    testsupport::TraceCapture trace;
    // The gadgets are declared before the manager and so outlive it; the manager never holds a
    // dead fixture object.
    Gadget a{"a"};
    Gadget b{"b"};
    ConfigManager manager;
    AllConfigValues saved;
    // A long name is the type, a blank and the object name in quotes; it is the key for all calls
    // below.
    const std::string nameA = "Gadget \"a\"";
    const std::string nameB = "Gadget \"b\"";
};

} // namespace

TEST_F(ConfigManagerTest, ReadsAndChangesOneBlockByLongName)
{
    const AllConfigValues all = manager.getAllValues();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all.at(nameA).at("Gain"), a.getValues().at("Gain"));
    EXPECT_EQ(manager.getAllInfos().at(nameB).getLongName(), nameB);

    // Parameters not named in the block keep their values, and the other gadget is not touched.
    EXPECT_TRUE(manager.setValues(nameA, values({{"Count", "7"}}), false));
    EXPECT_EQ(a.m_count, 7);
    EXPECT_EQ(a.setCalls, 1);
    EXPECT_EQ(b.m_count, 3);

    // Equal values are not applied again unless they are to be saved.
    const ConfigValues current = a.getValues();
    // The block equals the current values in full, so setValues() of the gadget is not called, yet
    // the result is still true.
    EXPECT_TRUE(manager.setValues(nameA, current, false));
    EXPECT_EQ(a.setCalls, 1);
    EXPECT_TRUE(manager.setValues(nameA, current, true));
    EXPECT_EQ(a.setCalls, 2);
    EXPECT_TRUE(a.lastSave);
    // A gadget has no means of storing values permanently. That is only traced; the call still
    // counts as successful.
    EXPECT_TRUE(trace.contains("is unable to save the parameters permanently"));

    // fillValues bypasses the object's own apply step.
    EXPECT_TRUE(manager.fillValues(nameB, values({{"Label", "\"new\""}})));
    EXPECT_EQ(b.m_label, "new");
    EXPECT_EQ(b.setCalls, 0);
    EXPECT_FALSE(manager.fillValues("Gadget \"c\"", values({{"Label", "\"new\""}})));
}

TEST_F(ConfigManagerTest, RefusesUnknownNamesAndValues)
{
    EXPECT_FALSE(manager.setValues("Gadget \"c\"", values({{"Count", "7"}}), false));
    EXPECT_TRUE(trace.contains("Error\tCould not find Configurable object with longname \"Gadget \"c\"\""));
    // Case matters in long names.
    EXPECT_FALSE(manager.setValues("gadget \"a\"", values({{"Count", "7"}}), false));

    // One refused value: the object keeps its previous values.
    EXPECT_FALSE(manager.setValues(nameA, values({{"Gain", "2.5"}, {"Count", "many"}}), false));
    // Gain 2.5 is valid by itself, but "many" is no integer, so Gain must be back at 1.5 as well.
    expectUnchanged();
    EXPECT_FALSE(manager.setValues(nameA, values({{"Nothing", "1"}}), false));
    expectUnchanged();
}

TEST_F(ConfigManagerTest, ChangesAllBlocks)
{
    // Whole blocks, as the dialogs send them.
    ConfigValues changeA = a.getValues();
    changeA["Gain"] = "2.5";
    ConfigValues changeB = b.getValues();
    changeB["Count"] = "9";
    const AllConfigValues change = set({{nameA, changeA}, {nameB, changeB}});
    // The first of these blocks differs from the current values only in Gain, the second only in
    // Count; each gadget gets a single apply call.
    EXPECT_TRUE(manager.setAllValues(change, false));
    EXPECT_DOUBLE_EQ(a.m_gain, 2.5);
    EXPECT_EQ(b.m_count, 9);
    // Each object applied its change once, through its own setValues.
    EXPECT_EQ(a.setCalls, 1);
    EXPECT_EQ(b.setCalls, 1);

    // Applying the same again is no change; saving it forces the call.
    EXPECT_TRUE(manager.setAllValues(manager.getAllValues(), false));
    EXPECT_EQ(a.setCalls, 1);
    EXPECT_EQ(b.setCalls, 1);
    // The save flag overrides the comparison with the current values, so both counters go from 1
    // to 2.
    EXPECT_TRUE(manager.setAllValues(manager.getAllValues(), true));
    EXPECT_EQ(a.setCalls, 2);
    EXPECT_TRUE(b.lastSave);

    // A block naming only some parameters is always applied.
    EXPECT_TRUE(manager.setAllValues(set({{nameB, values({{"Count", "9"}})}}), false));
    // Count is already 9, but a block with one of three parameters does not equal the full block,
    // so the call is made and the counter goes from 2 to 3.
    EXPECT_EQ(b.setCalls, 3);
}

TEST_F(ConfigManagerTest, FailedCheckRestoresEveryParameter)
{
    // In each case the failing long name sorts after that of gadget a, so a has already been
    // changed when the failure is met and really needs restoring.
    const struct
    {
        const char* name;
        AllConfigValues change;
    } cases[] = {
        // The second block is refused after the first was filled.
        {"refused value", set({{nameA, values({{"Gain", "2.5"}, {"Label", "\"x\""}})},
                               {nameB, values({{"Count", "many"}})}})},
        {"unknown parameter", set({{nameA, values({{"Count", "4"}})}, {nameB, values({{"Colour", "red"}})}})},
        {"unregistered object", set({{nameA, values({{"Count", "4"}})}, {"Gadget \"z\"", values({{"Count", "4"}})}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Otherwise the message of the previous case would satisfy the trace check of this one.
        trace.clear();
        EXPECT_FALSE(manager.setAllValues(c.change, false));
        expectUnchanged();
        // The check stage only fills values; no object may run its own apply step before every
        // block has been accepted.
        EXPECT_EQ(a.setCalls, 0);
        EXPECT_EQ(b.setCalls, 0);
        EXPECT_TRUE(trace.contains("Debug\tCould not fillAllValues()"));
    }

    // fillAllValues without restoring leaves the blocks before the failing one.
    EXPECT_FALSE(manager.fillAllValues(cases[0].change, false));
    // With restoring switched off, gadget a keeps the 2.5 filled in before the block of gadget b
    // was refused.
    EXPECT_DOUBLE_EQ(a.m_gain, 2.5);
    EXPECT_TRUE(manager.fillAllValues(saved));
    expectUnchanged();
}

TEST_F(ConfigManagerTest, RestoreGoesOnPastAnObjectThatRefusesItsOldValues)
{
    Early early;
    manager.registerConfig(&early);
    const std::string nameEarly = "Early \"p\"";
    // From here on the parameter rejects the very text it now holds. The change to 4 still works,
    // but putting the old value back does not.
    early.picky->refused = early.getValues().at("Count");
    const AllConfigValues change = set({{nameEarly, values({{"Count", "4"}})},
                                        {nameA, values({{"Gain", "2.5"}})},
                                        {nameB, values({{"Count", "many"}})}});
    // Early takes 4, gadget a takes 2.5, then gadget b refuses "many". The restore fails at Early,
    // and has to go on to gadget a, which would otherwise stay at 2.5.
    EXPECT_FALSE(manager.setAllValues(change, false));
    // The object that refused its old value keeps the new one, but the
    // objects after it are put back all the same.
    EXPECT_EQ(early.m_count, 4);
    EXPECT_DOUBLE_EQ(a.m_gain, 1.5);
    EXPECT_EQ(b.m_count, 3);
    EXPECT_TRUE(trace.contains("Error\tCould not restore the previous values of Configurable object with longname "
                               "\"Early \"p\"\""));
    // The object is local and dies before the fixture's manager, so its entry is removed first.
    manager.unregisterConfig(&early);
}

TEST_F(ConfigManagerTest, FailingApplyStepKeepsTheOthersApplied)
{
    // Gadget b passes the check and then reports failure from its own apply step.
    b.setResult = false;
    const AllConfigValues change = set({{nameA, values({{"Gain", "2.5"}})}, {nameB, values({{"Count", "9"}})}});
    EXPECT_FALSE(manager.setAllValues(change, false));
    // Once applying has begun nothing is rolled back: gadget a keeps its new value although the
    // whole call returned false.
    EXPECT_DOUBLE_EQ(a.m_gain, 2.5);
    EXPECT_EQ(b.setCalls, 1);

    // An object that throws in its apply step is a failure, not an escape.
    a.throwInSet = true;
    // The manager catches the exception, traces its text and returns false, so callers need to
    // look only at the result.
    EXPECT_FALSE(manager.setValues(nameA, values({{"Gain", "3.5"}}), false));
    EXPECT_TRUE(trace.contains("device went away"));
}

TEST_F(ConfigManagerTest, RegistryRulesAndLiveness)
{
    // Same type and name as the fixture's first gadget, hence the same long name.
    Gadget twin("a");
    try {
        manager.registerConfig(&twin);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()),
                  "ConfigManager::registerConfig: The Configurable::longName of the newly registered object was "
                  "already registered before, i.e. there is a duplicate type+name pair in this system. Duplicate "
                  "longName is \"Gadget \"a\"\"");
    }
    // The refused twin cannot take the first one's entry away.
    manager.unregisterConfig(&twin);
    // Unregistering goes by the object and not just by its long name; otherwise gadget a would
    // have lost its entry and this call would fail.
    EXPECT_TRUE(manager.setValues(nameA, values({{"Count", "5"}}), false));
    EXPECT_EQ(a.m_count, 5);
    EXPECT_EQ(twin.m_count, 3);

    // Null pointers are ignored in both directions, so the number of objects stays at two.
    manager.registerConfig(nullptr);
    manager.unregisterConfig(nullptr);
    EXPECT_EQ(manager.getAllValues().size(), 2u);

    // An object destroyed without unregistering is skipped, never touched.
    {
        // The inner scope destroys the gadget while its entry is still in the manager.
        Gadget shortLived("c");
        manager.registerConfig(&shortLived);
        EXPECT_EQ(manager.getAllValues().size(), 3u);
    }
    EXPECT_EQ(manager.getAllValues().size(), 2u);
    EXPECT_EQ(manager.getAllInfos().size(), 2u);
    // The entry of the dead object remains, which is why the message says that it is no longer
    // alive rather than that it could not be found.
    EXPECT_FALSE(manager.setValues("Gadget \"c\"", values({{"Count", "5"}}), false));
    EXPECT_TRUE(trace.contains("Error\tConfigurable object with longname \"Gadget \"c\"\" is no longer alive and values "
                               "cannot be set."));

    manager.unregisterConfig(&b);
    // Only gadget a is left; the entry of the destroyed gadget c does not count.
    EXPECT_EQ(manager.getAllValues().size(), 1u);
}

TEST_F(ConfigManagerTest, FileConfigurationFromObjectsOrStored)
{
    vard::research::Serializer bus;
    auto device = testsupport::PlainFakeDevice::create("cam", bus, testsupport::PlainFakeDevice::block("cam", "4"));
    FakeInterface wire;
    manager.registerConfig(device.get());
    manager.registerConfig(&wire);

    const FileConfigValues built = manager.getFileConfigValues();
    // With nothing stored, the configuration is built from the live objects: the device and the
    // interface become system values, the two gadgets config values.
    EXPECT_EQ(built.getSystemValues().size(), 2u);
    EXPECT_EQ(built.getSystemValues().at("FakeDevice \"cam\"").at("DeviceID"), device->getValues().at("DeviceID"));
    EXPECT_EQ(built.getSystemValues().count("FakeInterface \"wire\""), 1u);
    EXPECT_EQ(built.getConfigValues().size(), 2u);
    EXPECT_EQ(built.getConfigValues().at(nameA), a.getValues());
    EXPECT_TRUE(built.getCANParserList().empty());
    EXPECT_TRUE(built.getGraphConnections().empty());

    // A stored configuration without blocks does not count.
    FileConfigValues onlyParsers;
    AllConfigValues parsers;
    parsers[nameA] = values({{"Bus", "1"}});
    // Only the parser list is filled. As there are neither system nor config blocks, the manager
    // goes on building the configuration from its objects.
    onlyParsers.setCANParserList(parsers);
    manager.setFileConfigValues(onlyParsers);
    EXPECT_EQ(manager.getFileConfigValues(), built);

    FileConfigValues stored;
    // No such worker is registered. Once a configuration with blocks is stored, it is returned as
    // it is, without a look at the registered objects.
    stored.setConfigValues(set({{"Worker \"w\"", values({{"Gain", "1"}})}}));
    manager.setFileConfigValues(stored);
    EXPECT_EQ(manager.getFileConfigValues(), stored);

    manager.unregisterConfig(device.get());
    manager.unregisterConfig(&wire);
}

TEST_F(ConfigManagerTest, UsedThroughTheInterfaceFromSeveralThreads)
{
    // Calls go through the const base class, so setting values must work on a const reference.
    const ConfigManagerAbstract& configuration = manager;
    // The threads only set this flag, which is atomic because several of them may write it; the
    // expectation itself is left to the main thread.
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 30; ++i) {
                // Each thread has its own range of numbers, 0 to 29, 100 to 129 and 200 to 229, so
                // the threads keep overwriting one another with different values.
                const std::string count = std::to_string(t * 100 + i);
                if (!configuration.setAllValues(set({{nameA, values({{"Count", count.c_str()}})}}), false)) {
                    failed = true;
                }
                // Not an exact comparison, because the extra gadget registered by the main thread
                // may or may not be present at this moment.
                if (configuration.getAllValues().size() < 2u) {
                    failed = true;
                }
            }
        });
    }
    // Registration goes on at the same time.
    for (int i = 0; i < 30; ++i) {
        Gadget extra("extra");
        manager.registerConfig(&extra);
        // Frees the long name, which the object of the next round uses again.
        manager.unregisterConfig(&extra);
    }
    for (auto& thread : threads) {
        // All threads must have ended before the flag is read and before the manager they use is
        // destroyed.
        thread.join();
    }
    EXPECT_FALSE(failed);
    EXPECT_EQ(manager.getAllValues().size(), 2u);
}
