/*
 * Sets the organization and application names, then copies preferences from the unnamed
 * organization's store if the named one has no file yet.
 */
#include "api/app_names.hpp"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

namespace velka {

namespace {

// The organization Qt files an unnamed application's preferences under.
const QString kUnnamedOrganization = QStringLiteral("Unknown Organization");

}  // namespace

void nameApplication(QCoreApplication& application) {
    application.setOrganizationName(QStringLiteral("velka"));
    application.setApplicationName(QStringLiteral("velka"));
    QSettings named;
    // An existing file ends the work here, so later starts do not overwrite newer preferences with
    // old ones.
    if (QFileInfo::exists(named.fileName())) return;
    const QSettings unnamed(QSettings::NativeFormat, QSettings::UserScope, kUnnamedOrganization,
                            QCoreApplication::applicationName());
    if (!QFileInfo::exists(unnamed.fileName())) return;
    for (const QString& key : unnamed.allKeys()) named.setValue(key, unnamed.value(key));
    // Written out at once, so the next start finds the file.
    named.sync();
}

}  // namespace velka
