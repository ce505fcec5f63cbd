/*
 * Checks Configurable, an object whose named parameters write straight into members of the class
 * derived from it. Values come in through fillValues() or setValues() from a ConfigValues block,
 * or through read() from text, and go out through getValues(), getInfos() and toString(). The
 * cases cover name lookup, required and out-of-range values, restoring after a failure,
 * assignment, and taking over the parameters of a member object. TraceCapture collects the
 * messages that go with refusals. The last cases run a writer and a reader at once, because
 * parameters and snapshots share one lock.
 */
#include "research/config/Configurable.hpp"

#include "research/config/ParamInteger.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace vard::research;
using testsupport::TraceCapture;

namespace {

// An integer parameter that counts its setByString calls.
class CountingInt : public ParamInteger<int, Param::IntegerINT32>
{
public:
    CountingInt(const std::string& name, int& value, const std::string& defaultText)
        : ParamInteger<int, Param::IntegerINT32>(name, value, "counting", defaultText)
    {
    }
    bool setByString(const std::string& text) override
    {
        // Counts before the text is parsed, so a refused text is counted too. An unchanged count
        // means that the call was skipped altogether.
        ++calls;
        return ParamInteger<int, Param::IntegerINT32>::setByString(text);
    }
    int calls = 0;
};

// Binds six parameters to members, defined in an order that is not alphabetical so that sorting
// shows. "Port" has an empty default, which makes it required: a new object is not valid until a
// value for it has been given. The other five start with their defaults.
class TestObject : public Configurable
{
public:
    explicit TestObject(const std::string& name = "front") : Configurable("KRT21", name)
    {
        defineParam<float>("ScanFrequency", m_frequency, "The scan frequency", "12.5");
        // The object takes over the parameter once define() succeeds. The pointer is kept just to
        // read the call count, and must not be deleted here.
        m_counting = new CountingInt("Count", m_count, "3");
        define(m_counting);
        define<ParamBool>("Enabled", m_enabled, "Whether it is on", "true");
        defineParam<UINT16>("Port", m_port, "Required port", "");
        defineParam<std::string>("Label", m_label, "A label", "abc");
        // The last two arguments are the limits of the value; the tests use 11 and 20 as values
        // outside them.
        define(new ParamInteger<int, Param::IntegerINT32>("Bounded", m_bounded, "0 to 10", "5", Param::Maintainer,
                                                           "", 0, 10));
    }

    float m_frequency = 0;
    int m_count = 0;
    bool m_enabled = false;
    UINT16 m_port = 0;
    std::string m_label;
    int m_bounded = 0;
    CountingInt* m_counting;
};

// Builds a block that matches TestObject's type and default name. It enters names through
// operator[], so there is no check for case, and the entries are later visited in name order,
// whatever order the caller wrote them in.
ConfigValues block(std::initializer_list<std::pair<const std::string, std::string>> entries)
{
    ConfigValues values("KRT21", "front");
    for (const auto& e : entries) {
        values[e.first] = e.second;
    }
    return values;
}

// Returns the exception text so that a test can compare it whole. If nothing is thrown, the marker
// text makes that comparison fail; an exception of another type passes through to the test.
std::string invalidArgumentText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "<no std::invalid_argument>";
}

} // namespace

TEST(ConfigurableTest, NamesAndLongName)
{
    // An empty name is replaced by the type, so the long name never shows empty quotes for it.
    const TestObject unnamed("");
    EXPECT_EQ(unnamed.getType(), "KRT21");
    EXPECT_EQ(unnamed.getName(), "KRT21");
    EXPECT_EQ(unnamed.getLongName(), "KRT21 \"KRT21\"");
    EXPECT_EQ(Configurable::toLongName("KRT21", "front"), "KRT21 \"front\"");
    EXPECT_TRUE(unnamed.isAlive());
}

TEST(ConfigurableTest, FromLongNameSplitsAtQuoteCharacters)
{
    struct Case
    {
        const char* longName;
        const char* type;
        const char* name;
    };
    // Without a closed pair of quotes the name falls back to the type, as for a lone KRT21 or an
    // unclosed quote. A quote at the very start does not split: the whole text serves as both
    // parts. One blank before the quote is dropped, so "Zel" with two blanks keeps one of them.
    const Case cases[] = {
        {"KRT21 \"front\"", "KRT21", "front"},
        {"KRT21 'front'", "KRT21", "front"},
        {"KRT21", "KRT21", "KRT21"},
        {"KRT21 \"front", "KRT21", "KRT21"},
        {"\"KRT21\" x", "\"KRT21\" x", "\"KRT21\" x"},
        {"Zel  \"a b\"", "Zel ", "a b"},
    };
    for (const Case& c : cases) {
        const auto parts = Configurable::fromLongName(c.longName);
        EXPECT_EQ(parts.first, c.type) << c.longName;
        EXPECT_EQ(parts.second, c.name) << c.longName;
    }
}

TEST(ConfigurableTest, ParametersAreCaseInsensitiveAndOrderedIgnoringCase)
{
    TestObject o;
    EXPECT_TRUE(o.hasParam("SCANFREQUENCY"));
    // Comparing addresses shows that both spellings reach the same parameter object, not just
    // equal ones.
    EXPECT_EQ(&o.param("scanfrequency"), &o.param("ScanFrequency"));
    EXPECT_EQ(&o.getParam("PORT"), &o.param("Port"));

    int underscore = 0;
    // The underscore tells how case is ignored. Its code 0x5F lies after the capitals and before
    // the small letters, so "_hidden" comes last when names compare as capitals; compared as small
    // letters it would come first.
    o.defineParam<int>("_hidden", underscore, "", "1");
    std::vector<std::string> order;
    for (const auto& entry : o.getParams()) {
        order.push_back(entry.second->getName());
    }
    const std::vector<std::string> expected = {"Bounded", "Count", "Enabled", "Label", "Port", "ScanFrequency",
                                               "_hidden"};
    EXPECT_EQ(order, expected);
}

TEST(ConfigurableTest, DefineRefusesDuplicatesAndNonPrintableNames)
{
    TestObject o;
    float other = 0;
    {
        TraceCapture trace;
        const std::string text =
            invalidArgumentText([&] { o.defineParam<float>("scanFrequency", other, "", "1"); });
        EXPECT_EQ(text, "A configuration parameter with name \"scanFrequency\" already exists in the configuration "
                        "block 'KRT21 \"front\"'. This is not allowed - parameter names must be unique.");
        EXPECT_TRUE(trace.contains("Error\t" + text));
    }
    // One name for each kind of refused character: a control character, DEL (0x7F) and bytes above
    // the ASCII range.
    for (const std::string& name : {std::string("a\tb"), std::string("a\x7f"), std::string("Gr\xc3\xb6sse")}) {
        TraceCapture trace;
        const std::string text = invalidArgumentText([&] { o.defineParam<float>(name, other, "", "1"); });
        EXPECT_EQ(text, "Configuration parameter name \"" + name +
                            "\" contains non-ASCII or non-printable characters. This is not allowed - parameter "
                            "names must consist only of plain ASCII characters, no Umlauts or similar.");
        EXPECT_TRUE(trace.contains(text));
    }
    // The refused parameter stays with the caller.
    auto* refused = new ParamFloat("Port", other, "", "1");
    EXPECT_THROW(o.define(refused), std::invalid_argument);
    // define() throws before it takes ownership, so the caller must free the parameter.
    delete refused;

    // A blank is a printable ASCII character and therefore allowed in a name.
    o.defineParam<float>("With blank", other, "", "1");
    EXPECT_TRUE(o.hasParam("with BLANK"));
}

TEST(ConfigurableTest, LookupOfUnknownAndRenamedNames)
{
    TestObject o;
    // A rename note improves the message for the old name but does not make it an alias: looking
    // it up still throws.
    o.noteRenamed("OldName", "Count");
    TraceCapture trace;
    EXPECT_EQ(invalidArgumentText([&] { o.param("OldName"); }),
              "Configuration parameter \"OldName\" in object 'KRT21 \"front\"' has been renamed into \"Count\". "
              "Please update your configuration files accordingly.");
    // Rename notes match the exact spelling only.
    EXPECT_EQ(invalidArgumentText([&] { o.param("oldname"); }),
              "Unknown configuration parameter \"oldname\" in block 'KRT21 \"front\"'.");
    EXPECT_TRUE(trace.contains("Error\tUnknown configuration parameter \"oldname\""));
    EXPECT_FALSE(o.hasParam("oldname"));
}

TEST(ConfigurableTest, FillValuesAppliesTextsAndSkipsEqualGivenValues)
{
    TestObject o;
    // Succeeds although "Port" has no value yet: fillValues() checks the entries it is given and
    // leaves missing required parameters to hasValidConfiguration().
    EXPECT_TRUE(o.fillValues(ConfigValues("KRT21", "front")));
    EXPECT_EQ(o.m_count, 3);
    // A default does not count as given: the first equal text is applied.
    EXPECT_TRUE(o.fillValues(block({{"Count", "3"}})));
    EXPECT_EQ(o.m_counting->calls, 1);
    EXPECT_TRUE(o.param("Count").isGiven());
    EXPECT_TRUE(o.fillValues(block({{"Count", "3"}})));
    // The text equals the current one and the value is already marked as given, so setByString()
    // is not called again and the count stays at 1.
    EXPECT_EQ(o.m_counting->calls, 1);

    // The name matches in any case, the integer is read as hexadecimal (0x10 is 16), and the unit
    // after 25 is ignored.
    EXPECT_TRUE(o.fillValues(block({{"count", "0x10"}, {"Port", "8080"}, {"ScanFrequency", "25Hz"}})));
    EXPECT_EQ(o.m_count, 16);
    EXPECT_EQ(o.m_port, 8080);
    EXPECT_FLOAT_EQ(o.m_frequency, 25.0f);
}

TEST(ConfigurableTest, FillValuesStopsAtAnUnknownNameAndRestores)
{
    // The entries are visited in name order: Count and Enabled are applied, Nope fails, and Port
    // is never reached.
    const ConfigValues values = block({{"Count", "7"}, {"Enabled", "false"}, {"Nope", "1"}, {"Port", "99"}});
    for (const bool restore : {true, false}) {
        TestObject o;
        TraceCapture trace;
        EXPECT_FALSE(o.fillValues(values, restore));
        EXPECT_TRUE(trace.contains(
            "Error\tUnknown parameter name \"Nope\" while reading configuration for object \"KRT21 \"front\"\""));
        EXPECT_EQ(o.m_port, 0) << "no entry after the failure is applied";
        EXPECT_FALSE(o.param("Port").isGiven());
        if (restore) {
            EXPECT_EQ(o.m_count, 3);
            // Restoring brings back the state before the call, so Count returns to 3 and Enabled
            // to true. Without it, the two values applied before the failure remain.
            EXPECT_TRUE(o.m_enabled);
            // As before the call: a default is still not a given value.
            EXPECT_FALSE(o.param("Count").isGiven());
            EXPECT_FALSE(o.hasValidConfiguration()) << "Port is still missing";
        } else {
            EXPECT_EQ(o.m_count, 7);
            EXPECT_FALSE(o.m_enabled);
        }
    }
}

TEST(ConfigurableTest, FillValuesReportsValueAndRenameFailures)
{
    TestObject o;
    o.noteRenamed("Counter", "Count");
    {
        TraceCapture trace;
        EXPECT_FALSE(o.fillValues(block({{"Count", "abc"}})));
        EXPECT_TRUE(trace.contains("Error\tSetting the parameter value failed; parameter name \"Count\", new value "
                                   "\"abc\" while reading configuration for object \"KRT21 \"front\"\""));
        // The refused text leaves the member at its default of 3.
        EXPECT_EQ(o.m_count, 3);
    }
    {
        TraceCapture trace;
        // The old name is not mapped to the new one, so a block that still uses it fails as a
        // whole.
        EXPECT_FALSE(o.fillValues(block({{"Counter", "4"}})));
        EXPECT_TRUE(trace.contains("Error\tConfiguration parameter \"Counter\" in object 'KRT21 \"front\"' has been "
                                   "renamed into \"Count\". Please update your configuration files accordingly."));
    }
}

TEST(ConfigurableTest, OrExceptFormsThrowTheirTexts)
{
    TestObject o;
    TraceCapture trace;
    EXPECT_EQ(invalidArgumentText([&] { o.fillValuesOrException(block({{"Nope", "1"}})); }),
              "Setting the configuration of object \"KRT21 \"front\"\" failed due to errors in the values. Please "
              "check the above error messages!");
    // Applies, then misses the required Port.
    EXPECT_EQ(invalidArgumentText([&] { o.fillValuesValidateOrExcept(block({{"Count", "9"}})); }),
              "The object \"KRT21 \"front\"\" does not have a valid configuration. Please check the above error "
              "messages!");
    // The validity check runs after the values are applied and does not take them back, so 9 stays
    // even though the call threw.
    EXPECT_EQ(o.m_count, 9);
    EXPECT_TRUE(trace.contains("Error\tMissing required parameter 'Port' in KRT21 \"front\""));
    // Now Port is given as well, and the same call passes. Count keeps its value from the call
    // before, since a block need not name every parameter.
    EXPECT_NO_THROW(o.fillValuesValidateOrExcept(block({{"Port", "1"}})));
}

TEST(ConfigurableTest, HasValidConfigurationReportsEveryFailure)
{
    TestObject o;
    o.m_bounded = 20; // changed behind the parameter's back
    TraceCapture trace;
    EXPECT_FALSE(o.hasValidConfiguration());
    EXPECT_TRUE(trace.contains("Error\tInvalid value for parameter 'Bounded' in 'KRT21 \"front\"': '20'"));
    EXPECT_TRUE(trace.contains("Error\tMissing required parameter 'Port' in KRT21 \"front\""));
    // Both failures must be traced by a single call: the check goes on after the first one, so
    // that a user sees every problem at once.
    EXPECT_EQ(trace.lines().size(), 2u);

    o.m_bounded = 1;
    o.fillValues(block({{"Port", "5"}}));
    EXPECT_TRUE(o.hasValidConfiguration());
}

TEST(ConfigurableTest, SetValuesWarnsAboutSaving)
{
    TestObject o;
    TraceCapture trace;
    // The request to save is ignored with a warning, but the values are still applied and the
    // result is true.
    EXPECT_TRUE(o.setValues(block({{"Port", "5"}}), true));
    EXPECT_TRUE(trace.contains("Warning\tDefault implementation of Configurable::setValues of class \"KRT21 "
                               "\"front\"\" is unable to save the parameters permanently - ignoring this argument!"));
    trace.clear();
    EXPECT_TRUE(o.setValues(block({{"Port", "6"}}), false));
    EXPECT_EQ(trace.text(), "");
    EXPECT_EQ(o.m_port, 6);
}

TEST(ConfigurableTest, GetValuesAndInfosListEveryParameter)
{
    TestObject o;
    o.fillValues(block({{"Port", "12"}}));
    const ConfigValues values = o.getValues();
    EXPECT_EQ(values.getType(), "KRT21");
    EXPECT_EQ(values.getName(), "front");
    EXPECT_EQ(values.size(), 6u);
    EXPECT_EQ(values.at("Port"), "12");
    EXPECT_EQ(values.at("Count"), "3");
    EXPECT_EQ(values.at("Enabled"), "true");
    // A string value is given with its quotes, the form in which it is written to a file.
    EXPECT_EQ(values.at("Label"), "\"abc\"");

    // Values round-trip into a fresh object.
    TestObject copy;
    // The quotes around the label must be taken off again on the way in, or the two sets of values
    // below would differ.
    EXPECT_TRUE(copy.fillValues(values));
    EXPECT_EQ(copy.getValues(), values);

    const ConfigInfos infos = o.getInfos();
    EXPECT_EQ(infos.getLongName(), "KRT21 \"front\"");
    ASSERT_EQ(infos.size(), 6u);
    // Infos follow the same sorted order as the parameters: Bounded, Count, Enabled, Label, Port,
    // ScanFrequency. That puts Port at index 4.
    EXPECT_EQ(infos[0].m_name, "Bounded");
    EXPECT_EQ(infos[5].m_name, "ScanFrequency");
    EXPECT_EQ(infos[5].m_description, "The scan frequency");
    EXPECT_EQ(infos[4].m_value, "12");
    EXPECT_EQ(infos[4].m_type, Param::IntegerUINT16);
}

TEST(ConfigurableTest, WriteAndReadTheTextForm)
{
    TestObject o;
    o.fillValues(block({{"Port", "12"}, {"Label", "x y"}}));
    const std::string text = o.toString();
    // The header line has exactly 20 characters: 5 for BEGIN, 5 for the type, 7 for the quoted
    // name, two blanks and the line break.
    EXPECT_EQ(text.substr(0, 20), "BEGIN KRT21 \"front\"\n");
    EXPECT_NE(text.find("    Port = 12\n"), std::string::npos);
    // The label was given without quotes and is written with them, so that its blank is kept when
    // it is read back.
    EXPECT_NE(text.find("    Label = \"x y\"\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 4), "END\n");

    TestObject back;
    EXPECT_TRUE(back.read(text));
    EXPECT_EQ(back.getValues(), o.getValues());

    // Comments before BEGIN are skipped, the equals sign may be left out as in "Port 7", and
    // blanks at the end of a line do not matter. Reading stops after the END line, so "rest" is
    // still in the stream.
    std::istringstream withComment("; a comment\nBEGIN KRT21 \"front\"\n  Port 7 \n  Count = 4\nEND\nrest");
    TestObject third;
    withComment >> third;
    EXPECT_TRUE(withComment.good());
    EXPECT_EQ(third.m_port, 7);
    EXPECT_EQ(third.m_count, 4);
    std::string rest;
    withComment >> rest;
    EXPECT_EQ(rest, "rest");
}

TEST(ConfigurableTest, WriteOfAnInvalidObject)
{
    TestObject o; // Port missing
    TraceCapture trace;
    // An object that is not valid writes none of its parameters, just a comment between header and
    // trailer.
    EXPECT_EQ(o.toString(), "BEGIN KRT21 \"front\"\n    ; *** Invalid configuration! ***\nEND\n");
}

TEST(ConfigurableTest, ReadFailures)
{
    {
        TestObject o;
        TraceCapture trace;
        // The names "Port" and "port" count as the same parameter, so the second line is a
        // redefinition and the first value stays. The header without a quoted name is accepted.
        std::istringstream in("BEGIN KRT21\nPort = 1\nport = 2\nEND\n");
        in >> o;
        // Comparing the whole state, instead of calling fail(), also makes sure that eofbit and
        // badbit are not set.
        EXPECT_EQ(in.rdstate(), std::ios::failbit);
        EXPECT_TRUE(trace.contains("Error\tParameter 'port' redefined in KRT21 \"front\""));
        EXPECT_EQ(o.m_port, 1);
    }
    {
        TestObject o;
        TraceCapture trace;
        // Port is given here so that the bad value of Count is the one reason for the failure.
        std::istringstream in("Count = x\nPort = 3\nEND\n");
        in >> o;
        EXPECT_EQ(in.rdstate(), std::ios::failbit);
        EXPECT_TRUE(trace.contains("Error\tParameter value read error for parameter 'Count' in KRT21 \"front\""));
        EXPECT_EQ(o.m_port, 3) << "reading goes on after a bad value";
    }
    {
        TestObject o;
        TraceCapture trace;
        // 11 is a proper integer but above the limit of 10, so it has a message of its own,
        // different from the one for text that cannot be read.
        std::istringstream in("Bounded = 11\nPort = 3\nEND\n");
        in >> o;
        EXPECT_EQ(in.rdstate(), std::ios::failbit);
        EXPECT_TRUE(trace.contains("Error\tInvalid value for parameter 'Bounded' in KRT21 \"front\""));
    }
    {
        TestObject o;
        TraceCapture trace;
        std::istringstream in("Unknown = 1\nEND\n");
        // An unknown name leaves operator>> as an exception, while the bad values above set
        // failbit.
        EXPECT_THROW(in >> o, std::invalid_argument);
    }
    {
        // Given flags are cleared first: a required parameter must be in the text.
        TestObject o;
        o.fillValues(block({{"Port", "5"}}));
        TraceCapture trace;
        // Port still holds 5 from the call before, yet the read fails because this text does not
        // give it.
        EXPECT_FALSE(o.read(std::string("Count = 1\nEND\n")));
        EXPECT_TRUE(trace.contains("Missing required parameter 'Port'"));
    }
}

TEST(ConfigurableTest, AssignmentCopiesNamesBetweenEqualTypesOnly)
{
    TestObject a("left");
    TestObject b("right");
    b = a;
    EXPECT_EQ(b.getName(), "left");
    EXPECT_EQ(b.getLongName(), "KRT21 \"left\"");

    class Other : public Configurable
    {
    public:
        Other() : Configurable("KRT65", "x") {}
    } other;
    // The cast picks the assignment of the base class; Other has no assignment from a TestObject.
    EXPECT_EQ(invalidArgumentText([&] { static_cast<Configurable&>(other) = a; }),
              "Assignment operator Configurable::operator=() was called but the other object has a different "
              "type_name: (other) \"KRT21\" != \"KRT65\" (this). This is not allowed - assignment of a Configurable "
              "is allowed only between identical type_name objects.");

    TestObject more("more");
    int extra = 0;
    more.defineParam<int>("Extra", extra, "", "1");
    // The implied assignment of TestObject assigns its base first. The base throws on 7 against 6
    // parameters, so neither the name nor any member of b has changed by then.
    EXPECT_EQ(invalidArgumentText([&] { b = more; }),
              "Assignment operator Configurable::operator=() was called but the other object has a different "
              "number of parameters: (other) 7 != 6 (this). This is not allowed - assignment of a Configurable is "
              "allowed only between objects with identical parameter list.");
    EXPECT_EQ(b.getName(), "left");
}

TEST(ConfigurableTest, DefineParamsFromMemberTakesParametersAndNotes)
{
    class Member : public Configurable
    {
    public:
        Member() : Configurable("Part", "p")
        {
            defineParam<int>("Depth", m_depth, "", "2");
            noteRenamed("Old", "Depth");
            noteRenamed("Legacy", "Depth");
        }
        int m_depth = 0;
    } member;
    // Declared after member and therefore destroyed before it: the parameters taken over still
    // point at member.m_depth.
    TestObject o;
    o.noteRenamed("Legacy", "Count");
    o.defineParamsFromMember(member);
    // The parameters are moved, not copied. The member object has none left, but setting Depth
    // through o still changes its m_depth.
    EXPECT_EQ(member.getNumParams(), 0u);
    EXPECT_TRUE(o.hasParam("depth"));
    EXPECT_TRUE(o.fillValues(block({{"Depth", "5"}})));
    EXPECT_EQ(member.m_depth, 5);

    TraceCapture trace;
    EXPECT_NE(invalidArgumentText([&] { o.param("Old"); }).find("renamed into \"Depth\""), std::string::npos);
    // Both objects had a note for Legacy; the one that o already had is kept over the member's.
    EXPECT_NE(invalidArgumentText([&] { o.param("Legacy"); }).find("renamed into \"Count\""), std::string::npos);
}

TEST(ConfigurableTest, DefParamHoldsItsOwnValue)
{
    TestObject o;
    // No member is bound here: the parameter keeps the value itself, and the returned reference
    // gives access to it. The access level was not passed, so Maintainer is the default.
    Param& p = o.defParam(Param::IntegerUINT8, "Free", "free standing", "4");
    EXPECT_EQ(p.get(), "4");
    EXPECT_EQ(p.getAccessLevel(), Param::Maintainer);
    EXPECT_TRUE(o.fillValues(block({{"Free", "9"}})));
    EXPECT_EQ(o.param("free").get(), "9");
}

TEST(ConfigurableTest, FindNextBlockForwardsToTheBlockSearch)
{
    std::istringstream in("; comment\n\nBEGIN KRT21 \"front\"\nPort = 1\nEND\n");
    std::string type;
    std::string name;
    // Skips the comment and the empty line, and returns the name without its quotes.
    EXPECT_TRUE(Configurable::findNextBlock(in, type, name));
    EXPECT_EQ(type, "KRT21");
    EXPECT_EQ(name, "front");
}

TEST(ConfigurableTest, ValuesAreReadAndSetFromSeveralThreads)
{
    TestObject o;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        // Reads for as long as the other thread writes; a block with fewer than six entries would
        // mean that a half-built state was seen.
        while (!done.load()) {
            const ConfigValues v = o.getValues();
            EXPECT_EQ(v.size(), 6u);
        }
    });
    for (int i = 0; i < 200; ++i) {
        EXPECT_TRUE(o.fillValues(block({{"Count", std::to_string(i)}, {"Port", std::to_string(i)}})));
    }
    done.store(true);
    reader.join();
    // The reader has been joined, so the member can be read here without the lock.
    EXPECT_EQ(o.m_count, 199);
}

// A parameter writes and reads its bound member under its owner's lock, so a
// writer on another thread (a dialog) and a reader of a snapshot (a driver's
// run) never race, and a snapshot holds values written together.
TEST(ConfigurableTest, ParameterAccessAndSnapshotsShareTheConfigurationLock)
{
    TestObject object;
    EXPECT_EQ(object.param("Bounded").getGuard(), &object.getConfigMutex());
    // Gives both values the same number before the threads start. With the defaults 3 and 12.5 the
    // very first snapshot would fail the comparison.
    ASSERT_TRUE(object.setValues(block({{"Count", "0"}, {"ScanFrequency", "0"}}), false));
    std::atomic<bool> done{false};
    std::thread dialog([&] {
        for (int i = 0; i < 2000; ++i) {
            // The remainder stays between 0 and 9, inside the limits of Bounded, so each set()
            // must succeed.
            const std::string value = std::to_string(i % 10);
            EXPECT_TRUE(object.param("Bounded").set(value));
            EXPECT_TRUE(object.setParamValue("Label", "label" + value));
            EXPECT_EQ(object.param("Bounded").get().empty(), false);
            // Both values go in with one call and so under one hold of the lock. Two separate
            // calls would let a snapshot fall between them and see different numbers.
            EXPECT_TRUE(object.setValues(block({{"Count", value}, {"ScanFrequency", value}}), false));
        }
        done = true;
    });
    int snapshots = 0;
    while (!done.load()) {
        // The function runs while the lock is held and returns copies, which are compared after it
        // has been released.
        const auto [count, frequency] =
            object.takeSnapshot([&object] { return std::make_pair(object.m_count, object.m_frequency); });
        EXPECT_EQ(static_cast<float>(count), frequency) << "written together, read together";
        // Bounded starts at 5 and is then set to values up to 9, so anything larger would be a
        // torn or foreign value.
        EXPECT_LE(object.getLocked(object.m_bounded), 9);
        ++snapshots;
    }
    dialog.join();
    // Guards against a run in which the writer finished before a single snapshot was taken, as the
    // checks in the loop would then have tested nothing.
    EXPECT_GT(snapshots, 0);
    // The last round has i = 1999, and 1999 % 10 is 9.
    EXPECT_EQ(object.getParamValue("Label"), "\"label9\"");
    EXPECT_THROW(object.setParamValue("Nope", "1"), std::invalid_argument);
}
