// A postgresql:// URL becomes the psqlODBC connection string: every part percent-decoded
// and quoted so that no character of it can end a value or add a setting, the password
// only where the driver takes it whole, and never in a message.
#include "store/odbc_connection_string.h"

#include <gtest/gtest.h>

#include "store/production_db.h"

namespace zn417 {
namespace {

constexpr const char* kBounds = "connect_timeout=5 tcp_user_timeout=10000 application_name=zn417";

TEST(OdbcConnectionString, UrlsBecomeTheDriversSettings) {
    struct Case {
        const char* url;
        const char* expected;
    };
    const std::string tail = std::string(" ") + kBounds;
    const Case cases[] = {
        {"postgresql://line@10.0.0.5:5433/factory",
         "pqopt={host='10.0.0.5' port='5433' dbname='factory' user='line'"},
        // percent-decoded; quotes and backslashes as libpq quotes them, braces doubled
        {"postgres://li%27ne@db.local/%E7%94%9F%E4%BA%A7%7Ddb",
         "pqopt={host='db.local' dbname='\xE7\x94\x9F\xE4\xBA\xA7}}db' user='li\\'ne'"},
        {"postgresql://[::1]:6000/x", "pqopt={host='::1' port='6000' dbname='x'"},
        // the query's settings win over the authority's, the others go to libpq
        {"postgresql://a@h/d?user=b&target_session_attrs=read-write",
         "pqopt={host='h' dbname='d' user='b'"},
        {"postgresql:///d?host=/run/pg", "pqopt={host='/run/pg' dbname='d'"},
    };
    for (const auto& c : cases) {
        const std::string text = odbcConnectionString(pgUrlParts(c.url), "PostgreSQL Unicode");
        EXPECT_TRUE(text.starts_with("Driver={PostgreSQL Unicode};")) << text;
        EXPECT_NE(text.find(std::string(c.expected) + tail), std::string::npos) << c.url << "\n"
                                                                                << text;
        EXPECT_EQ(text.find("Password"), std::string::npos) << text;
        EXPECT_NE(text.find(";KeepaliveTime=2;KeepaliveInterval=1;"), std::string::npos) << text;
    }
    const std::string extra = odbcConnectionString(
        pgUrlParts("postgresql://h/d?target_session_attrs=read-write&keepalives_idle=7"),
        "PostgreSQL Unicode(x64)");
    EXPECT_NE(extra.find(tail + " target_session_attrs='read-write'}"), std::string::npos) << extra;
    // psqlODBC refuses keepalives given both ways: the URL's go to its own keys
    EXPECT_NE(extra.find(";KeepaliveTime=7;"), std::string::npos) << extra;
    EXPECT_TRUE(extra.starts_with("Driver={PostgreSQL Unicode(x64)};")) << extra;
}

TEST(OdbcConnectionString, APasswordOfAnyCharactersIsOneBracedValue) {
    // "a;b}c{d=e f" with a '%' and a Chinese character, as the URL escapes them
    const PgUrlParts parts =
        pgUrlParts("postgresql://line:a%3Bb%7Dc%7Bd%3De%20f%25%E5%AF%86@h:5432/d?sslmode=require");
    EXPECT_EQ(parts.password, "a;b}c{d=e f%\xE5\xAF\x86");
    const std::string text = odbcConnectionString(parts, "PostgreSQL Unicode");
    EXPECT_NE(text.find(";Password={a;b}}c{d=e f%\xE5\xAF\x86};SSLmode=require;"),
              std::string::npos)
        << text;
    EXPECT_EQ(odbcValueOf(text, "password"), parts.password);
    EXPECT_EQ(odbcValueOf(text, "KEEPALIVETIME"), "2");
}

TEST(OdbcConnectionString, ABrokenUrlIsRefusedWithoutShowingItsPassword) {
    const char* cases[] = {
        "postgresql://u:secret@h:99999/d",    // port out of range
        "postgresql://u:secret@h:54x/d",      // port not a number
        "postgresql://u:se%zzcret@h/d",       // a broken escape in the password
        "postgresql://u:secret@h/d%00",       // a NUL would cut the value short
        "postgresql://u:secret@[::1/d",       // no closing bracket
        "postgresql://u:secret@h/d?sslmode",  // a setting without a value
        "postgresql://u:secret@h/d?sslmode=x;Driver=evil",
        "postgresql://u:secret@h/d?keepalives_idle=1;x",
        "mysql://u:secret@h/d",
    };
    for (const char* url : cases) {
        try {
            const std::string text = odbcConnectionString(pgUrlParts(url), "PostgreSQL Unicode");
            ADD_FAILURE() << url << " gave " << text;
        } catch (const DbError& e) {
            EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("se%zz"), std::string::npos) << e.what();
        }
    }
}

TEST(OdbcConnectionString, AnAdministratorsDataSourceGetsOnlyTheBoundsItLacks) {
    EXPECT_EQ(odbcWithBounds("DSN=line"),
              "DSN=line;pqopt={connect_timeout=5 tcp_user_timeout=10000};KeepaliveTime=2;"
              "KeepaliveInterval=1;");
    const std::string own =
        odbcWithBounds("DSN=line; keepaliveTime=30;PWD={x;pqopt=y};pqopt={sslmode=require};");
    EXPECT_EQ(own,
              "DSN=line; keepaliveTime=30;PWD={x;pqopt=y};pqopt={sslmode=require};"
              "KeepaliveInterval=1;");
    EXPECT_EQ(odbcValueOf(own, "pwd"), "x;pqopt=y");
    EXPECT_EQ(odbcValueOf(own, "dsn"), "line");
    EXPECT_EQ(odbcValueOf(own, "uid"), "");
}

TEST(ProductionDbName, MessagesNameTheDatabaseWithoutItsPassword) {
    struct Case {
        const char* url;
        const char* shown;
    };
    const Case cases[] = {
        {"postgresql://line:s3cret@db/factory", "postgresql://line:***@db/factory"},
        {"postgresql://line:s3c@ret@db/factory", "postgresql://line:***@db/factory"},
        {"postgresql://line@db/factory?password=s3cret&sslmode=require",
         "postgresql://line@db/factory?password=***&sslmode=require"},
        {"odbc:DSN=line;UID=op;PWD=s3cret", "odbc:DSN=line;UID=op;PWD=***"},
        {"odbc:DSN=line;Password={s3;}}cret};UID=op", "odbc:DSN=line;Password=***;UID=op"},
        {"odbc:pwd=s3cret;DSN=line", "odbc:pwd=***;DSN=line"},
        {"postgresql://line@db/factory", "postgresql://line@db/factory"},
    };
    for (const auto& c : cases) EXPECT_EQ(productionDbName(c.url), c.shown) << c.url;
}

}  // namespace
}  // namespace zn417
