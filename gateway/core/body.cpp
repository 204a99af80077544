#include "core/body.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <unordered_map>

namespace lirn::gateway {
namespace {

using json = nlohmann::json;

// The SAX events every outline ignores: values are only validated.
class Events : public json::json_sax_t {
 public:
  bool null() override { return scalar(json(nullptr)); }
  bool boolean(bool v) override { return scalar(json(v)); }
  bool number_integer(json::number_integer_t v) override { return scalar(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) override { return scalar(json(v)); }
  bool number_float(json::number_float_t v, const std::string&) override { return scalar(json(v)); }
  bool string(std::string& v) override { return scalar(json(std::move(v))); }
  bool binary(json::binary_t&) override { return scalar(json(nullptr)); }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const json::exception&) override { return false; }

 protected:
  // A scalar at depth 0 is the document; inside a top-level array it is a non-object element.
  virtual bool scalar(json v) = 0;
  std::size_t depth_ = 0;
  bool top_array_ = false;
};

// Which written columns an element holds, each counted once however often it repeats, and
// how many elements hold each.
class Presence {
 public:
  explicit Presence(const std::vector<std::string>* columns) : named_(columns != nullptr) {
    if (!columns) return;
    for (auto& c : *columns)
      if (index_.emplace(c, index_.size()).second) names_.push_back(c);
    seen_in_.assign(index_.size(), 0);
    carried_.assign(index_.size(), 0);
  }
  bool named() const { return named_; }
  bool listed(const std::string& key) const { return index_.count(key) != 0; }
  // Counts `key` for element `row` (numbered from 1).
  void count(const std::string& key, std::size_t row) {
    auto it = index_.find(key);
    if (it == index_.end() || seen_in_[it->second] == row) return;
    seen_in_[it->second] = row;
    ++carried_[it->second];
  }
  std::vector<std::pair<std::string, std::size_t>> tally() const {
    std::vector<std::pair<std::string, std::size_t>> out;
    for (std::size_t i = 0; i < names_.size(); ++i) out.emplace_back(names_[i], carried_[i]);
    return out;
  }

 private:
  bool named_;
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<std::string> names_;
  std::vector<std::size_t> seen_in_, carried_;
};

// One reading: the union of the keys and, for an insert that fills defaults, how many
// elements carry each written column.
class Merged : public Events {
 public:
  Merged(json& out, const OutlineFor& use) : out_(out), count_(use.fill_defaults), named_(use.columns) {}

  bool start_object(std::size_t) override {
    if (depth_ == 0) out_ = json::object();
    else if (depth_ == 1 && top_array_) begin_row(true);
    ++depth_;
    return true;
  }
  bool end_object() override {
    // An element's new keys go after the earlier elements', sorted as an outline's are.
    if (depth_ == 2 && top_array_ && merging_) std::sort(order_.begin() + row_first_, order_.end());
    return Events::end_object();
  }
  bool key(std::string& k) override {
    if (depth_ == 1 && !top_array_) {
      keep(out_, k);
    } else if (depth_ == 2 && top_array_) {
      // Named columns are counted in every element: one after an element that is not an
      // object still decides whether the column is written.
      if (count_ && named_.named()) named_.count(k, rows_);
      if (!merging_) return true;
      keep(out_.back(), k);
      if (count_ && !named_.named()) {
        auto it = keys_.find(k);
        if (it == keys_.end() && keys_.size() < kOutlineKeys) {
          it = keys_.emplace(k, Seen{}).first;
          order_.push_back(k);
        }
        if (it != keys_.end() && it->second.row != rows_) it->second.row = rows_, ++it->second.carried;
      }
    }
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) {
      out_ = json::array();
      top_array_ = true;
    } else if (depth_ == 1 && top_array_) {
      begin_row(false);
    }
    ++depth_;
    return true;
  }

  // After the parse: the key counts, when some element lacks one of the written columns.
  std::optional<KeyTally> uneven() const {
    if (!top_array_ || rows_ == 0) return std::nullopt;
    KeyTally t;
    t.rows = rows_;
    t.objects_only = objects_only_;
    if (named_.named()) {
      t.keys = named_.tally();
    } else {
      t.keys.reserve(order_.size());
      for (auto& k : order_) t.keys.emplace_back(k, keys_.at(k).carried);
    }
    bool even = objects_only_;
    for (auto& [k, n] : t.keys) even = even && n == rows_;
    if (even) return std::nullopt;
    return t;
  }
  // Whether keys were dropped: without named columns the body is then refused anyway.
  bool overflowed() const { return overflowed_; }

 protected:
  bool scalar(json v) override {
    if (depth_ == 0) out_ = std::move(v);
    else if (depth_ == 1 && top_array_) begin_row(false);
    return true;
  }

 private:
  struct Seen {
    std::size_t row = 0;  // the last element that held the key
    std::size_t carried = 0;
  };

  void keep(json& obj, const std::string& k) {
    if (obj.size() < kOutlineKeys || named_.listed(k) || obj.contains(k)) obj[k] = nullptr;
    else overflowed_ = true;
  }
  void begin_row(bool object) {
    ++rows_;
    row_first_ = order_.size();
    if (!merging_) return;
    if (!object) {
      // The statement builder reads the elements in order and stops at this one.
      objects_only_ = false;
      merging_ = false;
      out_.push_back(nullptr);
    } else if (out_.empty()) {
      out_.push_back(json::object());
    }
  }

  json& out_;
  const bool count_;
  Presence named_;
  // Without named columns: each key of the elements with its counts, and the order it came in.
  std::unordered_map<std::string, Seen> keys_;
  std::vector<std::string> order_;
  std::size_t rows_ = 0, row_first_ = 0;
  bool merging_ = true;
  bool objects_only_ = true;
  bool overflowed_ = false;
};

template <class Sax>
bool read(std::string_view text, Sax& sax) {
  return json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true);
}

}  // namespace

bool body_outline(std::string_view text, json& out, const OutlineFor& use, std::optional<KeyTally>* tally) {
  out = json();
  if (tally) tally->reset();
  Merged merged(out, use);
  if (!read(text, merged)) {
    out = json();
    return false;
  }
  // Keys the union could not hold, with no columns named, mean a refusal that the merged
  // outline already gives.
  if (tally && use.fill_defaults && (use.columns || !merged.overflowed())) *tally = merged.uneven();
  return true;
}

}  // namespace lirn::gateway
