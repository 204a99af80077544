#include <charconv>
#include <cmath>

#include "commands/commands.hpp"
#include "platform/db/pool.hpp"

namespace lirn_lib::commands {
namespace db = lirn::platform::db;

namespace {

// Unicode White_Space: the byte length of the white-space character at `i`, or 0.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && i + 1 < s.size() && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;
  if (i + 2 >= s.size()) return 0;
  unsigned char c1 = b(i + 1), c2 = b(i + 2);
  if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
  if (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF))
    return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
  return 0;
}

// Every word as a prefix term, all of them required: "new york" -> "new:* & york:*".
std::string prefix_query(std::string_view query) {
  std::string out;
  std::size_t i = 0;
  while (i < query.size()) {
    if (std::size_t ws = white_space_at(query, i)) {
      i += ws;
      continue;
    }
    std::size_t start = i;
    while (i < query.size() && white_space_at(query, i) == 0) ++i;
    if (!out.empty()) out += " & ";
    out.append(query.substr(start, i - start));
    out += ":*";
  }
  return out;
}

// The rank is a float4: widen the 32-bit value rather than reading its text as a double.
Json score(const db::Rows& rows, int row, int col) {
  if (col < 0 || rows.is_null(row, col)) return nullptr;
  std::string_view text = rows.text(row, col);
  float rank = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), rank);
  if (ec != std::errc() || end != text.data() + text.size()) return nullptr;
  double wide = static_cast<double>(rank);
  if (!std::isfinite(wide)) return nullptr;
  return wide;
}

}  // namespace

Task<Answer> search_fts(SharedAppState state, std::string query, std::uint32_t limit) {
  // The lock is held until the rows have become results.
  auto guard = co_await state->lock();
  if (!guard->db_pool) co_return lirn::platform::error("No database pool found");
  auto pool = *guard->db_pool;

  std::string terms = prefix_query(query);
  if (terms.empty()) co_return Json::array();

  std::vector<db::Param> params{db::text(terms), db::bigint(static_cast<std::int64_t>(limit))};
  auto rows = co_await pool->execute(
      "SELECT * FROM search_items_with_highlights($1, NULL) ORDER BY rank DESC LIMIT $2",
      std::move(params));
  if (!rows) co_return lirn::platform::errorf("Failed to execute search query: {}", rows.error());

  const int id = rows->column("id");
  const int content = rows->column("content");
  const int highlighted = rows->column("content_highlighted");
  const int meta = rows->column("meta");
  const int rank = rows->column("rank");
  auto text_of = [&](int row, int col) {
    return col < 0 ? std::string() : std::string(rows->text(row, col));
  };
  Json results = Json::array();
  for (int r = 0; r < rows->size(); ++r) {
    results.push_back(Json{
        {"content", text_of(r, content)},
        {"content_highlighted", text_of(r, highlighted)},
        {"id", text_of(r, id)},
        {"meta", meta < 0 ? Json(nullptr) : rows->json(r, meta)},
        {"score", score(*rows, r, rank)},
    });
  }
  co_return results;
}

Task<Answer> get_vectorization_status(SharedAppState state) {
  auto guard = co_await state->lock();
  if (!guard->db_pool) co_return lirn::platform::error("No database pool found");
  auto pool = *guard->db_pool;

  auto total_rows = co_await pool->execute("SELECT COUNT(*) FROM items");
  if (!total_rows)
    co_return lirn::platform::errorf("Failed to query total items: {}", total_rows.error());
  std::int64_t total = total_rows->int64(0, 0);

  auto vectorized_rows =
      co_await pool->execute("SELECT COUNT(*) FROM items WHERE content_tsvector IS NOT NULL");
  if (!vectorized_rows)
    co_return lirn::platform::errorf("Failed to query vectorized items: {}",
                                     vectorized_rows.error());
  std::int64_t vectorized = vectorized_rows->int64(0, 0);
  guard.release();

  // Divide first, then scale: 1 of 3 gives 33.33333333333333.
  double percentage = total < 1 ? 100.0
                                : static_cast<double>(vectorized) / static_cast<double>(total) *
                                      100.0;
  co_return Json{{"total_items", total},
                 {"vectorized_items", vectorized},
                 {"pending_items", total - vectorized},
                 {"completion_percentage", percentage}};
}

}  // namespace lirn_lib::commands
