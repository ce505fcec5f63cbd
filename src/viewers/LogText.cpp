/*
 * Recognises log messages by data type and makes display text from their bytes.
 */
#include "viewers/LogText.hpp"

#include "common/TextConversion.hpp"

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
    // Goes before the trimming: a NUL is not white space, so one at the end would shield the
    // blanks before it.
    text.remove(QChar(0));
    return text.trimmed();
}

} // namespace logtext
