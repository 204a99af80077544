#pragma once
// The generated items the benchmarks search: text of realistic length, 80 to 200 words, mostly
// common ones with a long tail ('term0' .. 'term49999'), so that some searches match many items
// and some few.

#include <stdexcept>
#include <string>
#include <string_view>

#include <libpq-fe.h>

#include "platform/uuid.hpp"

namespace lirn_bench {

/// One imported file's row, inserted as its own statement and round trip: the baseline the
/// import is measured against.
inline void insert_file_row(PGconn* conn, const std::string& content, const std::string& meta) {
  std::string id = lirn::platform::Uuid::v4().str();
  const char* values[] = {id.c_str(), nullptr, content.c_str(), meta.c_str()};
  Oid types[] = {2950, 2950, 25, 3802};
  PGresult* r = PQexecParams(conn,
                             "INSERT INTO items (id, collection_id, content, meta, created_at, "
                             "updated_at) VALUES ($1, $2, $3, $4, CURRENT_TIMESTAMP, "
                             "CURRENT_TIMESTAMP)",
                             4, types, values, nullptr, nullptr, 0);
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  if (!ok) throw std::runtime_error(PQerrorMessage(conn));
}

/// An INSERT of `count` items (g = 1 .. count). `columns` are the columns after `content` and
/// `values` their expressions, which may use g, e.g. "meta", "jsonb_build_object('n', g)".
inline std::string seed_items_sql(int count, std::string_view columns, std::string_view values) {
  return "INSERT INTO items (content, " + std::string(columns) + ")\n" + R"sql(
SELECT (SELECT string_agg(CASE WHEN random() < 0.75
                               THEN (ARRAY['the','of','and','a','to','in','is','you','that','it',
                                           'he','was','for','on','are','as','with','his','they',
                                           'at','be','this','have','from','or','one','had','by',
                                           'word','but','not','what','all','were','we','when',
                                           'your','can','said','there','use','an','each','which',
                                           'she','do','how','their','if','will','up','other',
                                           'about','out','many','then','them','these','so',
                                           'some','her','would','make','like','him','into',
                                           'time','has','look','two','more','write','go','see',
                                           'number','no','way','could','people','my','than',
                                           'first','water','been','call','who','oil','its',
                                           'now','find','long','down','day','did','get','come',
                                           'made','may','part','new','york','city','cats'])
                                    [1 + floor(random() * 104)::int]
                               ELSE 'term' || floor(random() * 50000)::int END, ' ')
        FROM generate_series(1, 80 + (g % 121)) s), )sql" +
         std::string(values) + "\nFROM generate_series(1, " + std::to_string(count) + ") g\n";
}

}  // namespace lirn_bench
