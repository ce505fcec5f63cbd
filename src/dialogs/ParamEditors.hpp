// The editors of one configuration parameter on a page of the device
// configuration dialog. Each shows the parameter's current value and reports
// every change the user makes as text, (block long name, parameter name,
// value), through sig_parameterChanged; given a parent, the signal goes to
// the parent's sl_parameterChanged(std::string, std::string, std::string).
// Building an editor reports nothing.
#pragma once

#include "research/config/ParamInfo.hpp"

#include <QComboBox>
#include <QFrame>
#include <QLineEdit>

#include <cstdint>
#include <string>
#include <vector>

class QCheckBox;
class QRadioButton;

// Two radio buttons, "true" and "false".
class MyQBoolBox : public QFrame
{
    Q_OBJECT

public:
    MyQBoolBox(std::string configName, vard::research::ParamInfo info, QWidget* parent);

    QRadioButton* getTrueButton() const { return m_trueButton; }
    QRadioButton* getFalseButton() const { return m_falseButton; }

signals:
    void sig_parameterChanged(std::string configName, std::string paramName, std::string value);

public slots:
    void sl_parameterChanged(bool value);

private:
    std::string m_paramName;
    std::string m_configName;
    QRadioButton* m_trueButton;
    QRadioButton* m_falseButton;
};

// One check box per "check[" entry; the value is the bit field as an
// unsigned decimal number. An entry whose mask is not a 32-bit hexadecimal
// number is left out with a Warning, so a box may end up without any check
// box (the dialog then edits the value as text).
class MyBitFieldBoxes : public QFrame
{
    Q_OBJECT

public:
    MyBitFieldBoxes(std::string configName, vard::research::ParamInfo info, QWidget* parent);

    const std::vector<QCheckBox*>& getCheckBoxes() const { return m_checkBoxes; }
    std::uint32_t getValue() const { return m_value; }

signals:
    void sig_parameterChanged(std::string configName, std::string paramName, std::string value);

public slots:
    void sl_parameterChanged(int state);

private:
    std::string m_configName;
    std::string m_paramName;
    std::uint32_t m_value;
    std::vector<QCheckBox*> m_checkBoxes;
    std::vector<std::uint32_t> m_masks;
};

// The "choose[" entries as items; reports the chosen entry's value as written.
class MyQComboBox : public QComboBox
{
    Q_OBJECT

public:
    MyQComboBox(std::string configName, vard::research::ParamInfo info, QWidget* parent);

signals:
    void sig_parameterChanged(std::string configName, std::string paramName, std::string value);

public slots:
    void sl_parameterChanged(int currentIdx);

private:
    std::string m_configName;
    std::string m_paramName;
    std::vector<std::string> m_values;
};

// Free text. Created without Qt parent: the page's layout adopts it.
class MyQLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    MyQLineEdit(std::string configName, vard::research::ParamInfo info, QWidget* parent);

signals:
    void sig_parameterChanged(std::string configName, std::string paramName, std::string value);

public slots:
    void sl_parameterChanged(const QString& value);

private:
    std::string m_paramName;
    std::string m_configName;
};
