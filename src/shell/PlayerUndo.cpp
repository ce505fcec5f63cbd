/*
 * Stamps a command with the local time at construction, not at redo.
 */
#include "shell/PlayerUndo.hpp"

PlayerUndo::PlayerUndo(Player* player, QUndoCommand* parent)
    : QUndoCommand(parent), m_player(player), m_creationTime(QTime::currentTime())
{
}

PlayerUndo::~PlayerUndo() = default;
