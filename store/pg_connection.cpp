#include "store/pg_connection.h"

namespace zn417 {

PgTransaction::~PgTransaction() {
    // On a broken connection there is nothing to send ROLLBACK over.
    if (done_ || connection_.broken()) return;
    try {
        connection_.exec("ROLLBACK");
    } catch (const DbError&) {
        // the connection went away: the server rolls back by itself
    }
}

void PgTransaction::commit() {
    connection_.exec("COMMIT");
    // Set only after COMMIT succeeded; if exec throws, the destructor still tries to roll back.
    done_ = true;
}

}  // namespace zn417
