// What a user sees of a form's texts: the labels and buttons below a widget
// whose text needs more room than they are given (so it is cut), and the
// shown ones that lie over each other. Each entry names the widget and its
// text, for the failure message.
#pragma once

#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>
#include <QStringList>
#include <QWidget>

#include <vector>

namespace testsupport {

// Finds the labels and buttons below a root widget that show a text, and reports those whose text
// is cut and those that cover each other. One function picks the widgets; the two checks go over
// its list, one comparing the room a text needs with the room it has, the other comparing
// rectangles in the root's coordinates. Sizes and positions are read as they stand, so the form
// must be laid out first. An empty result means nothing was found wrong.
inline std::vector<QWidget*> shownTextWidgets(QWidget* root)
{
    std::vector<QWidget*> shown;
    for (QWidget* child : root->findChildren<QWidget*>()) {
        // isVisibleTo asks whether the child would show if the root did, so a form that is itself
        // not on screen can be checked too.
        if (!child->isVisibleTo(root) || child->width() <= 0) {
            continue;
        }
        if (const auto* label = qobject_cast<QLabel*>(child); label != nullptr && !label->text().isEmpty()) {
            shown.push_back(child);
        } else if (const auto* button = qobject_cast<QAbstractButton*>(child);
                   button != nullptr && !button->text().isEmpty()) {
            shown.push_back(child);
        }
    }
    return shown;
}

inline QString describeTextWidget(const QWidget* widget)
{
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        text = label->text();
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        text = button->text();
    }
    return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(widget->metaObject()->className()), text);
}

inline QStringList cutTexts(QWidget* root)
{
    QStringList cut;
    for (QWidget* widget : shownTextWidgets(root)) {
        QSize needed;
        QSize given = widget->size();
        if (const auto* label = qobject_cast<QLabel*>(widget)) {
            // A frame and margins take room away from the text, so labels are measured by their
            // contents rectangle.
            given = label->contentsRect().size();
            if (label->wordWrap()) {
                // Wrapped text adapts to the width, so only height counts. With height 40,
                // contents 36 and heightForWidth 52, the text needs 52 - 4 = 48 and is cut.
                needed = QSize(0, label->heightForWidth(label->width()) - (label->height() - given.height()));
            } else if (label->textFormat() == Qt::PlainText) {
                const QFontMetrics metrics(label->font());
                needed = QSize(metrics.horizontalAdvance(label->text()), metrics.height());
            } else {
                needed = label->sizeHint() - (label->size() - given);
            }
        } else {
            // A button needs its text, icon and the style's padding.
            needed = widget->sizeHint();
        }
        if (needed.width() > given.width() || needed.height() > given.height()) {
            cut << QStringLiteral("%1 needs %2x%3, has %4x%5")
                       .arg(describeTextWidget(widget))
                       .arg(needed.width())
                       .arg(needed.height())
                       .arg(given.width())
                       .arg(given.height());
        }
    }
    return cut;
}

inline QStringList overlappingTexts(QWidget* root)
{
    QStringList overlaps;
    const std::vector<QWidget*> shown = shownTextWidgets(root);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const QRect a(shown[i]->mapTo(root, QPoint(0, 0)), shown[i]->size());
        for (std::size_t j = 0; j < i; ++j) {
            // A widget inside another covers it by design.
            if (shown[j]->isAncestorOf(shown[i]) || shown[i]->isAncestorOf(shown[j])) {
                continue;
            }
            const QRect b(shown[j]->mapTo(root, QPoint(0, 0)), shown[j]->size());
            // Rectangles that merely touch do not intersect.
            if (a.intersects(b)) {
                overlaps << describeTextWidget(shown[i]) + QStringLiteral(" over ") + describeTextWidget(shown[j]);
            }
        }
    }
    return overlaps;
}

} // namespace testsupport
