#pragma once
// The production database's tests run each case against both back ends: a SQLite
// file in a fresh folder, and a fresh database on one throwaway PostgreSQL server
// that the first such case starts for the whole program.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "pg_server.h"
#include "store/pg_connection.h"
#include "store/postgres_production_db.h"
#include "store/sqlite_production_db.h"
#include "unit/store/temp_dir.h"

namespace zn417::test {

enum class Engine { sqlite, postgres };

inline std::string engineName(const ::testing::TestParamInfo<Engine>& info) {
    return info.param == Engine::sqlite ? "Sqlite" : "Postgres";
}

// The program's one server, or null with `why` when none can run here.
inline PgServer* sharedPgServer(std::string& why) {
    static std::string missing = PgServer::missing();
    static std::unique_ptr<PgServer> server =
        missing.empty() ? std::make_unique<PgServer>() : nullptr;
    why = missing;
    return server.get();
}

// A database of its own on the shared server.
inline std::string freshPgDatabase(PgServer& server) {
    static std::atomic<int> next{0};
    const std::string name = "test" + std::to_string(getpid()) + "_" + std::to_string(next++);
    PgConnection admin(server.url());
    admin.exec("CREATE DATABASE " + name);
    return server.url(name);
}

#define ZN417_NEED_PG_SERVER(server)                \
    std::string whyNoServer;                        \
    PgServer* server = sharedPgServer(whyNoServer); \
    if (server == nullptr) GTEST_SKIP() << whyNoServer

class DatabaseTest : public ::testing::TestWithParam<Engine> {
  protected:
    void SetUp() override {
        if (GetParam() == Engine::postgres) {
            ZN417_NEED_PG_SERVER(server);
            server_ = server;
            url_ = freshPgDatabase(*server);
        }
    }

    // A connection of its own, as another station (or process) would have.
    std::unique_ptr<ProductionDb> open() {
        if (GetParam() == Engine::sqlite)
            return std::make_unique<SqliteProductionDb>(dir_ / "zn417.db");
        return std::make_unique<PostgresProductionDb>(url_, dir_ / "outbox.db");
    }

    TempDir dir_;
    PgServer* server_ = nullptr;
    std::string url_;
};

}  // namespace zn417::test
