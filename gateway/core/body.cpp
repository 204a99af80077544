#include "core/body.hpp"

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

// Which written columns an element holds, each counted once however often it repeats.
class Presence {
 public:
  explicit Presence(const std::vector<std::string>* columns) : named_(columns != nullptr) {
    if (!columns) return;
    for (auto& c : *columns) index_.emplace(c, index_.size());
    seen_in_.assign(index_.size(), 0);
  }
  bool named() const { return named_; }
  bool listed(const std::string& key) const { return index_.count(key) != 0; }
  std::size_t size() const { return index_.size(); }
  // Counts `key` for element `row` (numbered from 1); true when it is new to the element.
  bool count(const std::string& key, std::size_t row) {
    auto it = index_.find(key);
    if (it == index_.end() || seen_in_[it->second] == row) return false;
    seen_in_[it->second] = row;
    return true;
  }

 private:
  bool named_;
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<std::size_t> seen_in_;
};

// The first reading: the union of the keys and, for an insert that fills defaults, whether
// some element lacks a written column.
class Merged : public Events {
 public:
  Merged(json& out, const OutlineFor& use) : out_(out), count_(use.fill_defaults), named_(use.columns) {}

  bool start_object(std::size_t) override {
    if (depth_ == 0) out_ = json::object();
    else if (depth_ == 1 && top_array_) begin_row(true);
    ++depth_;
    return true;
  }
  bool key(std::string& k) override {
    if (depth_ == 1 && !top_array_) {
      keep(out_, k);
    } else if (depth_ == 2 && top_array_ && merging_) {
      keep(out_.back(), k);
      if (!count_) return true;
      if (named_.named()) {
        row_keys_ += named_.count(k, rows_);
      } else if (auto it = last_row_.find(k); it != last_row_.end() || last_row_.size() < kOutlineKeys) {
        if (it == last_row_.end()) it = last_row_.emplace(k, 0).first;
        if (it->second != rows_) it->second = rows_, ++row_keys_;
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

  // After the parse: whether some element lacks one of the written columns.
  bool uneven() {
    end_row();
    if (!top_array_ || rows_ == 0) return false;
    if (!objects_only_) return true;
    return fewest_ < (named_.named() ? named_.size() : last_row_.size());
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
  void keep(json& obj, const std::string& k) {
    if (obj.size() < kOutlineKeys || named_.listed(k) || obj.contains(k)) obj[k] = nullptr;
    else overflowed_ = true;
  }
  void begin_row(bool object) {
    end_row();
    ++rows_;
    row_keys_ = 0;
    in_row_ = true;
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
  void end_row() {
    if (!in_row_) return;
    in_row_ = false;
    if (rows_ == 1 || row_keys_ < fewest_) fewest_ = row_keys_;
  }

  json& out_;
  const bool count_;
  Presence named_;
  // Each key of the union with the last element that held it, to count an element's keys.
  std::unordered_map<std::string, std::size_t> last_row_;
  std::size_t rows_ = 0, row_keys_ = 0, fewest_ = 0;
  bool in_row_ = false;
  bool merging_ = true;
  bool objects_only_ = true;
  bool overflowed_ = false;
};

// The second reading, for an insert that fills defaults row by row: one entry per element.
class EachRow : public Events {
 public:
  EachRow(json& out, const std::vector<std::string>* columns) : out_(out), named_(columns) {}

  bool start_object(std::size_t) override {
    if (depth_ == 1 && top_array_) out_.push_back(json::object());
    ++depth_;
    return true;
  }
  bool key(std::string& k) override {
    if (depth_ == 2 && top_array_ && (!named_.named() || named_.listed(k))) out_.back()[k] = nullptr;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) {
      out_ = json::array();
      top_array_ = true;
    } else if (depth_ == 1 && top_array_) {
      out_.push_back(nullptr);
    }
    ++depth_;
    return true;
  }

 protected:
  bool scalar(json) override {
    if (depth_ == 1 && top_array_) out_.push_back(nullptr);
    return true;
  }

 private:
  json& out_;
  Presence named_;
};

template <class Sax>
bool read(std::string_view text, Sax& sax) {
  return json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true);
}

}  // namespace

bool body_outline(std::string_view text, json& out, const OutlineFor& use) {
  out = json();
  Merged merged(out, use);
  if (!read(text, merged)) {
    out = json();
    return false;
  }
  // Keys the union could not hold, with no columns named, mean a refusal that the merged
  // outline already gives.
  if (use.fill_defaults && (use.columns || !merged.overflowed()) && merged.uneven()) {
    out = json();
    EachRow rows(out, use.columns);
    (void)read(text, rows);
  }
  return true;
}

}  // namespace lirn::gateway
