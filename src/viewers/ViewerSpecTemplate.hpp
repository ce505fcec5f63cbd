// The viewer kind of one viewer class V. V is built from the shell's settings
// store, the kind's title and the shell; a class whose constructor also takes a
// parent widget and window flags gets neither.
#pragma once

#include "shell/PlayerAbstract.hpp"
#include "viewers/ViewerSpec.hpp"

#include <QString>

#include <type_traits>

class QSettings;

template <class V>
class ViewerSpecTemplate : public ViewerSpec
{
public:
    ViewerSpecTemplate(PlayerAbstract* player, const QString& settingsGroupName, int maximum,
                       const QString& iconPath, const QString& title, const QString& actionText,
                       const QString& statusTip, const QString& shortcut)
        : ViewerSpec(player, settingsGroupName, maximum), m_title(title)
    {
        createAction(iconPath, actionText, statusTip, shortcut);
    }

    Viewer* createViewer() override
    {
        if constexpr (std::is_constructible_v<V, QSettings*, const QString&, PlayerAbstract*, QWidget*,
                                              Qt::WindowFlags>) {
            return new V(m_player->getSettings(), m_title, m_player, nullptr, Qt::WindowFlags());
        } else {
            return new V(m_player->getSettings(), m_title, m_player);
        }
    }

    const QString& getTitle() const { return m_title; }

protected:
    const QString m_title;
};
