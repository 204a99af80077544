// Output ingestion: every regular file in a run's `out` directory holds one JSON value that
// becomes an item, with URL and image child items and a scrape job per URL.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/prelude.hpp"
#include "platform/fs/file.hpp"
#include "platform/json_record/record.hpp"
#include "platform/log.hpp"
#include "platform/utf8.hpp"
#include "runs/run.hpp"

namespace lirn_lib::runs {

namespace {

constexpr std::string_view kTarget = "lirn_lib::runs";

// The regular files of the listing in its order; `failure` holds the error that ended the
// listing early (the files before it are still handled).
struct Listing {
  std::vector<fs::path> files;
  std::optional<lirn::platform::Error> failure;
};

// A missing directory, one whose existence cannot be checked, or a failed open gives an empty list
// with a failure; an error while advancing keeps the files already collected.
Listing list_output(const fs::path& dir) {
  Listing out;
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    out.failure = errorf("Output directory does not exist: {}", dir.string());
    return out;
  }
  fs::directory_iterator it(dir, ec);
  if (ec) {
    out.failure = errorf("Failed to read output directory: {}", ec.message());
    return out;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // An entry whose type cannot be read is passed over instead of ending the listing.
    std::error_code type_ec;
    // Follows links; a dangling link is no regular file and is skipped.
    if (it->is_regular_file(type_ec)) out.files.push_back(it->path());
  }
  if (ec) out.failure = errorf("Failed to read directory entry: {}", ec.message());
  return out;
}

Result<nlohmann::json> read_output_file(const fs::path& path) {
  auto text = lirn::platform::fs::read_text_file(path);
  if (!text) return errorf("Failed to read file {}: {}", path.string(), text.error());
  auto value = jr::parse_json(*text);
  if (!value) return errorf("Failed to parse JSON from file {}: {}", path.string(), value.error());
  return value;
}

struct OutputItem {
  Uuid id;
  std::string content;
  nlohmann::json meta;
};

// A stem that parses as a UUID names the item, so processing the same output again updates that
// row; otherwise each pass makes a new random id and a new item.
OutputItem split(const fs::path& path, nlohmann::json value) {
  OutputItem item;
  auto named = Uuid::parse(path.stem().string());
  item.id = named ? *named : Uuid::v4();
  // A content key is removed from meta even when it is not a string, leaving content empty; a
  // value that is not an object becomes meta whole, with empty content.
  if (value.is_object()) {
    auto c = value.find("content");
    if (c != value.end()) {
      if (c->is_string()) item.content = c->get<std::string>();
      value.erase(c);
    }
  }
  item.meta = std::move(value);
  return item;
}

// On an existing id the content is replaced and meta merged with jsonb ||, the new keys winning
// and other stored keys kept; collection_id and created_at keep their stored values.
Task<db::Result<db::Rows, db::DbError>> upsert_item(Pool& pool, const OutputItem& item,
                                         std::optional<Uuid> collection) {
  std::vector<db::Param> params{
      db::uuid(item.id.str()),
      collection ? db::uuid(collection->str()) : db::null(db::Type::uuid),
      db::text(item.content),
      db::jsonb(item.meta),
  };
  co_return co_await pool.execute(
      "INSERT INTO items (id, collection_id, content, meta, created_at, updated_at) "
      "VALUES ($1, $2, $3, $4, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP) "
      "ON CONFLICT (id) DO UPDATE SET content = EXCLUDED.content, "
      "meta = items.meta || EXCLUDED.meta, updated_at = CURRENT_TIMESTAMP",
      std::move(params));
}

// The job row of the queue worker's table; the columns not named keep the table's defaults.
Task<db::Result<db::Rows, db::DbError>> push_scrape_job(Pool& pool, Uuid job_id, Uuid child_id) {
  nlohmann::json data{{"itemId", child_id.str()}, {"type", "scrape"}};
  std::vector<db::Param> params{db::uuid(job_id.str()), db::jsonb(data)};
  // A 'created' job on the 'lirn-jobs' queue that may start at once, with two retries and a
  // fifteen-minute expiry.
  co_return co_await pool.execute(
      "INSERT INTO pgboss.job (id, name, data, state, priority, retry_limit, retry_delay, "
      "created_on, start_after, expire_in) "
      "VALUES ($1, 'lirn-jobs', $2, 'created', 0, 2, 0, now(), now(), interval '15 minutes')",
      std::move(params));
}

// The url collection is looked up once per item, and if that fails none of the item's URLs are
// added. Entries that are not strings are passed over, a failed child is logged and the loop goes
// on, and only a created child gets a scrape job.
Task<void> add_urls(Pool& pool, Uuid item_id, const nlohmann::json& urls) {
  auto collection = co_await Run::ensure_collection_exists(pool, "url");
  if (!collection) {
    lirn::log::error(kTarget, "Failed to ensure 'url' collection exists: {}", lirn::log::escaped(collection.error()));
    co_return;
  }
  for (const auto& url : urls) {
    if (!url.is_string()) continue;
    auto child = co_await Run::create_child_item(pool, item_id, *collection, "url",
                                                 url.get<std::string>());
    if (!child) {
      lirn::log::error(kTarget, "Failed to create URL child item: {}", lirn::log::escaped(child.error()));
      continue;
    }
    Uuid job_id = Uuid::v4();
    auto pushed = co_await push_scrape_job(pool, job_id, *child);
    if (!pushed)
      lirn::log::error(kTarget, "Failed to push scrape job for item {}: {}", child->str(),
                       lirn::log::escaped(pushed.error()));
    else
      lirn::log::info(kTarget, "Pushed scrape job {} to lirn-jobs queue for URL item {}",
                      job_id.str(), child->str());
  }
}

// As add_urls, without a scrape job.
Task<void> add_images(Pool& pool, Uuid item_id, const nlohmann::json& images) {
  auto collection = co_await Run::ensure_collection_exists(pool, "image");
  if (!collection) {
    lirn::log::error(kTarget, "Failed to ensure 'image' collection exists: {}",
                     lirn::log::escaped(collection.error()));
    co_return;
  }
  for (const auto& image : images) {
    if (!image.is_string()) continue;
    auto child = co_await Run::create_child_item(pool, item_id, *collection, "image",
                                                 image.get<std::string>());
    if (!child) lirn::log::error(kTarget, "Failed to create image child item: {}", lirn::log::escaped(child.error()));
  }
}

}  // namespace

Task<Status> Run::process(Pool& pool, fs::path data_dir,
                          std::optional<plugins::DefaultCollectionConfig> default_collection) {
  const fs::path out_dir = data_dir / "runs" / id.str() / "out";
  auto& rt = pool.runtime();
  auto list = [out_dir] { return list_output(out_dir); };
  Listing listing = co_await rt.blocking(std::move(list));
  // With no files and a failure nothing is processed and the state is left alone; if some files
  // were listed they are handled first and the failure is returned after the loop.
  if (listing.files.empty() && listing.failure) co_return std::move(*listing.failure);

  std::optional<std::string> collection_name;
  // The config's id, when present, is used in place of its name.
  if (default_collection)
    collection_name = default_collection->id ? *default_collection->id : default_collection->name;

  for (const fs::path& path : listing.files) {
    auto read = [path] { return read_output_file(path); };
    auto value = co_await rt.blocking(std::move(read));
    // One unreadable or unparsable file ends processing: later files are not handled, items
    // already stored stay, and the run is not marked processed.
    if (!value) co_return std::move(value).take_error();
    OutputItem item = split(path, std::move(*value));

    std::optional<Uuid> collection;
    if (collection_name) {
      // Looked up per file, so a collection created for the first file is found by name for the
      // rest; a failure stores the item without a collection instead of skipping it.
      auto found = co_await ensure_collection_exists(pool, *collection_name);
      if (found)
        collection = *found;
      else
        lirn::log::error(kTarget, "Failed to ensure collection '{}' exists: {}",
                         lirn::log::escaped(*collection_name), lirn::log::escaped(found.error()));
    }

    auto stored = co_await upsert_item(pool, item, collection);
    if (!stored) {
      lirn::log::error(kTarget, "Failed to create item: {}", lirn::log::escaped(stored.error()));
      // A failed upsert skips this file's URLs and images, but the run can still end processed.
      continue;
    }
    lirn::log::info(kTarget, "Successfully created item: {}", item.id.str());

    if (!item.meta.is_object()) continue;
    // Read from meta, which kept every key but content, so the lists also stay stored on the item.
    if (auto urls = item.meta.find("urls"); urls != item.meta.end() && urls->is_array())
      co_await add_urls(pool, item.id, *urls);
    if (auto images = item.meta.find("images"); images != item.meta.end() && images->is_array())
      co_await add_images(pool, item.id, *images);
  }
  if (listing.failure) co_return std::move(*listing.failure);

  // Reached only when the listing was complete and every file was read and parsed.
  LIRN_CO_CHECK(co_await update_state(pool, kProcessed));
  lirn::log::info(kTarget, "Processed run {} and created items from output files", id.str());
  co_return Status{};
}

}  // namespace lirn_lib::runs
