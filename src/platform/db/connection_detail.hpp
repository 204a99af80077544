#pragma once
// What the connection's three source files share: the socket wait and the small rules about
// the server's answers. Not for use outside the connection.

#include <string>

#include <libpq-fe.h>

#include "platform/db/connection.hpp"

namespace lirn::platform::db::detail {

std::string trim(std::string s);

// A plain statement cannot share the connection with a pipeline's answers.
DbError pipeline_busy();

DbError closed_connection();

// The SQLSTATEs of a session that the server was told to stop (terminated, shutting down).
bool stopping(const std::string& sqlstate);

bool failed_status(ExecStatusType st);

}  // namespace lirn::platform::db::detail

namespace lirn::platform::db {

// Waits until the socket is ready; false when the wait was cancelled.
Task<bool> wait_ready(std::shared_ptr<Connection::Socket> s, bool write);

}  // namespace lirn::platform::db
