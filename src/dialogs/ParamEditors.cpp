/*
 * Provides the editor widgets for single configuration parameters: a true/false pair, check boxes
 * for bits, a choice list and a text line. Each constructor shows the parameter's current value
 * first and connects its change signals afterwards, so building an editor reports no change. Later
 * changes go out as configuration name, parameter name and new value text, to a slot of the parent
 * widget. The check boxes and the choice list take their entries from a hint inside the
 * parameter's description.
 */
#include "dialogs/ParamEditors.hpp"

#include "dialogs/ValueListHint.hpp"

#include "research/runtime/Trace.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cctype>

using vard::research::Param;
using vard::research::ParamInfo;
using vard::research::TLWarning;

namespace {

const char* const kModuleVersion = "1.0.0";

// Returns the text's length when it holds nothing but blanks. The cast matters because isspace()
// is undefined for negative char values.
std::size_t skipBlanks(const std::string& text)
{
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) {
        ++at;
    }
    return at;
}

// An unsigned decimal number at the start (after blanks); 0 without digits.
// Digits beyond 32 bits keep the low bits, as an unsigned reader would wrap.
std::uint32_t leadingUnsigned(const std::string& text)
{
    // The 64-bit accumulator holds the next step without overflow, as the mask keeps the value
    // below 2^32 each time. "4294967297" ends as 1, "12ab" as 12 and "-5" as 0.
    std::uint64_t value = 0;
    for (std::size_t at = skipBlanks(text); at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0;
         ++at) {
        value = (value * 10 + static_cast<unsigned>(text[at] - '0')) & 0xFFFFFFFFu;
    }
    return static_cast<std::uint32_t>(value);
}

// The slot is looked up by its text signature at run time, since the parent is known only as a
// QWidget. A parent without a slot of exactly this name and these argument types compiles, but
// receives nothing.
template <class Editor>
void connectToParent(Editor* editor, QWidget* parent)
{
    if (parent != nullptr) {
        QObject::connect(editor, SIGNAL(sig_parameterChanged(std::string, std::string, std::string)), parent,
                         SLOT(sl_parameterChanged(std::string, std::string, std::string)));
    }
}

} // namespace

MyQBoolBox::MyQBoolBox(std::string configName, ParamInfo info, QWidget* parent)
    : QFrame(parent),
      m_paramName(info.m_name),
      m_configName(std::move(configName)),
      m_trueButton(new QRadioButton(QStringLiteral("true"), this)),
      m_falseButton(new QRadioButton(QStringLiteral("false"), this))
{
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_trueButton);
    layout->addWidget(m_falseButton);
    const std::string& value = info.m_value;
    // Only the four characters after leading blanks count, so "  true" selects the true button. An
    // empty or blank text compares from its end, which compare() allows, and selects false.
    const bool isTrue = value.compare(skipBlanks(value), 4, "true") == 0;
    (isTrue ? m_trueButton : m_falseButton)->setChecked(true);
    setToolTip(QString::fromStdString(info.m_description));
    // clicked comes only from the user and once per click; toggled would fire for both buttons on
    // each switch.
    connect(m_trueButton, &QRadioButton::clicked, this, &MyQBoolBox::sl_parameterChanged);
    connect(m_falseButton, &QRadioButton::clicked, this, &MyQBoolBox::sl_parameterChanged);
    connectToParent(this, parent);
}

void MyQBoolBox::sl_parameterChanged(bool)
{
    if (m_trueButton->isChecked()) {
        emit sig_parameterChanged(m_configName, m_paramName, "true");
    } else if (m_falseButton->isChecked()) {
        emit sig_parameterChanged(m_configName, m_paramName, "false");
    }
}

MyBitFieldBoxes::MyBitFieldBoxes(std::string configName, ParamInfo info, QWidget* parent)
    : QFrame(parent), m_configName(std::move(configName)), m_paramName(info.m_name), m_value(leadingUnsigned(info.m_value))
{
    auto* layout = new QVBoxLayout(this);
    const ValueListHint hint = parseValueListHint(info.m_description, "check[");
    for (const ValueListEntry& entry : hint.entries) {
        bool ok = false;
        // Masks are read as hexadecimal although the parameter's value is decimal: the entry "10"
        // stands for bit value 16.
        const std::uint32_t mask = QString::fromStdString(entry.value).toUInt(&ok, 16);
        if (!ok) {
            // Descriptions come from drivers and remote peers: one bad entry
            // must not take the whole dialog down.
            VARD_TRACE(TLWarning) << "Tried creating checkbox list with definition " << entry.text
                                  << "!! Please fix the parameter definition !" << std::endl;
            continue;
        }
        auto* box = new QCheckBox(QString::fromStdString(entry.label), this);
        box->setChecked((mask & m_value) != 0);
        layout->addWidget(box);
        connect(box, &QCheckBox::stateChanged, this, &MyBitFieldBoxes::sl_parameterChanged);
        // Box and mask share one index in the two lists; a skipped entry must go into neither.
        m_checkBoxes.push_back(box);
        m_masks.push_back(mask);
    }
    setToolTip(QString::fromStdString(hint.toolTip));
    connectToParent(this, parent);
}

// Recomputes the value from all boxes but leaves bits that no mask covers. With value 9 and masks
// 1 and 2, clearing the first box and setting the second gives 9 -> 8 -> 10, sent as "10".
void MyBitFieldBoxes::sl_parameterChanged(int)
{
    for (std::size_t i = 0; i < m_checkBoxes.size(); ++i) {
        if (m_checkBoxes[i]->isChecked()) {
            m_value |= m_masks[i];
        } else {
            m_value &= ~m_masks[i];
        }
    }
    emit sig_parameterChanged(m_configName, m_paramName, std::to_string(m_value));
}

MyQComboBox::MyQComboBox(std::string configName, ParamInfo info, QWidget* parent)
    : QComboBox(parent), m_configName(std::move(configName)), m_paramName(info.m_name)
{
    const ValueListHint hint = parseValueListHint(info.m_description, "choose[");
    const std::string current = Param::normalizeValue(info.m_type, info.m_value);
    int selected = 0;
    for (const ValueListEntry& entry : hint.entries) {
        addItem(QString::fromStdString(entry.label));
        // Both sides are normalized for the parameter's type, so the comparison does not hang on
        // how the value was written. The list size before push_back() is this entry's index, and
        // among several matches the last wins.
        if (Param::normalizeValue(info.m_type, entry.value) == current) {
            selected = static_cast<int>(m_values.size());
        }
        m_values.push_back(entry.value);
    }
    if (!m_values.empty()) {
        setCurrentIndex(selected);
    }
    setToolTip(QString::fromStdString(hint.toolTip));
    connect(this, &QComboBox::currentIndexChanged, this, &MyQComboBox::sl_parameterChanged);
    connectToParent(this, parent);
}

// Sends the entry's text as the description gives it, not the normalized form. The range check
// also covers index -1, which Qt reports when nothing is selected.
void MyQComboBox::sl_parameterChanged(int currentIdx)
{
    if (currentIdx >= 0 && static_cast<std::size_t>(currentIdx) < m_values.size()) {
        emit sig_parameterChanged(m_configName, m_paramName, m_values[static_cast<std::size_t>(currentIdx)]);
    }
}

MyQLineEdit::MyQLineEdit(std::string configName, ParamInfo info, QWidget* parent)
    : QLineEdit(nullptr), m_paramName(info.m_name), m_configName(std::move(configName))
{
    setText(QString::fromStdString(info.m_value));
    setToolTip(QString::fromStdString(info.m_description));
    // textChanged also fires for setText(), hence the connection after the initial text. From then
    // on each keystroke is reported, including half-typed values.
    connect(this, &QLineEdit::textChanged, this, &MyQLineEdit::sl_parameterChanged);
    connectToParent(this, parent);
}

void MyQLineEdit::sl_parameterChanged(const QString& value)
{
    emit sig_parameterChanged(m_configName, m_paramName, value.toStdString());
}
