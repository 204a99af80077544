#pragma once
// What the search command shares with its ranking of many matches, and the statement with
// which each of several database sessions ranks its share of the table's blocks when a search
// matches many items ($1 the terms, $2 the limit, $3 and $4 the share's first block and the
// block after its last, as tid texts, $5 the lowest rank worth sorting).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/prelude.hpp"
#include "platform/db/pool.hpp"

namespace lirn_lib::commands {

/// One statement of a round trip.
inline db::Step search_step(std::string_view sql, std::vector<db::Param> params = {}) {
  db::Step out;
  out.sql.assign(sql.data(), sql.size());  // g++ 12 misreads the bounds of a string(view) here
  out.params = std::move(params);
  return out;
}

extern const std::string_view kSearchShareStatement;
/// The settings ($1 the workers) and the statement ($1 the terms, $2 the limit, $3 the lowest
/// rank worth sorting) that rank every match in one statement on the server's parallel
/// workers; the statement answers the function's columns.
extern const std::string_view kOnTheWorkers;
extern const std::string_view kParallelStatement;
/// The step whose one value says whether the search's copies of the vectors are complete and
/// kept.
db::Step copies_ready_step();
/// The partitions the copies are split in.
std::size_t copy_parts();
/// One session's share of the copies (share `share` of `shares`): rows of the item's id as text
/// and its rank, the best `wanted` of the share ranked at least `floor` and every row tying
/// with the last of them, at most `most` rows.
db::Step copies_share_step(const std::string& terms, std::int64_t wanted, const std::string& floor,
                           std::int64_t most, std::size_t share, std::size_t shares);
/// The places, as a tid[] text in rank order, of the best `wanted` of the items named (`ids`,
/// a uuid[] text), ties in the table's order.
db::Step copies_places_step(const std::string& terms, std::string ids, std::int64_t wanted);
/// One step of a one-word search read from the word-count index ($1 the terms, $2 the word,
/// $3 the fewest occurrences read, $4 the most items read, $5 the limit).
extern const std::string_view kWordCountStep;

/// Runs the steps on one pooled connection and answers the last step's rows; a connection
/// found dead before anything was sent is replaced, as the pool does for a single statement.
Task<Result<db::Rows, db::DbError>> run_last(db::Pool& pool, std::vector<db::Step> steps);

/// Ranks the matches of `terms` when they are too many for one process to rank in the
/// function's own order; the answer has the columns of the function's rows, ordered by rank
/// descending and then the table's order. `blocks` is the table's size in blocks.
Task<Result<db::Rows, db::DbError>> rank_many(db::Pool& pool, const std::string& terms,
                                              std::int64_t wanted, std::int64_t blocks);

/// The steps that tell whether a search ranks by one word and the word-count index is ready
/// (the first step's rows), sent in the search's first round trip.
std::vector<db::Step> word_count_probe(const std::string& terms);

/// Within the transaction open on `c`, after the probe answered `probe`: the places, as a
/// tid[] text in rank order, of the best `wanted` matches of a search that ranks by one word,
/// read from the word-count index; none when the search ranks by more words, the index is not
/// ready, or too many items would have to be read.
Task<Result<std::optional<std::string>, db::DbError>> best_by_word_count(db::Connection& c,
                                                                         const std::string& terms,
                                                                         std::int64_t wanted,
                                                                         const db::Rows& probe);

/// Makes the search's copies of the items' vectors and the triggers that keep them (once;
/// a failure is logged and leaves the search ranking the items themselves).
Task<void> ensure_vector_copies(std::shared_ptr<db::Pool> pool);

/// Everything the search reads besides the schema, one after the other.
Task<void> prepare_search(std::shared_ptr<db::Pool> pool);

/// Builds the word-count index the search reads (once; an interrupted build is redone),
/// without holding writes up; a failure is logged and leaves the search ranking every match.
Task<void> ensure_word_count_index(std::shared_ptr<db::Pool> pool);

}  // namespace lirn_lib::commands
