#pragma once
// The production database's tests run each case against both back ends: a SQLite
// file in a fresh folder, and a fresh database on a PostgreSQL server: the one that
// ZN417_TEST_PG_URL names (a server already running, e.g. on 127.0.0.1 for the Windows
// build under wine), else one throwaway server that the first such case starts for the
// whole program (POSIX). Without either, or in a build without a PostgreSQL client
// (ZN417_TEST_POSTGRESQL 0), the PostgreSQL cases are skipped with the reason.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "store/sqlite_production_db.h"
#include "this_process.h"
#include "unit/store/temp_dir.h"
#if ZN417_TEST_POSTGRESQL
#include "store/pg_connection.h"
#include "store/postgres_production_db.h"
#endif
#ifndef _WIN32
#include "pg_server.h"
#endif

namespace zn417::test {

enum class Engine { sqlite, postgres };

inline std::string engineName(const ::testing::TestParamInfo<Engine>& info) {
    return info.param == Engine::sqlite ? "Sqlite" : "Postgres";
}

#ifndef _WIN32
// The program's one server, or null with `why` when none can run here.
inline PgServer* sharedPgServer(std::string& why) {
    static std::string missing = PgServer::missing();
    static std::unique_ptr<PgServer> server =
        missing.empty() ? std::make_unique<PgServer>() : nullptr;
    why = missing;
    return server.get();
}

#define ZN417_NEED_PG_SERVER(server)                \
    std::string whyNoServer;                        \
    PgServer* server = sharedPgServer(whyNoServer); \
    if (server == nullptr) GTEST_SKIP() << whyNoServer
#endif

// `url` with its database (the path after host and port) replaced by `database`.
inline std::string withDatabase(const std::string& url, const std::string& database) {
    const auto hostStart = url.find("://");
    const auto path = url.find('/', hostStart == std::string::npos ? 0 : hostStart + 3);
    const auto query = url.find('?');
    if (hostStart == std::string::npos || path == std::string::npos) return url + "/" + database;
    return url.substr(0, path + 1) + database +
           (query == std::string::npos ? "" : url.substr(query));
}

#if ZN417_TEST_POSTGRESQL
// A database of its own on the server at `admin` (a URL of a database it may create in).
inline std::string freshPgDatabaseAt(const std::string& admin) {
    static std::atomic<int> next{0};
    const std::string name =
        "test" + std::to_string(thisProcessId()) + "_" + std::to_string(next++);
    PgConnection(admin).exec("CREATE DATABASE " + name);
    return withDatabase(admin, name);
}

#ifndef _WIN32
inline std::string freshPgDatabase(PgServer& server) {
    return freshPgDatabaseAt(server.url());
}
#endif
#endif

// The URL of a fresh PostgreSQL database for one case, or "" with `why` when there is
// no server to test against.
inline std::string freshPgDatabaseUrl(std::string& why) {
#if !ZN417_TEST_POSTGRESQL
    why = "this build has no PostgreSQL client";
    return "";
#else
    if (const char* given = std::getenv("ZN417_TEST_PG_URL"); given != nullptr && *given != '\0')
        return freshPgDatabaseAt(given);
#ifdef _WIN32
    why =
        "no PostgreSQL server: ZN417_TEST_PG_URL names none (postgresql://USER@127.0.0.1:PORT/DB)";
    return "";
#else
    PgServer* server = sharedPgServer(why);
    return server != nullptr ? freshPgDatabase(*server) : "";
#endif
#endif
}

class DatabaseTest : public ::testing::TestWithParam<Engine> {
  protected:
    void SetUp() override {
        if (GetParam() == Engine::postgres) {
            std::string why;
            url_ = freshPgDatabaseUrl(why);
            if (url_.empty()) GTEST_SKIP() << why;
        }
    }

    // A connection of its own, as another station (or process) would have.
    std::unique_ptr<ProductionDb> open() {
        if (GetParam() == Engine::sqlite)
            return std::make_unique<SqliteProductionDb>(dir_ / "zn417.db");
#if ZN417_TEST_POSTGRESQL
        return std::make_unique<PostgresProductionDb>(url_, dir_ / "outbox.db");
#else
        throw DbError("this build has no PostgreSQL client");
#endif
    }

    // Runs `statements` on this case's PostgreSQL database (a case of that engine only).
    void execOnServer(const std::vector<std::string>& statements) {
#if ZN417_TEST_POSTGRESQL
        PgConnection server(url_);
        for (const auto& statement : statements) server.exec(statement);
#else
        throw DbError("this build has no PostgreSQL client: " + std::to_string(statements.size()) +
                      " statement(s) not run");
#endif
    }

    TempDir dir_;
    std::string url_;
};

}  // namespace zn417::test
