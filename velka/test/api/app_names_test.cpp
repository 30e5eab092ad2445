// The application's names: with them its preferences store reports no trouble, and what an
// unnamed earlier version kept is carried over once, never over what the named store holds.
#include "api/app_names.hpp"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velka {
namespace app_names_test {

// The user's preferences kept in a folder of the test's own, and the application's names put
// back afterwards.
struct OwnPreferences {
    QTemporaryDir folder;
    QString organization = QCoreApplication::organizationName();
    QString application = QCoreApplication::applicationName();
    OwnPreferences() {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.path());
        QCoreApplication::setOrganizationName(QString());
        QCoreApplication::setApplicationName(QStringLiteral("velka"));
    }
    ~OwnPreferences() {
        QCoreApplication::setOrganizationName(organization);
        QCoreApplication::setApplicationName(application);
    }
};

TEST(AppNames, TheNamedStoreReportsNoTroubleAndKeepsWhatIsWritten) {
    OwnPreferences own;
    {
        // Unnamed, Qt reads and writes but calls the store inaccessible.
        QSettings unnamed;
        unnamed.setValue("velka.update-kind", "roles");
        unnamed.sync();
        EXPECT_EQ(unnamed.status(), QSettings::AccessError);
    }
    nameApplication(*QCoreApplication::instance());
    EXPECT_EQ(QCoreApplication::organizationName(), "velka");
    EXPECT_EQ(QCoreApplication::applicationName(), "velka");
    {
        QSettings named;
        EXPECT_EQ(named.status(), QSettings::NoError);
        // What the unnamed version kept came along.
        EXPECT_EQ(named.value("velka.update-kind").toString(), "roles");
        named.setValue("velka.update-kind", "tasks");
        named.sync();
        EXPECT_EQ(named.status(), QSettings::NoError);
    }
    // Named again at the next start: what the named store holds stays.
    {
        QSettings unnamed(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Unknown Organization"),
                          QStringLiteral("velka"));
        unnamed.setValue("velka.update-kind", "bots");
    }
    nameApplication(*QCoreApplication::instance());
    QSettings reread;
    EXPECT_EQ(reread.value("velka.update-kind").toString(), "tasks");
}

}  // namespace app_names_test
}  // namespace velka
