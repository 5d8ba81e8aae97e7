// The connection to the line's server, whichever client the build has: text of any
// script and length both ways, a password of any characters, the server's SQLSTATE on
// a refusal and `lost` for a server that is not there; with the ODBC client also the
// station without the driver and an administrator's data source.
#include "store/pg_connection.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>

#include "database_fixture.h"

namespace zn417::test {
namespace {

// A fresh database on the test server, or skips the case saying why there is none.
#define ZN417_FRESH_PG_DATABASE(url)                         \
    std::string whyNoServer;                                 \
    const std::string url = freshPgDatabaseUrl(whyNoServer); \
    if (url.empty()) GTEST_SKIP() << whyNoServer

TEST(PgConnectionTest, TextOfAnyScriptAndLengthRoundTrips) {
    ZN417_FRESH_PG_DATABASE(url);
    PgConnection db(url);
    const std::string chinese = "\xE7\x94\x9F\xE4\xBA\xA7\xE7\xBA\xBF \xE5\x9B\xBA\xE4\xBB\xB6";
    std::string longText;
    for (int i = 0; i < 700; ++i) longText += chinese;  // far beyond one piece of a read
    const PgRows rows = db.exec("SELECT $1::text, length($1), $2::text, NULL, $3::bigint + 1",
                                {chinese, longText, "41"});
    ASSERT_EQ(rows.count(), 1);
    EXPECT_EQ(rows.text(0, 0), chinese);
    EXPECT_EQ(rows.text(0, 1), "6");  // characters, not bytes
    EXPECT_EQ(rows.text(0, 2), longText);
    EXPECT_EQ(rows.text(0, 3), "");
    EXPECT_EQ(rows.text(0, 4), "42");
    // a prepared statement, run again with other values
    for (const std::string& value : {chinese, std::string("A1"), std::string()}) {
        const PgRows again = db.execPrepared("echo", "SELECT $1::text || '|'", {value});
        EXPECT_EQ(again.text(0, 0), value + "|");
    }
}

TEST(PgConnectionTest, ARefusalCarriesItsSqlStateAndAMissingServerIsLost) {
    ZN417_FRESH_PG_DATABASE(url);
    PgConnection db(url);
    db.exec("CREATE TABLE t (k TEXT PRIMARY KEY)");
    EXPECT_EQ(db.exec("INSERT INTO t VALUES ($1), ($2)", {"a", "b"}).changed(), 2);
    struct Case {
        const char* sql;
        const char* sqlState;
    };
    for (const Case& c : {Case{"INSERT INTO t VALUES ('a')", "23505"}, Case{"SELEC 1", "42601"},
                          Case{"SELECT 1/0", "22012"}}) {
        try {
            db.exec(c.sql);
            ADD_FAILURE() << c.sql;
        } catch (const PgError& e) {
            EXPECT_EQ(e.sqlState(), c.sqlState) << c.sql << ": " << e.what();
            EXPECT_FALSE(e.lost()) << c.sql;
        }
        EXPECT_FALSE(db.broken());
    }
    // still usable after the refusals, in a transaction too
    {
        PgTransaction add(db);
        db.exec("INSERT INTO t VALUES ($1)", {"c"});
        add.commit();
    }
    EXPECT_EQ(db.exec("SELECT count(*) FROM t").text(0, 0), "3");

    // nothing listens on port 1
    try {
        PgConnection none(std::string("postgresql://zn417@127.0.0.1:1/postgres"));
        ADD_FAILURE() << "connected to a stopped server";
    } catch (const PgError& e) {
        EXPECT_TRUE(e.lost()) << e.what();
    }
}

TEST(PgConnectionTest, AnAddressTheClientCannotReadIsRefusedBeforeConnecting) {
    EXPECT_NE(pgAddressProblem("postgresql://line@db/factory%zz"), "");
    EXPECT_EQ(pgAddressProblem("postgresql://line:s3cret@db:5432/factory?sslmode=require"), "");
#ifdef ZN417_TEST_PG_CLIENT_ODBC
    EXPECT_NE(pgAddressProblem("odbc:"), "");
    EXPECT_EQ(pgAddressProblem("odbc:DSN=line"), "");
#else
    EXPECT_NE(pgAddressProblem("odbc:DSN=line").find("ODBC"), std::string::npos);
#endif
}

#ifndef _WIN32
// (The server's own rules are changed here: on the test program's own server only.)
TEST(PgConnectionTest, APasswordOfAnyCharactersLogsInAndNoMessageShowsIt) {
    ZN417_NEED_PG_SERVER(server);
    const std::string password = "a;b}c{d=e f%'\\\xE5\xAF\x86";
    {
        PgConnection admin(server->url());
        admin.exec(
            "DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'pw') "
            "THEN CREATE ROLE pw LOGIN; END IF; END $$");
        // the password as a literal, doubled quotes and all
        std::string literal;
        for (char c : password) literal += c == '\'' ? std::string("''") : std::string(1, c);
        admin.exec("ALTER ROLE pw PASSWORD '" + literal + "'");
    }
    server->requirePassword("pw");
    std::string escaped;
    for (unsigned char c : password) {
        static const char* hex = "0123456789ABCDEF";
        escaped += std::isalnum(c) ? std::string(1, static_cast<char>(c))
                                   : std::string{'%', hex[c >> 4], hex[c & 15]};
    }
    const std::string tcp = server->tcpUrl();
    const std::string at = tcp.substr(tcp.find('@'));
    PgConnection db("postgresql://pw:" + escaped + at);
    EXPECT_EQ(db.exec("SELECT current_user").text(0, 0), "pw");

    try {
        PgConnection wrong("postgresql://pw:" + escaped + "x" + at);
        ADD_FAILURE() << "logged in with a wrong password";
    } catch (const PgError& e) {
        const std::string why = e.what();
        EXPECT_EQ(why.find("b}c{d"), std::string::npos) << why;
        EXPECT_EQ(why.find(escaped), std::string::npos) << why;
    }
}
#endif

#ifdef ZN417_TEST_PG_CLIENT_ODBC
TEST(PgConnectionTest, AStationWithoutTheDriverIsToldWhichOneToInstall) {
    try {
        PgConnection db(PgAddress("postgresql://line@127.0.0.1:1/d", "PostgreSQL Nowhere"));
        ADD_FAILURE() << "connected through a driver that is not there";
    } catch (const PgError& e) {
        const std::string why = e.what();
        EXPECT_NE(why.find("\"PostgreSQL Nowhere\""), std::string::npos) << why;
        EXPECT_NE(why.find("psqlODBC"), std::string::npos) << why;
        EXPECT_NE(why.find("SetOdbcDriver"), std::string::npos) << why;
        EXPECT_FALSE(e.lost()) << why;
    }
}

#ifndef _WIN32
// unixODBC's data sources (a Windows station's are in the registry)
TEST(PgConnectionTest, AnAdministratorsDataSourceIsUsedAsItIsSetUp) {
    ZN417_NEED_PG_SERVER(server);
    const std::string tcp = server->tcpUrl();
    const std::string port = tcp.substr(tcp.rfind(':') + 1, tcp.rfind('/') - tcp.rfind(':') - 1);
    TempDir dir;
    std::ofstream(dir / "odbc.ini") << "[line]\nDriver = PostgreSQL Unicode\nServername = "
                                       "127.0.0.1\nPort = "
                                    << port << "\nDatabase = postgres\nUsername = zn417\n";
    setenv("ODBCINI", (dir / "odbc.ini").c_str(), 1);
    PgConnection db(std::string("odbc:DSN=line"));
    EXPECT_EQ(db.exec("SELECT current_database()").text(0, 0), "postgres");
    try {
        PgConnection none(std::string("odbc:DSN=nowhere;PWD=s3cret"));
        ADD_FAILURE() << "connected to a data source that is not set up";
    } catch (const PgError& e) {
        const std::string why = e.what();
        EXPECT_NE(why.find("\"nowhere\""), std::string::npos) << why;
        EXPECT_EQ(why.find("s3cret"), std::string::npos) << why;
    }
    unsetenv("ODBCINI");
}
#endif
#endif

}  // namespace
}  // namespace zn417::test
