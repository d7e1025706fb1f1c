#pragma once
// What names the connected database, whichever way the settings wrote it: "." or
// "HOST\SQLEXPRESS", "localhost" or "127.0.0.1", a relative or an absolute SQLite path. The
// records the agent keeps per database (the answer journal) are keyed by it, so that the same
// database reached another way finds its outstanding answers.
#include <string>

#include "db/connection.h"

namespace dravo::db {

// SQLite: "sqlite:" and the canonical path of the main database file; PostgreSQL and SQL
// Server: the server's own name for itself (PostgreSQL: its cluster name, else the address
// and port it answered on) and the database's name, read from the server. Throws dravo::Error
// when it cannot be told (an in-memory database, a server that does not answer).
std::string DatabaseIdentity(Connection& connection);

}  // namespace dravo::db
