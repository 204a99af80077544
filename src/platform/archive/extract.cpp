#include "platform/archive/extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

#include "platform/archive/entry_path.hpp"
#include "platform/fs/file.hpp"

namespace lirn::platform::archive {
namespace {

namespace stdfs = std::filesystem;

struct ReadFree {
  void operator()(struct archive* a) const noexcept { archive_read_free(a); }
};
struct WriteFree {
  void operator()(struct archive* a) const noexcept { archive_write_free(a); }
};
using Reader = std::unique_ptr<struct archive, ReadFree>;
using DiskWriter = std::unique_ptr<struct archive, WriteFree>;

std::string archive_text(struct archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "unknown error";
}

Result<Reader> open_reader(Format format) {
  Reader r(archive_read_new());
  if (!r) return error("Failed to read archive: out of memory");
  int rc = ARCHIVE_OK;
  switch (format) {
    case Format::zip:
      // The streaming reader sees only local headers, which lack the Unix modes.
      rc = archive_read_support_format_zip_seekable(r.get());
      break;
    case Format::tar_xz:
      rc = archive_read_support_filter_xz(r.get());
      if (rc == ARCHIVE_OK) rc = archive_read_support_format_tar(r.get());
      break;
  }
  if (rc != ARCHIVE_OK) return errorf("Failed to read archive: {}", archive_text(r.get()));
  return r;
}

const char* entry_name(struct archive_entry* e) {
  if (const char* n = archive_entry_pathname(e)) return n;
  return archive_entry_pathname_utf8(e);
}

// Refuses a path whose directories, as they now stand on disk, include a symbolic link: a
// link made by an earlier entry must not carry a later one out of the target.
Status check_no_link_on_the_way(const stdfs::path& target, const std::string& rel,
                                const std::string& name) {
  std::size_t at = 0;
  while ((at = rel.find('/', at)) != std::string::npos) {
    std::string dir = rel.substr(0, at++);
    struct stat st;
    if (::lstat((target / dir).c_str(), &st) != 0) return {};  // nothing further exists yet
    if (S_ISLNK(st.st_mode)) {
      return errorf("Archive entry \"{}\" would be written through the symbolic link \"{}\"",
                    name, dir);
    }
  }
  return {};
}

Status too_large(const std::string& name, const Limits& limits) {
  return errorf("Archive entry \"{}\" would make the unpacked content larger than {} bytes", name,
                limits.bytes);
}

// A symbolic link may point anywhere once written; one that leaves the target would hand a
// later reader (a plugin's package.json, a service binary) a file from elsewhere.
Status check_link_target(const std::string& rel, const char* link_target, const std::string& name) {
  std::string_view to = link_target ? link_target : "";
  const auto depth = static_cast<std::size_t>(std::count(rel.begin(), rel.end(), '/'));
  switch (link_reach(depth, to)) {
    case LinkReach::inside:
      return {};
    case LinkReach::outside:
      return errorf("Archive entry \"{}\" is a symbolic link to \"{}\", outside the target directory",
                    name, to);
    case LinkReach::climbs_after_name:
      break;
  }
  return errorf("Archive entry \"{}\" is a symbolic link to \"{}\", whose \"..\" after a name can lead "
                "outside the target directory",
                name, to);
}

// A hard link to a symbolic link copies the link's text to another folder, where its ".." lead
// elsewhere; a hard link to a folder cannot be made at all.
Status check_hard_link_source(const stdfs::path& source, const char* hardlink, const std::string& name) {
  struct stat st;
  if (::lstat(source.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return errorf("Archive entry \"{}\" links to \"{}\", which is not a regular file", name, hardlink);
  }
  return {};  // a missing one is the writer's error to report
}

// Counts what is really written, not what the header claims.
Status copy_data(struct archive* in, struct archive* out, const std::string& name,
                 const Limits& limits, std::uint64_t& written) {
  for (;;) {
    const void* buf;
    size_t size;
    la_int64_t offset;
    int rc = archive_read_data_block(in, &buf, &size, &offset);
    if (rc == ARCHIVE_EOF) return {};
    if (rc < ARCHIVE_WARN) return errorf("Failed to read \"{}\" from the archive: {}", name, archive_text(in));
    if (size > limits.bytes - written) return too_large(name, limits);
    written += size;
    if (archive_write_data_block(out, buf, size, offset) < ARCHIVE_WARN) {
      return errorf("Failed to extract \"{}\": {}", name, archive_text(out));
    }
  }
}

Status extract(struct archive* in, const stdfs::path& target_dir, const Limits& limits) {
  std::error_code ec;
  // Resolved once, so symbolic links above the target are no concern of the link checks.
  stdfs::path target = stdfs::canonical(target_dir, ec);
  if (ec) return errorf("Failed to open {}: {}", target_dir.string(), fs::system_error_text(ec.value()));

  DiskWriter out(archive_write_disk_new());
  if (!out) return error("Failed to extract archive: out of memory");
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  std::uint64_t entries = 0;
  std::uint64_t written = 0;
  for (;;) {
    struct archive_entry* e = nullptr;
    int rc = archive_read_next_header(in, &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return errorf("Failed to read archive: {}", archive_text(in));

    const char* raw_name = entry_name(e);
    if (!raw_name) return error("Archive entry with a path that cannot be read");
    std::string name = raw_name;
    if (++entries > limits.entries) {
      return errorf("Archive entry \"{}\" takes the archive past {} entries", name, limits.entries);
    }
    LIRN_TRY(rel, entry_relative_path(name));

    const char* hardlink = archive_entry_hardlink(e);
    auto type = archive_entry_filetype(e);
    if (!hardlink && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      return errorf("Archive entry \"{}\" is not a file, directory or link", name);
    }
    if (rel.empty()) {
      if (type == AE_IFDIR && !hardlink) continue;  // "./": the target itself
      return errorf("Archive entry \"{}\" would replace the target directory", name);
    }
    LIRN_CHECK(check_no_link_on_the_way(target, rel, name));
    if (!hardlink && type == AE_IFLNK) LIRN_CHECK(check_link_target(rel, archive_entry_symlink(e), name));
    if (archive_entry_size_is_set(e) && archive_entry_size(e) > 0 &&
        static_cast<std::uint64_t>(archive_entry_size(e)) > limits.bytes - written) {
      return too_large(name, limits);
    }
    if (hardlink) {
      auto link_rel = entry_relative_path(hardlink);
      if (!link_rel || link_rel->empty()) {
        return errorf("Archive entry \"{}\" links to \"{}\", outside the target directory", name,
                      hardlink);
      }
      LIRN_CHECK(check_no_link_on_the_way(target, *link_rel, name));
      LIRN_CHECK(check_hard_link_source(target / *link_rel, hardlink, name));
      archive_entry_set_hardlink(e, (target / *link_rel).c_str());
    }
    archive_entry_set_pathname(e, (target / rel).c_str());
    archive_entry_set_perm(e, archive_entry_perm(e) & 0777);

    if (archive_write_header(out.get(), e) < ARCHIVE_WARN) {
      return errorf("Failed to extract \"{}\": {}", name, archive_text(out.get()));
    }
    if (archive_entry_size(e) > 0) {
      Status copied = copy_data(in, out.get(), name, limits, written);
      if (!copied) {
        (void)archive_write_finish_entry(out.get());
        std::error_code ignored;
        stdfs::remove(target / rel, ignored);  // a half-written file is of no use to anyone
        return copied;
      }
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) {
      return errorf("Failed to extract \"{}\": {}", name, archive_text(out.get()));
    }
  }
  // Directory modes are applied here, after their contents were written.
  if (archive_write_close(out.get()) < ARCHIVE_WARN) {
    return errorf("Failed to extract archive: {}", archive_text(out.get()));
  }
  return {};
}

}  // namespace

Status extract_file(const std::filesystem::path& archive, Format format,
                    const std::filesystem::path& target, const Limits& limits) {
  LIRN_TRY(in, open_reader(format));
  if (archive_read_open_filename(in.get(), archive.c_str(), 1 << 16) != ARCHIVE_OK) {
    return errorf("Failed to read archive {}: {}", archive.string(), archive_text(in.get()));
  }
  return extract(in.get(), target, limits);
}

Status extract_memory(std::string_view data, Format format, const std::filesystem::path& target,
                      const Limits& limits) {
  LIRN_TRY(in, open_reader(format));
  if (archive_read_open_memory(in.get(), data.data(), data.size()) != ARCHIVE_OK) {
    return errorf("Failed to read archive: {}", archive_text(in.get()));
  }
  return extract(in.get(), target, limits);
}

}  // namespace lirn::platform::archive
