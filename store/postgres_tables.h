#pragma once
// The production tables on a PostgreSQL server: created by the tool when missing
// (one station at a time, under an advisory lock), and the results in them.
#include <cstdint>
#include <vector>

#include "store/stored_result.h"

namespace zn417 {

class PgConnection;

// Creates the tables that are missing; a server whose tables exist needs no
// right to create.
void createPostgresTables(PgConnection& server);
// Stores the result unless its id is there already.
void insertPostgresResult(PgConnection& server, const StoredResult& result);
[[nodiscard]] std::vector<StoredResult> postgresResultsSince(PgConnection& server,
                                                             std::int64_t fromUtc);

}  // namespace zn417
