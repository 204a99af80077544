#pragma once
// The installation's own secrets: the database password (superuser and authenticator) and
// the gateway's token secret. Made once with a CSPRNG, kept in a 0600 file of the data
// directory, never logged and never put on a command line.

#include <string>

#include "platform/result.hpp"

namespace lirn_lib::utils {

struct InstallSettings {
  std::string db_password;  // 8 lowercase ASCII letters
  std::string jwt_secret;   // 38 lowercase hexadecimal characters, used as raw bytes
};

/// The settings file inside a data directory.
std::string install_settings_path(const std::string& data_dir);

/// Reads the settings, creating them (and the data directory) on first use. Every caller in
/// the process sees the same values, however many race to create them.
lirn::platform::Result<InstallSettings> install_settings(const std::string& data_dir);

}  // namespace lirn_lib::utils
