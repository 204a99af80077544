#pragma once
// Fetching and unpacking the three local services into the data directory.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace lirn_lib::utils {

inline constexpr const char* kPostgresArchivePath = "/releases/download/v0.1.0/postgres-17.zip";
inline constexpr const char* kGatewayArchivePath =
    "/PostgREST/postgrest/releases/download/v13.0.2/postgrest-v13.0.2-linux-static-x86-64.tar.xz";
inline constexpr const char* kGatewayArchiveName = "postgrest-v13.0.2-linux-static-x86-64.tar.xz";
inline constexpr const char* kDenoArchivePath =
    "/denoland/deno/releases/download/v2.3.5/deno-x86_64-unknown-linux-gnu.zip";

/// Each skips when its target exists in the data directory.
lirn::platform::Task<lirn::platform::Status> download_postgres(std::string data_dir);
lirn::platform::Task<lirn::platform::Status> download_postgrest(std::string data_dir);
lirn::platform::Task<lirn::platform::Status> download_deno(std::string data_dir);

/// The two halves of each download, so that the transfers and the unpacking of the three can
/// overlap: the archive, fetched and its digest checked, or nothing when the target exists;
/// then the unpacking of that archive.
using Archive = std::optional<std::string>;
/// Which service's archive; the table of where each lies is in downloads.cpp.
enum class Service { postgres, gateway, deno };
lirn::platform::Task<lirn::platform::Result<Archive>> fetch_archive(Service service,
                                                                    std::string data_dir);
lirn::platform::Task<lirn::platform::Status> unpack_postgres(std::string data_dir, std::string archive);
lirn::platform::Task<lirn::platform::Status> unpack_postgrest(std::string data_dir, std::string archive);
lirn::platform::Task<lirn::platform::Status> unpack_deno(std::string data_dir, std::string archive);

/// What is unpacked or set up in the data directory is made in a new hidden folder there,
/// ".<name>-unpacking-XXXXXX", whose entries are then moved into place by renaming: a call cut
/// short (killed, crashed) leaves only that folder, never a partial service or cluster.
inline constexpr std::string_view kStagingMark = "-unpacking-";
lirn::platform::Result<std::filesystem::path> make_staging(const std::string& data_dir,
                                                           std::string_view name);
/// Removes the staging folders that calls cut short left in the data directory.
void remove_leftover_staging(const std::string& data_dir);

/// Deno's unpacking in two steps, so that it can run beside the others and still come into
/// place after them: unpacked into a staging folder, then its entries moved into the data
/// directory (the folder goes either way), or the folder discarded.
lirn::platform::Task<lirn::platform::Result<std::filesystem::path>> stage_deno(std::string data_dir,
                                                                               std::string archive);
lirn::platform::Status commit_staged(const std::filesystem::path& staging, const std::string& data_dir);
void discard_staged(const std::filesystem::path& staging);

}  // namespace lirn_lib::utils
