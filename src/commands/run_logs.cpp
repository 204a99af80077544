#include <sys/stat.h>

#include "commands/commands.hpp"
#include "platform/fs/file.hpp"
#include "runs/run.hpp"

namespace lirn_lib::commands {

Task<Answer> get_run_logs(SharedAppState state, std::string run_id) {
  LIRN_CO_TRY(guard, co_await utils::lock_state(state));
  if (!guard->db_pool) co_return lirn::platform::error("No database pool found");
  auto pool = *guard->db_pool;
  std::string data_dir = guard->data_dir;

  auto id = lirn::platform::Uuid::parse(run_id);
  if (!id) co_return std::move(id).take_error();
  auto run = co_await runs::Run::get_by_id(*pool, *id);
  if (!run) co_return std::move(run).take_error();
  if (!run->has_value()) co_return lirn::platform::errorf("Run with ID {} not found", run_id);
  std::string path = (*run)->get_log_file_path(data_dir).string();
  // A long log is read whole; other commands need not wait for it.
  guard.release();

  auto read = [path]() -> lirn::platform::Result<std::string> {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return lirn::platform::errorf("Log file not found at {}", path);
    // Read errors (a directory, an I/O error part-way) and bytes that are not UTF-8 alike.
    auto text = lirn::platform::fs::read_text_file(path);
    if (!text) return lirn::platform::errorf("Failed to read log file: {}", text.error());
    return text;
  };
  auto text = co_await pool->runtime().blocking(std::move(read));
  if (!text) co_return std::move(text).take_error();
  co_return Json(std::move(*text));
}

}  // namespace lirn_lib::commands
