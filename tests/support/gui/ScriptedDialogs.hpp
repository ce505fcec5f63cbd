// Message boxes and file, folder and colour dialogs for tests: every box is
// recorded (kind, title, text) and answered from a script; file and folder
// dialogs answer with the names queued, the colour dialog with the colours
// queued (an invalid colour, or none left, is a cancel). A message box can
// run a hook while it is "open" (onBox), as a real box runs an event loop.
// Installed for the life of the guard.
#pragma once

#include "common/UserDialogs.hpp"

#include <QColor>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace testsupport {

class ScriptedDialogs final : public UserDialogs
{
public:
    struct Box {
        QString kind;
        QString title;
        QString text;
        // For a question: the button Enter would press, the buttons offered
        // and the kind of box.
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
        QMessageBox::StandardButtons buttons = QMessageBox::NoButton;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };

    // Installs a fresh instance and restores the previous dialogs when the
    // guard goes.
    class Guard
    {
    public:
        Guard()
        {
            auto dialogs = std::make_unique<ScriptedDialogs>();
            m_dialogs = dialogs.get();
            m_previous = UserDialogs::install(std::move(dialogs));
        }
        ~Guard() { UserDialogs::install(std::move(m_previous)); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ScriptedDialogs& operator*() const { return *m_dialogs; }
        ScriptedDialogs* operator->() const { return m_dialogs; }

    private:
        ScriptedDialogs* m_dialogs;
        std::unique_ptr<UserDialogs> m_previous;
    };

    void critical(QWidget*, const QString& title, const QString& text) override
    {
        showBox({QStringLiteral("critical"), title, text});
    }
    void warning(QWidget*, const QString& title, const QString& text) override
    {
        showBox({QStringLiteral("warning"), title, text});
    }
    void information(QWidget*, const QString& title, const QString& text) override
    {
        showBox({QStringLiteral("information"), title, text});
    }
    using UserDialogs::question;
    QMessageBox::StandardButton question(QWidget*, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton defaultButton, QMessageBox::Icon icon) override
    {
        showBox({QStringLiteral("question"), title, text, defaultButton, buttons, icon});
        if (answers.empty()) {
            return QMessageBox::NoButton;
        }
        const QMessageBox::StandardButton answer = answers.front();
        answers.pop_front();
        return answer;
    }
    QString getOpenFileName(QWidget*, const QString& caption, const QString&, const QString&) override
    {
        boxes.push_back({QStringLiteral("open"), caption, QString()});
        if (fileNames.empty()) {
            return QString();
        }
        const QString name = fileNames.front();
        fileNames.pop_front();
        return name;
    }

    QString getSaveFileName(QWidget*, const QString& caption, const QString& proposed, const QString&) override
    {
        boxes.push_back({QStringLiteral("save"), caption, proposed});
        if (fileNames.empty()) {
            return QString();
        }
        const QString name = fileNames.front();
        fileNames.pop_front();
        return name;
    }

    // Recorded as kind "directory" with the start folder as text.
    QString getExistingDirectory(QWidget*, const QString& caption, const QString& dir) override
    {
        boxes.push_back({QStringLiteral("directory"), caption, dir});
        if (fileNames.empty()) {
            return QString();
        }
        const QString name = fileNames.front();
        fileNames.pop_front();
        return name;
    }

    // Recorded as kind "colour" with the offered colour's name as text.
    QColor getColor(const QColor& initial, QWidget* parent, const QString& title) override
    {
        boxes.push_back({QStringLiteral("colour"), title, initial.name()});
        colourParents.push_back(parent);
        if (colours.empty()) {
            return QColor();
        }
        const QColor colour = colours.front();
        colours.pop_front();
        return colour;
    }

    QStringList titles() const
    {
        QStringList list;
        for (const Box& box : boxes) {
            list.append(box.title);
        }
        return list;
    }

    // Records a message box and runs the hook while it is open.
    void showBox(const Box& box)
    {
        boxes.push_back(box);
        if (onBox) {
            onBox(box);
        }
    }

    std::vector<Box> boxes;
    std::function<void(const Box&)> onBox;
    std::deque<QMessageBox::StandardButton> answers;
    std::deque<QString> fileNames;
    std::deque<QColor> colours;
    std::vector<QWidget*> colourParents;
};

} // namespace testsupport
