/*
 * Sets a role's password over one pooled connection: the role name is quoted by libpq as an
 * identifier, the connection turns the password into a verifier and quotes it as a literal, and
 * one ALTER ROLE statement runs; the first failing step returns its error.
 */
#include "platform/db/roles.hpp"

namespace lirn::platform::db {

Task<Status> set_role_password(Pool& pool, std::string role, std::string password) {
  auto conn = co_await pool.acquire();
  if (!conn) co_return std::move(conn).take_error();
  char* ident = PQescapeIdentifier((*conn)->native(), role.data(), role.size());
  if (!ident) co_return Error{PQerrorMessage((*conn)->native())};
  std::string quoted_role(ident);
  PQfreemem(ident);
  // Only this verifier, never the clear password, goes into the statement text.
  auto verifier = (*conn)->encrypt_password(role, password);
  if (!verifier) co_return std::move(verifier).take_error();
  auto literal = (*conn)->quote_literal(*verifier);
  if (!literal) co_return std::move(literal).take_error();
  std::string sql = "ALTER ROLE " + quoted_role + " WITH PASSWORD " + *literal;
  auto done = co_await (*conn)->execute_script(std::move(sql));
  if (!done) co_return std::move(done).take_error();
  co_return Status();
}

}  // namespace lirn::platform::db
