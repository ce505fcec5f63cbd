#include "shell/PlayerToolBar.hpp"

#include "shell/Player.hpp"

#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <cmath>

namespace {

struct SpeedStep {
    const char* text;
    float factor;
};

constexpr SpeedStep kToolBarSpeedSteps[PlayerToolBar::kSpeedSteps] = {
    {"1/8x", 0.125f}, {"1/4x", 0.25f}, {"1/2x", 0.5f}, {"1x", 1.0f},   {"2x", 2.0f},
    {"3x", 3.0f},     {"4x", 4.0f},    {"5x", 5.0f},   {"6x", 6.0f},   {"7x", 7.0f},
    {"8x", 8.0f},     {"9x", 9.0f},    {"10x", 10.0f}, {"11x", 11.0f}, {"12x", 12.0f},
};

// A page step of the slider (a click on its groove) is this share of the
// recording's frames, and never fewer than kMinPageStep frames: a recording
// is crossed in about twenty clicks, whatever its length.
constexpr double kPageShare = 0.05;
constexpr int kMinPageStep = 10;

} // namespace

int PlayerToolBar::pageStepFor(int total)
{
    return std::max(kMinPageStep, static_cast<int>(std::lround(std::max(total, 0) * kPageShare)));
}

PlayerToolBar::PlayerToolBar(Player* player, QWidget* parent)
    : QToolBar(tr("File Replay"), parent),
      m_player(player),
      m_speedBox(new QComboBox(this)),
      m_slider(new QSlider(Qt::Horizontal, this)),
      m_timeIndicator(new QLabel(QStringLiteral("00:00:00.00"), this))
{
    addAction(player->getRewindAction());
    addAction(player->getPlayAction());
    addAction(player->getStopAction());
    addSeparator();
    addAction(player->getStepBackwardAction());
    addAction(player->getStepForwardAction());
    addSeparator();
    addAction(player->getReverseAction());
    addAction(player->getLoopAction());
    addSeparator();

    addWidget(new QLabel(tr("Speed"), this));
    for (const SpeedStep& step : kToolBarSpeedSteps) {
        m_speedBox->addItem(tr(step.text));
    }
    m_speedBox->setEnabled(true);
    m_speedBox->setCurrentIndex(kDefaultSpeedIndex);
    addWidget(m_speedBox);
    connect(m_speedBox, &QComboBox::currentIndexChanged, this, &PlayerToolBar::sl_speedChanged);

    addSeparator();
    m_slider->setMinimumWidth(150);
    m_slider->setRange(0, 0);
    m_slider->setPageStep(pageStepFor(0));
    // Home and End go to the first and the last frame while the slider has
    // the focus, before the main window's keys of the same name.
    m_slider->installEventFilter(this);
    addWidget(m_slider);
    addWidget(m_timeIndicator);
    connect(m_slider, &QSlider::sliderPressed, this, &PlayerToolBar::sl_sliderPressed);
    connect(m_slider, &QSlider::sliderMoved, this, &PlayerToolBar::sl_sliderMoved);
    connect(m_slider, &QSlider::sliderReleased, this, &PlayerToolBar::sl_sliderReleased);
    connect(m_slider, &QSlider::valueChanged, this, &PlayerToolBar::sl_sliderValueChanged);

    addSeparator();
    addAction(player->getCutStartAction());
    addAction(player->getCutEndAction());
    addAction(player->getCutSaveAction());
    addSeparator();

    connect(player, &Player::sig_guiSetTimeIndicator, this, &PlayerToolBar::sl_guiSetTimeIndicator);
    connect(player, &Player::sig_guiSetPlayerTotal, this, &PlayerToolBar::sl_guiSetPlayerTotal);
    connect(player, &Player::sig_guiSetPlayerPos, this, &PlayerToolBar::sl_guiSetPlayerPos);
    connect(player, &Player::sig_guiSpeedUp, this, &PlayerToolBar::sl_guiSpeedUp);
    connect(player, &Player::sig_guiSpeedDown, this, &PlayerToolBar::sl_guiSpeedDown);
}

float PlayerToolBar::speedFactor(int index)
{
    return index >= 0 && index < kSpeedSteps ? kToolBarSpeedSteps[index].factor : 12.0f;
}

void PlayerToolBar::sl_speedChanged(int index)
{
    m_player->setPlayerSpeed(speedFactor(index));
}

void PlayerToolBar::sl_sliderPressed()
{
    m_player->beginPlayerPosChange();
}

void PlayerToolBar::sl_sliderMoved(int value)
{
    m_player->updatePlayerPosChange(value);
}

void PlayerToolBar::sl_sliderReleased()
{
    m_player->endPlayerPosChange(m_slider->value());
}

void PlayerToolBar::sl_sliderValueChanged(int value)
{
    // A drag is followed through sliderMoved; any other move of the handle (a
    // click on the groove, a page step, the keyboard, the wheel) comes here
    // and moves the replay too: otherwise the handle would stand at a frame
    // that is not the one shown. The controller's own position changes are
    // made with signals blocked.
    if (!m_slider->isSliderDown()) {
        m_player->jumpToPlayerPos(value);
    }
}

void PlayerToolBar::sl_guiSpeedUp()
{
    const int index = m_speedBox->currentIndex();
    if (index + 1 < kSpeedSteps) {
        m_speedBox->setCurrentIndex(index + 1);
    }
}

void PlayerToolBar::sl_guiSpeedDown()
{
    const int index = m_speedBox->currentIndex();
    if (index > 0) {
        m_speedBox->setCurrentIndex(index - 1);
    }
}

void PlayerToolBar::sl_guiSetTimeIndicator(const QString& text)
{
    m_timeIndicator->setText(text);
}

void PlayerToolBar::sl_guiSetPlayerTotal(int total)
{
    // A range that clamps the handle moves no replay position.
    const QSignalBlocker blocker(m_slider);
    m_slider->setRange(0, total > 0 ? total - 1 : 0);
    m_slider->setPageStep(pageStepFor(total));
}

bool PlayerToolBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_slider && event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Home || key->key() == Qt::Key_End) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            // The slider's own key handling moves the handle to its end.
            event->accept();
            return true;
        }
    }
    return QToolBar::eventFilter(watched, event);
}

void PlayerToolBar::sl_guiSetPlayerPos(int pos)
{
    // The controller's own change must not call it back.
    const QSignalBlocker blocker(m_slider);
    m_slider->setValue(pos);
}
