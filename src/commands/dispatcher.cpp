/*
 * Routes a page's call to its command-table entry. Sync bodies answer on the calling thread. Async
 * bodies run as a spawned task that turns any thrown exception into an error answer. Names that
 * are not commands are answered as not found by invoke.
 */
#include "commands/dispatcher.hpp"

#include <exception>

#include "commands/args.hpp"
#include "commands/command_table.hpp"
#include "platform/log.hpp"

namespace lirn_lib::commands {
namespace {

constexpr std::string_view kTarget = "lirn_lib::commands";

lirn::platform::Task<void> run_async(App& app, const CommandEntry* entry, Invocation inv) {
  // A placeholder that is always overwritten, by the body's result or by the catch branch, before
  // resolve runs.
  Answer answer = lirn::platform::error("");
  try {
    answer = co_await entry->async_body(app, inv.args);
  } catch (const std::exception& e) {
    // Our own bug; the call must still be answered.
    lirn::log::error(kTarget, "Command {} failed: {}", entry->name, lirn::log::escaped(e.what()));
    answer = lirn::platform::errorf("Command {} failed: {}", entry->name, e.what());
  }
  // Resolved outside the try, so the call is answered exactly once whether the body returned or
  // threw.
  inv.resolve(std::move(answer));
}

}  // namespace

bool dispatch_command(App& app, Invocation invocation) {
  const CommandEntry* entry = find_command(invocation.command);
  if (!entry) return false;
  if (entry->mode == Mode::sync) {
    invocation.resolve(entry->sync_body(app, invocation.args));
    return true;
  }
  app.runtime().spawn(run_async(app, entry, std::move(invocation)));
  return true;
}

void invoke(App& app, Invocation invocation) {
  // Copied before the move below, because the invocation belongs to dispatch once it is handed
  // over, and a refused call must still be answered.
  auto resolve = invocation.resolve;
  std::string name = invocation.command;
  if (!dispatch_command(app, std::move(invocation)))
    resolve(lirn::platform::error(not_found_error(name)));
}

}  // namespace lirn_lib::commands
