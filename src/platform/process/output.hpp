#pragma once
// Run a program to its end and collect what it wrote (pg_ctl, initdb).

#include <chrono>
#include <optional>
#include <string>

#include "platform/process/command.hpp"
#include "platform/process/exit_status.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace lirn::platform::process {

struct Output {
  ExitStatus status;
  std::string out;  // standard output, raw bytes
  std::string err;  // error output, raw bytes
};

/// Starts `cmd` with its standard output and error as pipes (the other settings as given),
/// reads both to their end and waits for the exit, holding no thread. Fails with the system's
/// error text when it cannot be started. After `timeout` the program is killed and the call
/// fails with "<program> did not finish within <n> ms".
Task<Result<Output>> output(Command cmd, std::optional<std::chrono::milliseconds> timeout = {});

}  // namespace lirn::platform::process
