// Message boxes and file dialogs for tests: every box is recorded (kind,
// title, text) and answered from a script; file dialogs answer with the
// names queued. Installed for the life of the object.
#pragma once

#include "UserDialogs.hpp"

#include <QString>
#include <QStringList>

#include <deque>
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
        boxes.push_back({QStringLiteral("critical"), title, text});
    }
    void warning(QWidget*, const QString& title, const QString& text) override
    {
        boxes.push_back({QStringLiteral("warning"), title, text});
    }
    void information(QWidget*, const QString& title, const QString& text) override
    {
        boxes.push_back({QStringLiteral("information"), title, text});
    }
    QMessageBox::StandardButton question(QWidget*, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons) override
    {
        boxes.push_back({QStringLiteral("question"), title, text});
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

    QStringList titles() const
    {
        QStringList list;
        for (const Box& box : boxes) {
            list.append(box.title);
        }
        return list;
    }

    std::vector<Box> boxes;
    std::deque<QMessageBox::StandardButton> answers;
    std::deque<QString> fileNames;
};

} // namespace testsupport
