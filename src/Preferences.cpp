#include "Preferences.hpp"

#include "Player.hpp"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>

Preferences::Preferences(Player* player, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_player(player)
{
    setWindowTitle(tr("Preferences"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("General"), this));
    m_debugElements = new QCheckBox(tr("Debug elements"), this);
    layout->addWidget(m_debugElements);
    connect(m_debugElements, &QCheckBox::toggled, this, &Preferences::sig_debugElementsChecked);
    hide();
}

Preferences::~Preferences() = default;

void Preferences::closeEvent(QCloseEvent* event)
{
    emit sig_closing();
    QWidget::closeEvent(event);
}
