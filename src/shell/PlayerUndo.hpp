// Base of undoable workbench commands: keeps the controller it was made for
// and the time of day it was made; undo, redo and merging are the Qt
// command's.
#pragma once

#include <QTime>
#include <QUndoCommand>

class Player;

class PlayerUndo : public QUndoCommand
{
public:
    explicit PlayerUndo(Player* player, QUndoCommand* parent = nullptr);
    ~PlayerUndo() override;

    Player* getPlayer() const { return m_player; }
    const QTime& getCreationTime() const { return m_creationTime; }

protected:
    Player* const m_player;
    const QTime m_creationTime;
};
