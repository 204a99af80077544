#include "core/sql.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace lirn::gateway {
namespace {

constexpr std::string_view kSource = "_lirn_src";
constexpr std::string_view kTarget = "_lirn_target";
constexpr std::string_view kWritten = "_lirn_written";

ApiError unknown_column(const Table& t, std::string_view column) {
  ApiError e;
  e.status = 400;
  e.code = "42703";
  e.message = "column " + t.name + "." + std::string(column) + " does not exist";
  return e;
}

ApiError unknown_body_key(const Table& t, std::string_view key) {
  return pgrst("PGRST204", "Could not find the '" + std::string(key) + "' column of '" + t.name +
                               "' in the schema cache");
}

std::string qualified(const Table& t) { return quote_ident(t.schema) + "." + quote_ident(t.name); }

struct Builder {
  Params& params;
  std::string bind(std::string value) {
    params.emplace_back(std::move(value));
    return "$" + std::to_string(params.size());
  }
};

// " WHERE a AND b ..." over the request's filters, or "" when it has none.
ApiResult<std::string> where_clause(const StatementInput& in, const std::string& table_ref,
                                    Builder& b) {
  const Table& t = *in.table;
  std::string out;
  bool first = true;
  for (const Filter& f : in.query->filters) {
    const Column* col = t.find(f.column);
    if (!col) return unknown_column(t, f.column);
    std::string ref = table_ref + "." + quote_ident(col->name);
    std::string expr;
    auto binary = [&](const char* op) { expr = ref + " " + op + " " + b.bind(f.value); };
    switch (f.op) {
      case Op::eq: binary("="); break;
      case Op::neq: binary("<>"); break;
      case Op::gt: binary(">"); break;
      case Op::gte: binary(">="); break;
      case Op::lt: binary("<"); break;
      case Op::lte: binary("<="); break;
      case Op::isdistinct: binary("IS DISTINCT FROM"); break;
      case Op::like: binary("LIKE"); break;
      case Op::ilike: binary("ILIKE"); break;
      case Op::match: binary("~"); break;
      case Op::imatch: binary("~*"); break;
      case Op::cs: binary("@>"); break;
      case Op::cd: binary("<@"); break;
      case Op::ov: binary("&&"); break;
      case Op::is:
        switch (f.is) {
          case IsValue::null: expr = ref + " IS NULL"; break;
          case IsValue::not_null: expr = ref + " IS NOT NULL"; break;
          case IsValue::true_: expr = ref + " IS TRUE"; break;
          case IsValue::false_: expr = ref + " IS FALSE"; break;
          case IsValue::unknown: expr = ref + " IS UNKNOWN"; break;
        }
        break;
      case Op::in:
        if (f.list.empty()) {
          expr = "false";
        } else {
          expr = ref + " IN (";
          for (std::size_t i = 0; i < f.list.size(); ++i) expr += (i ? "," : "") + b.bind(f.list[i]);
          expr += ")";
        }
        break;
    }
    out += first ? " WHERE " : " AND ";
    first = false;
    out += f.negate ? "NOT (" + expr + ")" : expr;
  }
  return out;
}

ApiResult<std::string> select_list(const Table& t, const std::vector<SelectItem>& items,
                                   const std::string& source) {
  if (items.empty()) return source + ".*";
  std::string out;
  for (auto& item : items) {
    if (!out.empty()) out += ", ";
    if (item.column == "*") {
      out += source + ".*";
      continue;
    }
    const Column* col = t.find(item.column);
    if (!col) return unknown_column(t, item.column);
    out += source + "." + quote_ident(col->name) + " AS " +
           quote_ident(item.alias.empty() ? col->name : item.alias);
  }
  return out;
}

std::string direction(const OrderTerm& term) {
  std::string out = term.desc ? " DESC" : " ASC";
  if (term.nulls == OrderTerm::Nulls::first) out += " NULLS FIRST";
  if (term.nulls == OrderTerm::Nulls::last) out += " NULLS LAST";
  return out;
}

ApiResult<std::string> order_clause(const Table& t, const std::vector<OrderTerm>& terms,
                                    const std::string& source) {
  std::string out;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    const Column* col = t.find(terms[i].column);
    if (!col) return unknown_column(t, terms[i].column);
    out += i ? ", " : " ORDER BY ";
    out += source + "." + quote_ident(col->name) + direction(terms[i]);
  }
  return out;
}

// An ordered page of a table, chosen over narrow rows (the order keys and each row's address)
// so that a deep offset does not sort whole rows; only the page's rows are then read whole.
// The address breaks ties, so the rows come back in exactly the order they were chosen in,
// and the pages of one order never share a row. `where` and `page_end` (LIMIT and OFFSET)
// belong to the inner scan, which names the table as `table`.
std::string late_lookup(const Table& t, const std::vector<OrderTerm>& terms, const std::string& table,
                        const std::string& select, const std::string& where,
                        const std::string& page_end) {
  const std::string keys = "_lirn_k";
  std::string narrow = "SELECT " + table + ".ctid AS _lirn_ctid, " + table + ".tableoid AS _lirn_tableoid";
  std::string inner_order, outer_order;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    const std::string key = "_lirn_k" + std::to_string(i);
    const std::string column = table + "." + quote_ident(t.find(terms[i].column)->name);
    narrow += ", " + column + " AS " + key;
    inner_order += (i ? ", " : " ORDER BY ") + column + direction(terms[i]);
    outer_order += (i ? ", " : " ORDER BY ") + keys + "." + key + direction(terms[i]);
  }
  inner_order += ", " + table + ".ctid, " + table + ".tableoid";
  outer_order += ", " + keys + "._lirn_ctid, " + keys + "._lirn_tableoid";
  return "SELECT " + select + " FROM (" + narrow + " FROM " + table + where + inner_order + page_end +
         ") " + keys + " JOIN " + table + " _lirn_row ON _lirn_row.ctid = " + keys +
         "._lirn_ctid AND _lirn_row.tableoid = " + keys + "._lirn_tableoid" + outer_order;
}

// The columns a write names: `columns=` when given, else the body's keys in first-seen order.
ApiResult<std::vector<std::string>> body_columns(const StatementInput& in) {
  const Table& t = *in.table;
  std::vector<std::string> out;
  auto add = [&](const std::string& key) -> ApiResult<void> {
    if (!t.find(key)) return unknown_body_key(t, key);
    if (std::find(out.begin(), out.end(), key) == out.end()) out.push_back(key);
    return {};
  };
  if (in.query->columns) {
    for (auto& c : *in.query->columns) LIRN_CHECK(add(c));
    return out;
  }
  auto add_keys = [&](const nlohmann::json& obj) -> ApiResult<void> {
    for (auto it = obj.begin(); it != obj.end(); ++it) LIRN_CHECK(add(it.key()));
    return {};
  };
  const auto not_objects = [] {
    return pgrst("PGRST102", "All object keys must match",
                 "Every element of a JSON array body must be an object.");
  };
  if (in.tally) {
    // The rows' keys in the order they bring them, up to the first element not an object.
    for (auto& [key, carried] : in.tally->keys) LIRN_CHECK(add(key));
    if (!in.tally->objects_only) return not_objects();
    return out;
  }
  if (in.body->is_object()) {
    LIRN_CHECK(add_keys(*in.body));
    return out;
  }
  for (auto& row : *in.body) {
    if (!row.is_object()) return not_objects();
    LIRN_CHECK(add_keys(row));
  }
  return out;
}

std::string column_list(const std::vector<std::string>& cols) {
  std::string out;
  for (auto& c : cols) out += (out.empty() ? "" : ", ") + quote_ident(c);
  return out;
}

// How many rows of the body carry each written column, and how many rows there are: from the
// tally when some row lacks a key, else from the outline (an object, or an array whose rows
// all carry its keys).
std::pair<std::vector<std::size_t>, std::size_t> key_counts(const StatementInput& in,
                                                            const std::vector<std::string>& cols) {
  std::vector<std::size_t> out(cols.size(), 0);
  if (in.tally) {
    std::unordered_map<std::string_view, std::size_t> carried;
    for (auto& [key, n] : in.tally->keys) carried.emplace(key, n);
    for (std::size_t i = 0; i < cols.size(); ++i)
      if (auto it = carried.find(cols[i]); it != carried.end()) out[i] = it->second;
    return {out, in.tally->rows};
  }
  const nlohmann::json& body = *in.body;
  auto count = [&](const nlohmann::json& row) {
    for (std::size_t i = 0; i < cols.size(); ++i) out[i] += row.contains(cols[i]) ? 1 : 0;
  };
  if (body.is_object()) count(body);
  else for (auto& row : body) count(row);
  return {out, body.is_object() ? 1 : body.size()};
}

// An insert where a row that lacks a written key takes that column's default. A column no row
// carries is left out of the list, so it takes its own DEFAULT (identity and generated columns
// included); one that some rows carry reads "the key is present ? its value : the default" per
// row, in one pass over the body. The statement's size does not grow with the body's rows.
std::string insert_with_defaults(const StatementInput& in, const std::string& target,
                                 const std::vector<std::string>& cols, const std::string& param,
                                 Builder& b) {
  const Table& t = *in.table;
  const std::string table = qualified(t);
  const auto [counts, rows] = key_counts(in, cols);
  std::vector<std::string> written;
  std::string values;
  bool mixed = false;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (counts[i] == 0) continue;
    const std::string value = "_lirn_r." + quote_ident(cols[i]);
    values += (written.empty() ? "" : ", ");
    if (counts[i] == rows) {
      values += value;
    } else {
      mixed = true;
      const Column* col = t.find(cols[i]);
      const std::string fallback = col->default_expr.empty() ? "NULL" : "(" + col->default_expr + ")";
      values += "CASE WHEN _lirn_e.e -> " + b.bind(cols[i]) + " IS NULL THEN " + fallback + " ELSE " +
                value + " END";
    }
    written.push_back(cols[i]);
  }
  if (written.empty()) return "INSERT INTO " + target + " SELECT FROM json_array_elements(" + param + ")";
  const std::string list = column_list(written);
  if (!mixed)
    return "INSERT INTO " + target + " (" + list + ") SELECT " + list + " FROM json_populate_recordset(NULL::" +
           table + ", " + param + ") _lirn_r";
  return "INSERT INTO " + target + " (" + list + ") SELECT " + values + " FROM json_array_elements(" + param +
         ") _lirn_e(e), LATERAL json_populate_record(NULL::" + table + ", _lirn_e.e) _lirn_r";
}

// The data-modifying statement of a write, returning the rows it wrote.
ApiResult<std::string> write_statement(const StatementInput& in, Builder& b) {
  const Table& t = *in.table;
  const std::string table = qualified(t);
  std::vector<std::string> cols;
  if (in.verb != Verb::remove) {
    LIRN_TRY(named, body_columns(in));
    cols = std::move(named);
  }
  LIRN_TRY(where, where_clause(in, table, b));
  std::string dml;

  if (in.verb == Verb::insert) {
    std::string rows = in.body->is_object() ? "[" + std::string(in.raw_body) + "]"
                                            : std::string(in.raw_body);
    std::string param = b.bind(std::move(rows));
    // An upsert names its target, so that RETURNING can hand on the whole row.
    const bool upsert = in.resolution != Resolution::none;
    const std::string target = upsert ? table + " AS " + std::string(kTarget) : table;
    if (cols.empty()) {
      // No keys: every column takes its default, once per element.
      dml = "INSERT INTO " + target + " SELECT FROM json_array_elements(" + param + ")";
    } else if (in.missing_default) {
      dml = insert_with_defaults(in, target, cols, param, b);
    } else {
      auto list = column_list(cols);
      dml = "INSERT INTO " + target + " (" + list + ") SELECT " + list +
            " FROM json_populate_recordset(NULL::" + table + ", " + param + ") _lirn_body";
    }
    if (in.resolution != Resolution::none) {
      std::vector<std::string> target = in.query->on_conflict.value_or(t.primary_key);
      for (auto& c : target)
        if (!t.find(c)) return unknown_column(t, c);
      if (target.empty())
        return pgrst("PGRST100", "An upsert needs on_conflict or a primary key",
                     "The table " + t.name + " has no primary key.");
      dml += " ON CONFLICT (" + column_list(target) + ")";
      if (in.resolution == Resolution::ignore_duplicates || cols.empty()) {
        dml += " DO NOTHING";
      } else {
        dml += " DO UPDATE SET ";
        for (std::size_t i = 0; i < cols.size(); ++i)
          dml += (i ? ", " : "") + quote_ident(cols[i]) + " = EXCLUDED." + quote_ident(cols[i]);
      }
    }
    if (!where.empty())
      return parse_error("Filters cannot be applied to an insert.",
                         "Move the conditions to a later read, or use PATCH.");
  } else if (in.verb == Verb::update) {
    if (cols.empty()) {
      b.params.clear();  // nothing to set: no statement may leave a parameter unused
      return "SELECT * FROM " + table + " WHERE false";
    }
    auto list = column_list(cols);
    dml = "UPDATE " + table + " SET (" + list + ") = (SELECT " + list +
          " FROM json_populate_record(NULL::" + table + ", " + b.bind(std::string(in.raw_body)) +
          "))" + where;
  } else {
    dml = "DELETE FROM " + table + where;
  }
  if (in.verb == Verb::insert && in.resolution != Resolution::none) {
    // xmax is 0 only in a row version that this statement inserted; a merged row carries the
    // updating transaction's id.
    const std::string row(kTarget);
    dml += " RETURNING " + row + " AS _lirn_row, " + row + ".xmax = 0 AS _lirn_inserted";
  } else {
    dml += " RETURNING " + table + ".*";
  }
  return dml;
}

}  // namespace

ApiResult<Statement> build_statement(const StatementInput& in) {
  Statement out;
  Builder b{out.params};
  const Table& t = *in.table;
  const QueryParams& q = *in.query;
  const std::string body_expr =
      !in.want_body ? "NULL::text"
      : in.shape == Shape::object ? "(json_agg(_lirn_t)->0)::text"
                                  : "coalesce(json_agg(_lirn_t), '[]')::text";

  if (in.verb == Verb::read) {
    const std::string table = qualified(t);
    LIRN_TRY(sel, select_list(t, q.select, table));
    LIRN_TRY(where, where_clause(in, table, b));
    LIRN_TRY(order, order_clause(t, q.order, table));
    std::string page_end;
    if (in.limit) page_end += " LIMIT " + b.bind(std::to_string(*in.limit));
    if (in.offset > 0) page_end += " OFFSET " + b.bind(std::to_string(in.offset));
    std::string page;
    // Only a bounded page: without a limit the page may be most of the table, and reading it
    // all back by address costs more than the narrow sort saves.
    if (t.addressable && !q.order.empty() && in.limit) {
      LIRN_TRY(row_sel, select_list(t, q.select, "_lirn_row"));
      page = late_lookup(t, q.order, table, row_sel, where, page_end);
    } else {
      page = "SELECT " + sel + " FROM " + table + where + order + page_end;
    }
    std::string total = in.count ? "(SELECT count(*) FROM " + table + where + ")" : "NULL::bigint";
    out.sql = "SELECT " + total + ", count(*), " + body_expr + ", NULL::text FROM (" + page +
              ") _lirn_t";
    return out;
  }

  if (q.limit || q.offset)
    return parse_error("limit and offset apply to reads only.",
                       "A write affects every row its filters match.");
  LIRN_TRY(dml, write_statement(in, b));
  const std::string src(kSource);
  LIRN_TRY(sel, select_list(t, q.select, src));
  LIRN_TRY(order, order_clause(t, q.order, src));
  std::string location = "NULL::text";
  if (in.want_location && !t.primary_key.empty())
    location = "(SELECT row_to_json(_lirn_l)::text FROM (SELECT " + column_list(t.primary_key) +
               " FROM " + src + " LIMIT 1) _lirn_l)";
  std::string with = "WITH " + src + " AS (" + dml + ")";
  std::string inserted;
  if (in.verb == Verb::insert && in.resolution != Resolution::none) {
    const std::string written(kWritten);
    with = "WITH " + written + " AS (" + dml + "), " + src + " AS (SELECT (_lirn_row).* FROM " +
           written + ")";
    inserted = ", EXISTS (SELECT FROM " + written + " WHERE _lirn_inserted)";
  }
  out.sql = with + " SELECT NULL::bigint, count(*), " + body_expr + ", " + location + inserted +
            " FROM (SELECT " + sel + " FROM " + src + order + ") _lirn_t";
  return out;
}

}  // namespace lirn::gateway
