#include "viewers/LogText.hpp"

#include "common/TextConversion.hpp"

#include "research/messages/LogMsg.hpp"

#include <QStringList>

namespace logtext {

bool isLogMessageType(vard::research::DataType type)
{
    using namespace vard::research;
    return type == DataTypeLogError || type == DataTypeLogWarning || type == DataTypeLogNote ||
           type == DataTypeLogDebug;
}

QString cleanLogText(std::string_view bytes)
{
    QString text = vard::research::bytesToQString(bytes);
    text.remove(QChar(0));
    return text.trimmed();
}

QString traceMessage(std::string_view bytes)
{
    QString text = cleanLogText(bytes);
    const qsizetype properties = text.indexOf(QString::fromStdString(vard::research::LogMsg::DELIMITER));
    if (properties >= 0) {
        text.truncate(properties);
    }
    // The level is the last of the fields; the fields before it hold no tab.
    static const QStringList levels{QStringLiteral("Error"), QStringLiteral("Warning"), QStringLiteral("Note"),
                                    QStringLiteral("Debug"), QStringLiteral("Off")};
    constexpr int kFieldCount = 5;
    qsizetype start = 0;
    for (int field = 0; field < kFieldCount; ++field) {
        const qsizetype tab = text.indexOf(QLatin1Char('\t'), start);
        if (tab < 0) {
            break;
        }
        if (levels.contains(text.mid(start, tab - start))) {
            return text.mid(tab + 1).trimmed();
        }
        start = tab + 1;
    }
    return text.trimmed();
}

} // namespace logtext
