/*
 * Keeps the type and the settings and player pointers; the destructor deletes neither.
 */
#include "shell/FrameCatcher.hpp"

FrameCatcher::FrameCatcher(QSettings* settings, FrameCatcherType type, PlayerAbstract* player, QObject* parent)
    : QObject(parent), m_type(type), m_settings(settings), m_player(player)
{
}

FrameCatcher::~FrameCatcher() = default;
