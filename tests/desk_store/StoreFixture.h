#pragma once
// A fresh data folder with its own database for each test; messages are
// recorded instead of shown. The store's tables of cases run on both
// engines: with VONDREL_TEST_STORE_ENGINE=postgres the database is a fresh
// one on a PostgreSQL server the test program starts once (tests/CMakeLists
// runs the program that way too).
#include "PgServer.h"
#include "Reporter.h"
#include "Store.h"

#include <QCoreApplication>
#include <QDir>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace storetest {

inline bool onServer()
{
    const char *engine = std::getenv("VONDREL_TEST_STORE_ENGINE");
    return engine && QByteArray(engine) == "postgres";
}

// The program's one server, started at first use.
inline vq::test::PgServer &server()
{
    static vq::test::PgServer s;
    return s;
}

// A new empty database on the server, as a desk's settings give it.
inline vondrel::ServerSettings freshDatabase()
{
    static int serial = 0;
    vq::test::PgServer &s = server();
    vondrel::ServerSettings settings;
    settings.host = s.host();
    settings.port = s.port();
    settings.user = s.user();
    settings.password = s.password();
    settings.database = QStringLiteral("store%1").arg(++serial);
    settings.tlsMode = QStringLiteral("disable");
    EXPECT_TRUE(s.createDatabase(settings.database)) << s.error().toStdString();
    return settings;
}

// A data module on the engine the run is for; on the server, a fresh
// database unless `settings` names one already made.
inline std::unique_ptr<vondrel::TDataModule1> openStore(const QString &folder, vondrel::ServerSettings *settings = nullptr)
{
    if (!onServer())
        return std::make_unique<vondrel::TDataModule1>(folder);
    if (!server().ok()) {
        ADD_FAILURE() << server().error().toStdString();
        return nullptr;
    }
    if (settings && settings->database.isEmpty())
        *settings = freshDatabase();
    return std::make_unique<vondrel::TDataModule1>(folder, settings ? *settings : freshDatabase());
}

// The program's application object, made at first use: server
// notifications arrive through the event loop, as in the desk.
inline void ensureApplication()
{
    static int argc = 1;
    static char name[] = "desk_store_tests";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

} // namespace storetest

// Skips a case that is about the SQLite file itself (its bytes, its
// journal, its copies) in the server run.
#define SKIP_ON_SERVER() \
    do { \
        if (storetest::onServer()) \
            GTEST_SKIP() << "about the SQLite file"; \
    } while (false)

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir().mkpath(tempFolder()));
        dm = storetest::openStore(dir.path(), &settings);
        ASSERT_TRUE(dm);
        ASSERT_TRUE(dm->isOpen()) << dm->openError().toStdString();
        ASSERT_TRUE(reporter.messages.isEmpty());
    }
    void TearDown() override { dm.reset(); }

    // Closes the store and opens the same one again, as a restart does.
    void reopen()
    {
        dm.reset();
        dm = storetest::openStore(dir.path(), &settings);
    }
    static bool onServer() { return storetest::onServer(); }
    // The stored type of a column's value in the engine's words ("text",
    // "integer").
    QString typeOf(const QString &column, const QString &table = QStringLiteral("MJVisiter"))
    {
        return scalar(onServer() ? QStringLiteral("select pg_typeof(%1)::text from %2").arg(column, table)
                                 : QStringLiteral("select typeof(%1) from %2").arg(column, table))
            .toString();
    }

    QString dataFolder() const { return dir.path() + QStringLiteral("/"); }
    QString tempFolder() const { return dataFolder() + QStringLiteral("temp/"); }
    QString dbPath() const { return dataFolder() + QStringLiteral("db.sqlite"); }

    // One value straight from the database, bypassing the store.
    QVariant scalar(const QString &sql, const QVariantList &params = {})
    {
        QSqlQuery q(dm->ADOConnection_update());
        EXPECT_TRUE(q.prepare(sql)) << sql.toStdString();
        for (const QVariant &v : params)
            q.addBindValue(v);
        EXPECT_TRUE(q.exec()) << sql.toStdString();
        return q.next() ? q.value(0) : QVariant();
    }

    // Runs a statement straight on the connection (table definitions,
    // which the server does not prepare).
    bool exec(const QString &sql)
    {
        QSqlQuery q(dm->ADOConnection_update());
        const bool ok = q.exec(sql);
        EXPECT_TRUE(ok) << sql.toStdString();
        return ok;
    }

    QTemporaryDir dir;
    vondrel::RecordingReporter reporter;
    vondrel::ScopedReporter scoped{&reporter};
    std::unique_ptr<vondrel::TDataModule1> dm;
    vondrel::ServerSettings settings{.database = QString()};
};
