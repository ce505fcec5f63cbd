// The replay tool bar: the replay actions, the speed in fixed steps, the
// position slider over the recording's frames and the replay time. It keeps
// no replay state: it forwards the user's input to the controller and shows
// what the controller reports. The replay follows the slider handle however
// the user moves it.
#pragma once

#include <QToolBar>

class Player;
class QComboBox;
class QLabel;
class QSlider;

class PlayerToolBar : public QToolBar
{
    Q_OBJECT

public:
    static constexpr int kSpeedSteps = 15;
    static constexpr int kDefaultSpeedIndex = 3;

    PlayerToolBar(Player* player, QWidget* parent = nullptr);

    // The factor of a speed step; 12 outside the steps.
    static float speedFactor(int index);
    // The slider's page step over a recording of `total` frames.
    static int pageStepFor(int total);

    QComboBox* getSpeedBox() const { return m_speedBox; }
    QSlider* getSlider() const { return m_slider; }
    QLabel* getTimeIndicator() const { return m_timeIndicator; }

public slots:
    void sl_speedChanged(int index);
    void sl_sliderPressed();
    void sl_sliderMoved(int value);
    void sl_sliderReleased();
    void sl_sliderValueChanged(int value);
    void sl_guiSpeedUp();
    void sl_guiSpeedDown();
    void sl_guiSetTimeIndicator(const QString& text);
    void sl_guiSetPlayerTotal(int total);
    void sl_guiSetPlayerPos(int pos);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Player* m_player;
    QComboBox* m_speedBox;
    QSlider* m_slider;
    QLabel* m_timeIndicator;
};
