/*
 * Exercises the editor widgets for single parameters: the true/false buttons, the bit field boxes,
 * the combo box and the line edit. Each editor is built from a block key and a parameter, then
 * driven by clicks, keys or calls. A Reports object made after the editor collects the values it
 * signals, so the initial selection is not among them.
 */
#include "dialogs/ParamEditors.hpp"

#include "ConfigFixtures.hpp"
#include "support/TraceCapture.hpp"

#include <QCheckBox>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testsupport::paramInfo;
using vard::research::Param;

namespace {

// The values reported by an editor, in order.
template <class Editor>
class Reports
{
public:
    // Recording starts here, so create this object after the editor and before the first input.
    explicit Reports(Editor* editor) : m_spy(editor, &Editor::sig_parameterChanged) {}
    std::vector<std::string> values() const
    {
        std::vector<std::string> v;
        for (const auto& args : m_spy) {
            // Argument 0 is the block key handed to the editor and argument 2 the new value as
            // text.
            EXPECT_EQ(args[0].template value<std::string>(), "T \"n\"");
            v.push_back(args[2].template value<std::string>());
        }
        return v;
    }

private:
    QSignalSpy m_spy;
};

TEST(ParamEditorsTest, BoolBoxReportsEveryClick)
{
    MyQBoolBox box("T \"n\"", paramInfo(Param::Bool, "b", " true"), nullptr);
    EXPECT_TRUE(box.getTrueButton()->isChecked());
    // Showing the box lays it out, and the click position below depends on the button's height.
    box.show();
    Reports reports(&box);
    // On the indicator: a radio button takes clicks on its indicator and text only.
    const auto click = [](QRadioButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2)); };
    // The true button is already checked, yet the click is reported; the second click on the false
    // button is as well.
    click(box.getTrueButton());
    click(box.getFalseButton());
    click(box.getFalseButton());
    EXPECT_EQ(reports.values(), (std::vector<std::string>{"true", "false", "false"}));

    // The text must be lower-case "true", though " true" with a leading blank counted above.
    // Anything else here selects false.
    for (const char* value : {"TRUE", "1", "", "yes"}) {
        MyQBoolBox other("T \"n\"", paramInfo(Param::Bool, "b", value), nullptr);
        EXPECT_TRUE(other.getFalseButton()->isChecked()) << value;
    }
}

TEST(ParamEditorsTest, BitFieldBoxesSetAndClearTheirMasks)
{
    const std::string description = "Outputs. check[ETH-SensorInfos=0x0001|High=80000000]";
    // Masks are read as hexadecimal with or without "0x", so 80000000 is bit 31.
    MyBitFieldBoxes boxes("T \"n\"", paramInfo(Param::IntegerUINT32, "bits", "5", description), nullptr);
    ASSERT_EQ(boxes.getCheckBoxes().size(), 2u);
    EXPECT_EQ(boxes.getCheckBoxes()[0]->text(), "ETH-SensorInfos");
    EXPECT_TRUE(boxes.getCheckBoxes()[0]->isChecked());
    EXPECT_FALSE(boxes.getCheckBoxes()[1]->isChecked());
    EXPECT_EQ(boxes.toolTip(), "Outputs.");
    Reports reports(&boxes);
    QTest::mouseClick(boxes.getCheckBoxes()[0], Qt::LeftButton);
    // Bit 31 is a mask like any other.
    QTest::mouseClick(boxes.getCheckBoxes()[1], Qt::LeftButton);
    // Starting from 5, clearing mask 1 gives 4; setting 0x80000000 then gives 4 + 2147483648 =
    // 2147483652.
    EXPECT_EQ(reports.values(), (std::vector<std::string>{"4", "2147483652"}));

    MyBitFieldBoxes hexValue("T \"n\"", paramInfo(Param::IntegerUINT16, "bits", "0x1F", description), nullptr);
    // The value, unlike the masks, is not read as hexadecimal: "0x1F" yields 0.
    EXPECT_EQ(hexValue.getValue(), 0u);
}

TEST(ParamEditorsTest, BitFieldEntryWithABadMaskIsLeftOutWithAWarning)
{
    testsupport::TraceCapture trace;
    MyBitFieldBoxes boxes("T \"n\"", paramInfo(Param::IntegerUINT8, "bits", "3", "check[bad=zz|one=1]"), nullptr);
    // "zz" is no hexadecimal number, so that entry is dropped and the next one still gets its box.
    ASSERT_EQ(boxes.getCheckBoxes().size(), 1u);
    EXPECT_EQ(boxes.getCheckBoxes()[0]->text(), "one");
    EXPECT_TRUE(trace.contains("Tried creating checkbox list with definition bad=zz!! Please fix the parameter definition !"));
}

TEST(ParamEditorsTest, ComboBoxSelectsTheLastMatchingNormalisedValue)
{
    MyQComboBox frequencies("T \"n\"",
                            paramInfo(Param::Frequency, "f", "25Hz",
                                      "Scan frequency. choose[12.5Hz=12.5Hz|25.0Hz=25Hz|50.0Hz=50Hz]"),
                            nullptr);
    ASSERT_EQ(frequencies.count(), 3);
    EXPECT_EQ(frequencies.currentText(), "25.0Hz");
    EXPECT_EQ(frequencies.toolTip(), "Scan frequency.");
    Reports reports(&frequencies);
    frequencies.setFocus();
    QTest::keyClick(&frequencies, Qt::Key_Down);
    QTest::keyClick(&frequencies, Qt::Key_Up);
    QTest::keyClick(&frequencies, Qt::Key_Up);
    // From index 1, Down reaches 50Hz, and the two Ups go back through 25Hz to 12.5Hz.
    EXPECT_EQ(reports.values(), (std::vector<std::string>{"50Hz", "25Hz", "12.5Hz"}));

    MyQComboBox hex("T \"n\"", paramInfo(Param::IntegerUINT16, "i", "1", "choose[zero=0|one=0x0001]"), nullptr);
    // The value "1" selects "0x0001" because the two are compared as numbers, but a report carries
    // the text of the definition.
    EXPECT_EQ(hex.currentText(), "one");
    Reports hexReports(&hex);
    hex.setCurrentIndex(0);
    hex.setCurrentIndex(1);
    EXPECT_EQ(hexReports.values(), (std::vector<std::string>{"0", "0x0001"}));

    MyQComboBox alike("T \"n\"", paramInfo(Param::IntegerUINT16, "i", "2", "choose[a=2|b=02|c=3]"), nullptr);
    // Both "2" and "02" equal 2, and the later entry wins.
    EXPECT_EQ(alike.currentText(), "b");
    MyQComboBox none("T \"n\"", paramInfo(Param::IntegerUINT16, "i", "7", "choose[a=2|b=3]"), nullptr);
    // No entry equals 7, so the combo box stays on its first one.
    EXPECT_EQ(none.currentText(), "a");
    MyQComboBox empty("T \"n\"", paramInfo(Param::IntegerUINT16, "i", "7", "choose[a|b=]"), nullptr);
    // An entry needs a "=" and a value after it; neither "a" nor "b=" qualifies.
    EXPECT_EQ(empty.count(), 0);
}

TEST(ParamEditorsTest, LineEditReportsTypedText)
{
    MyQLineEdit edit("T \"n\"", paramInfo(Param::String, "s", "ab", "A text"), nullptr);
    EXPECT_EQ(edit.text(), "ab");
    EXPECT_EQ(edit.toolTip(), "A text");
    EXPECT_EQ(edit.parent(), nullptr);
    Reports reports(&edit);
    edit.setFocus();
    // The cursor goes behind "ab" so that the typed "c" is appended.
    edit.end(false);
    QTest::keyClicks(&edit, "c");
    edit.insert(QString::fromUtf8("\xc3\xa9"));
    // Text inserted by code is reported too, with the accented letter as its two UTF-8 bytes.
    EXPECT_EQ(reports.values(), (std::vector<std::string>{"abc", "abc\xc3\xa9"}));
}

} // namespace
