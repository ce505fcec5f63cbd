// The preferences tool window, in its first form: a hidden tool window that
// tells the controller when it closes, when it wrote settings and when its
// debug-elements option changed. The full settings pages replace its body.
#pragma once

#include <QWidget>

class Player;
class QCheckBox;

class Preferences : public QWidget
{
    Q_OBJECT

public:
    Preferences(Player* player, QWidget* parent, Qt::WindowFlags flags);
    ~Preferences() override;

signals:
    void sig_closing();
    void sig_settingsChanged();
    void sig_debugElementsChecked(bool on);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    Player* const m_player;
    QCheckBox* m_debugElements = nullptr;
};
