// A viewer's content in a frameless scroll area: a window made smaller than
// the content shows scroll bars instead of squeezing the content's labels
// over each other or cutting their texts. A larger window stretches the
// content as before.
#pragma once

#include <QScrollArea>

QScrollArea* makeViewerScrollArea(QWidget* content, QWidget* parent);
