#include "core/body.hpp"

#include <cstddef>
#include <string>

namespace lirn::gateway {
namespace {

using json = nlohmann::json;

// Keeps depth 0 (the document), depth 1 (an array's elements or an object's keys) and, inside
// a top-level array, depth 2 (each row's keys); deeper values are only validated.
class Outline : public json::json_sax_t {
 public:
  explicit Outline(json& out) : out_(out) {}

  bool null() override { return scalar(json(nullptr)); }
  bool boolean(bool v) override { return scalar(json(v)); }
  bool number_integer(json::number_integer_t v) override { return scalar(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) override { return scalar(json(v)); }
  bool number_float(json::number_float_t v, const std::string&) override { return scalar(json(v)); }
  bool string(std::string& v) override { return scalar(json(v)); }
  bool binary(json::binary_t&) override { return scalar(json(nullptr)); }

  bool start_object(std::size_t) override {
    if (depth_ == 0) out_ = json::object();
    else if (depth_ == 1 && top_array_) out_.push_back(json::object());
    ++depth_;
    return true;
  }
  bool key(std::string& k) override {
    if (depth_ == 1) out_[k] = nullptr;
    else if (depth_ == 2 && top_array_) out_.back()[k] = nullptr;
    return true;
  }
  bool end_object() override {
    --depth_;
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
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const json::exception&) override { return false; }

 private:
  bool scalar(json v) {
    if (depth_ == 0) out_ = std::move(v);
    else if (depth_ == 1 && top_array_) out_.push_back(nullptr);
    return true;
  }

  json& out_;
  std::size_t depth_ = 0;
  bool top_array_ = false;
};

}  // namespace

bool body_outline(std::string_view text, json& out) {
  out = json();
  Outline sax(out);
  bool ok = json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true);
  if (!ok) out = json();
  return ok;
}

}  // namespace lirn::gateway
