/*
 * Tries the bytes as UTF-8 and, when a sequence is invalid or cut off at the end, decodes the
 * whole string again as Latin-1 instead of mixing both.
 */
#include "common/TextConversion.hpp"

#include <QByteArrayView>
#include <QStringDecoder>

namespace vard::research {

QString bytesToQString(std::string_view bytes)
{
    const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(view);
    if (decoder.hasError()) {
        return QString::fromLatin1(view);
    }
    return text;
}

} // namespace vard::research
