#include "dialogs/NetscanTargetSettings.hpp"

#include <QSettings>
#include <QStringList>
#include <QVariant>

vard::research::NetscanTarget netscanTargetFromSettings(const QSettings& settings)
{
    return vard::research::readNetscanTarget([&settings](const std::string& key) -> std::optional<std::string> {
        const QString name = QString::fromStdString(key);
        if (!settings.contains(name)) {
            return std::nullopt;
        }
        // A list of interfaces may be stored as a list or as one text.
        const QVariant value = settings.value(name);
        if (value.typeId() == QMetaType::QStringList) {
            return value.toStringList().join(',').toStdString();
        }
        return value.toString().toStdString();
    });
}
