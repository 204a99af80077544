/*
 * Tests archive extraction by building ZIP and tar.xz archives in memory and unpacking them into a
 * fresh target folder, with exact control over names, compression methods, modes and links. Each
 * test then checks the files, modes, links and exact error texts that result. make_zip assembles
 * local headers, central directory and end record by hand, calling compress for bzip2 and zstd
 * bodies and crc32 for checksums; make_tar_xz goes through libarchive's pax writer with the xz
 * filter. Every case gets a new Dirs, so the target and its sibling outside folder start empty,
 * and as_zip lets one TarEntry list drive both formats. entry_relative_path and the service
 * unpackers that set an executable's mode are tested too.
 */
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "platform/archive/entry_path.hpp"
#include "platform/archive/extract.hpp"
#include "platform/process/output.hpp"
#include "utils/downloads.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using lirn::platform::archive::entry_relative_path;
using lirn::platform::archive::extract_file;
using lirn::platform::archive::extract_memory;
using lirn::platform::archive::Format;
using lirn::platform::archive::Limits;

// The first field bounds the unpacked bytes and the second the entry count, as the errors in
// StopsAtTheSizeAndEntryBounds show; 64 MiB and 100 entries leave every other test well clear of
// both.
const Limits kRoomy{64 << 20, 100};

// Deleters for the libarchive handles, so Writer and Entry free them on every exit from the
// helpers below.
struct WriteFree {
  void operator()(struct archive* a) const noexcept { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const noexcept { archive_entry_free(e); }
};
using Writer = std::unique_ptr<struct archive, WriteFree>;
using Entry = std::unique_ptr<archive_entry, EntryFree>;

// ---- a ZIP writer of our own: full control over names, methods and Unix modes -------------

enum class Method : std::uint16_t { store = 0, bzip2 = 12, zstd = 93 };

// One member of a hand-built ZIP; mode ends up in the upper 16 bits of the central record's
// external attributes, where Unix type and permission bits are read from.
struct ZipEntry {
  std::string name;
  std::uint32_t mode;  // st_mode: type and permission bits
  std::string data;    // file content, or the link target
  Method method = Method::store;
};

// Reflected CRC-32, as ZIP headers carry it, over the uncompressed bytes; the table is built once
// on first call. Empty input gives 0: 0xFFFFFFFF is never changed, then the final xor clears it.
std::uint32_t crc32(std::string_view data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      // Eight shift-and-xor steps per table entry with the reflected polynomial.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  // One table lookup per input byte, indexed by the low byte of the running value.
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// One stream through libarchive's compression filters ("raw" format: no container).
std::string compress(std::string_view data, int (*add_filter)(struct archive*)) {
  Writer w(archive_write_new());
  add_filter(w.get());
  archive_write_set_format_raw(w.get());
  // Data size plus 1 MiB, so even incompressible input fits; libarchive writes at most buf.size()
  // bytes and reports the count in used.
  std::string buf(data.size() + (1 << 20), '\0');
  size_t used = 0;
  archive_write_open_memory(w.get(), buf.data(), buf.size(), &used);
  Entry e(archive_entry_new());
  // The raw format takes exactly one entry; its name is never stored, only its body.
  archive_entry_set_pathname(e.get(), "data");
  archive_entry_set_filetype(e.get(), AE_IFREG);
  archive_entry_set_size(e.get(), static_cast<la_int64_t>(data.size()));
  archive_write_header(w.get(), e.get());
  archive_write_data(w.get(), data.data(), data.size());
  // Closing flushes the filter's last block; only after it does used hold the full length.
  archive_write_close(w.get());
  buf.resize(used);
  return buf;
}

// Little-endian, as all ZIP fields are: put32(out, 0x04034b50) appends the bytes 50 4b 03 04.
void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

// For each entry a local header plus body goes to out and the matching central record to central;
// once all entries are written, central and the end record follow.
std::string make_zip(const std::vector<ZipEntry>& entries) {
  std::string out, central;
  for (const auto& e : entries) {
    std::string body = e.data;
    // Stored entries keep data as is, so a link's body is its target text.
    if (e.method == Method::bzip2) body = compress(e.data, archive_write_add_filter_bzip2);
    if (e.method == Method::zstd) body = compress(e.data, archive_write_add_filter_zstd);
    // Taken before the local header is written, so the central record can point back at it.
    auto offset = static_cast<std::uint32_t>(out.size());
    // Checksum and the uncompressed size come from data, while the compressed size comes from
    // body.
    auto crc = crc32(e.data);
    // Writes the fields both header kinds share; the central one adds version-made-by, comment,
    // disk and attribute fields and the local offset.
    auto header = [&](std::string& h, bool local) {
      put32(h, local ? 0x04034b50u : 0x02014b50u);
      // High byte 3 marks a Unix host, which makes readers take the top half of the external
      // attributes as st_mode.
      if (!local) put16(h, (3 << 8) | 63);  // made by: Unix
      put16(h, 63);                          // version needed
      put16(h, 0x0800);                      // UTF-8 names
      put16(h, static_cast<std::uint16_t>(e.method));
      put16(h, 0);       // time
      put16(h, 0x0021);  // 1980-01-01
      put32(h, crc);
      put32(h, static_cast<std::uint32_t>(body.size()));
      put32(h, static_cast<std::uint32_t>(e.data.size()));
      put16(h, static_cast<std::uint16_t>(e.name.size()));
      put16(h, 0);  // extra
      if (!local) {
        put16(h, 0);  // comment
        put16(h, 0);  // disk
        put16(h, 0);  // internal attributes
        // Directory S_IFDIR | 0755 is 040755, giving 0x41ED0000 | 0x10 = 0x41ED0010, with the
        // MS-DOS directory bit in the low half.
        put32(h, (e.mode << 16) | (S_ISDIR(e.mode) ? 0x10u : 0u));
        put32(h, offset);
      }
      h += e.name;
    };
    header(out, true);
    out += body;
    header(central, false);
  }
  // The central directory starts right after the last local body.
  auto cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  // End record: both disk numbers 0, entry counts on this disk and in total, central size and
  // offset, no comment.
  put32(out, 0x06054b50u);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, cd_offset);
  put16(out, 0);
  return out;
}

// These helpers OR the file-type bits into the permission; dir fixes 0755, symlink fixes 0777 and
// keeps the target as data.
ZipEntry file(std::string name, std::string data, std::uint32_t perm = 0644, Method m = Method::store) {
  return {std::move(name), S_IFREG | perm, std::move(data), m};
}
ZipEntry dir(std::string name) { return {std::move(name), S_IFDIR | 0755, "", Method::store}; }
ZipEntry symlink(std::string name, std::string target) {
  return {std::move(name), S_IFLNK | 0777, std::move(target), Method::store};
}

// ---- tar.xz through libarchive's writer ---------------------------------------------------

struct TarEntry {
  std::string name;
  // For hardlink, data names the earlier entry the link points at.
  enum Kind { file, dir, symlink, hardlink } kind = file;
  std::string data;  // content, or the link target
  unsigned perm = 0644;
};

// Pax format through the xz filter into a fixed 4 MiB buffer, which the small archives here stay
// well under.
std::string make_tar_xz(const std::vector<TarEntry>& entries) {
  Writer w(archive_write_new());
  archive_write_add_filter_xz(w.get());
  archive_write_set_format_pax_restricted(w.get());
  std::string buf(4 << 20, '\0');
  size_t used = 0;
  archive_write_open_memory(w.get(), buf.data(), buf.size(), &used);
  for (const auto& t : entries) {
    Entry e(archive_entry_new());
    archive_entry_set_pathname(e.get(), t.name.c_str());
    archive_entry_set_perm(e.get(), t.perm);
    // Only regular files get a size, and only they get a body written below.
    switch (t.kind) {
      case TarEntry::file:
        archive_entry_set_filetype(e.get(), AE_IFREG);
        archive_entry_set_size(e.get(), static_cast<la_int64_t>(t.data.size()));
        break;
      case TarEntry::dir:
        archive_entry_set_filetype(e.get(), AE_IFDIR);
        break;
      case TarEntry::symlink:
        archive_entry_set_filetype(e.get(), AE_IFLNK);
        archive_entry_set_symlink(e.get(), t.data.c_str());
        break;
      // A hard link is typed regular but has no size, so no data follows its header.
      case TarEntry::hardlink:
        archive_entry_set_filetype(e.get(), AE_IFREG);
        archive_entry_set_hardlink(e.get(), t.data.c_str());
        break;
    }
    archive_write_header(w.get(), e.get());
    if (t.kind == TarEntry::file) archive_write_data(w.get(), t.data.data(), t.data.size());
  }
  archive_write_close(w.get());
  buf.resize(used);
  return buf;
}

// lstat reports a link's own mode rather than its target's; masking with 07777 keeps set-id and
// sticky bits visible for the setuid check.
unsigned perms_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// base is declared first, so it exists before target and outside are built from it; outside is
// where no test may ever write.
struct Dirs {
  lirn_test::TempDir base{"lirn-archive"};
  fs::path target = base / "target";
  fs::path outside = base / "outside";
  Dirs() {
    fs::create_directories(target);
    fs::create_directories(outside);
  }
};

// The expected error text with the test's own outside directory in place of "OUTSIDE".
std::string with_outside(std::string text, const Dirs& d) {
  // Only the first "OUTSIDE" is replaced; no expected text here has more than one.
  auto at = text.find("OUTSIDE");
  if (at != std::string::npos) text.replace(at, 7, d.outside.string());
  return text;
}

TEST(ArchivePath, NormalisesOrRefuses) {
  struct Case {
    std::string in;
    std::string out;  // empty error means success
    std::string error;
  };
  // "./" normalises to the empty path, meaning the target itself, and ".." is refused only where
  // it climbs above the start.
  const Case cases[] = {
      {"a/./b//c", "a/b/c", ""},
      {"a/../b", "b", ""},
      {"./", "", ""},
      {"17/bin/", "17/bin", ""},
      {"..", "", "Archive entry \"..\" would be written outside the target directory"},
      {"a/../../b", "", "Archive entry \"a/../../b\" would be written outside the target directory"},
      {"/etc/passwd", "", "Archive entry \"/etc/passwd\" has an absolute path"},
      {"", "", "Archive entry with an empty path"},
  };
  for (const auto& c : cases) {
    auto r = entry_relative_path(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.in << ": " << r.error();
      EXPECT_EQ(*r, c.out) << c.in;
    } else {
      ASSERT_FALSE(r.ok()) << c.in;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// Covers directory entries, zstd and bzip2 bodies, a set-uid mode, a relative link and a stored
// file.
TEST(ArchiveZip, ExtractsBzip2AndZstdEntriesLinksAndModes) {
  Dirs d;
  std::string big(300000, 'p');  // big enough that the compressed forms differ in size
  auto zip = make_zip({
      dir("17/"),
      dir("17/bin/"),
      file("17/bin/pg_ctl", big, 0755, Method::zstd),
      file("17/share/notes.txt", "bzip2 text\n", 0640, Method::bzip2),
      file("17/setuid", "s", 04755),
      symlink("17/lib/pg_ctl", "../bin/pg_ctl"),
      file("17/plain", "stored"),
  });
  auto r = extract_memory(zip, Format::zip, d.target, kRoomy);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(lirn_test::read_file(d.target / "17/bin/pg_ctl"), big);
  EXPECT_EQ(perms_of(d.target / "17/bin/pg_ctl"), 0755u);
  EXPECT_EQ(lirn_test::read_file(d.target / "17/share/notes.txt"), "bzip2 text\n");
  EXPECT_EQ(perms_of(d.target / "17/share/notes.txt"), 0640u);
  EXPECT_EQ(perms_of(d.target / "17/setuid"), 0755u) << "set-id bits must not survive";
  ASSERT_TRUE(fs::is_symlink(d.target / "17/lib/pg_ctl"));
  EXPECT_EQ(fs::read_symlink(d.target / "17/lib/pg_ctl"), "../bin/pg_ctl");
  // Reading through the link yields the zstd content, so the link resolves inside the target.
  EXPECT_EQ(lirn_test::read_file(d.target / "17/lib/pg_ctl"), big);
  EXPECT_EQ(lirn_test::read_file(d.target / "17/plain"), "stored");

  // The same archive from a file, into a target reached through a symbolic link.
  fs::path on_disk = d.base / "a.zip";
  lirn_test::write_file(on_disk, zip);
  fs::create_directories(d.base / "second");
  // The second run uses extract_file and a target that is itself a symbolic link; the files land
  // in the real folder behind it.
  fs::create_directory_symlink(d.base / "second", d.base / "second-link");
  auto again = extract_file(on_disk, Format::zip, d.base / "second-link", kRoomy);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(lirn_test::read_file(d.base / "second/17/share/notes.txt"), "bzip2 text\n");
}

// Needs /usr/bin/zip; -y stores links as links instead of following them, -r recurses and -q keeps
// it quiet.
TEST(ArchiveZip, ExtractsWhatTheZipCommandWrites) {
  Dirs d;
  fs::path src = d.base / "src";
  lirn_test::write_file(src / "bin/tool", "#!/bin/sh\necho tool\n");
  // 0750 differs from the default, so the check below shows the mode was carried through.
  fs::permissions(src / "bin/tool", fs::perms(0750));
  lirn_test::write_file(src / "lib/libx.so.1", "library");
  fs::create_symlink("libx.so.1", src / "lib/libx.so");

  lirn::platform::Runtime rt(1, 1);
  lirn::platform::process::Command zip;
  zip.program = "/usr/bin/zip";
  zip.args = {"-q", "-r", "-y", (d.base / "made.zip").string(), "."};
  zip.cwd = src;
  // Yields nullopt on success, the spawn error if the program cannot run, or its stderr on a
  // failing exit status.
  auto task = [](lirn::platform::process::Command c) -> lirn::platform::Task<std::optional<std::string>> {
    auto made = co_await lirn::platform::process::output(std::move(c));
    if (!made) co_return made.error();
    if (!made->status.success()) co_return made->err;
    co_return std::nullopt;
  };
  // Blocks on the future until the coroutine has finished on rt's context.
  auto failure = boost::asio::co_spawn(rt.io(), task(zip), boost::asio::use_future).get();
  ASSERT_FALSE(failure.has_value()) << *failure;

  auto r = extract_file(d.base / "made.zip", Format::zip, d.target, kRoomy);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(lirn_test::read_file(d.target / "bin/tool"), "#!/bin/sh\necho tool\n");
  EXPECT_EQ(perms_of(d.target / "bin/tool"), 0750u);
  ASSERT_TRUE(fs::is_symlink(d.target / "lib/libx.so"));
  EXPECT_EQ(fs::read_symlink(d.target / "lib/libx.so"), "libx.so.1");
}

TEST(ArchiveZip, RefusesEntriesThatLeaveTheTarget) {
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    std::string error;
  };
  Dirs probe;  // only for the absolute path below
  std::string abs = (probe.outside / "abs.txt").string();
  // Each case holds one archive; the first refused entry gives the error.
  const Case cases[] = {
      {"parent", {file("first.txt", "1"), file("../evil.txt", "x")},
       "Archive entry \"../evil.txt\" would be written outside the target directory"},
      {"nested parent", {file("a/../../evil.txt", "x")},
       "Archive entry \"a/../../evil.txt\" would be written outside the target directory"},
      {"absolute", {file(abs, "x")}, "Archive entry \"" + abs + "\" has an absolute path"},
      {"link out", {symlink("out", "OUTSIDE"), file("out/evil.txt", "x")},
       "Archive entry \"out\" is a symbolic link to \"OUTSIDE\", outside the target directory"},
      {"link up", {symlink("up", ".."), file("up/outside/evil.txt", "x")},
       "Archive entry \"up\" is a symbolic link to \"..\", outside the target directory"},
      {"link up from a folder", {symlink("plugin/package.json", "../../outside/secret")},
       "Archive entry \"plugin/package.json\" is a symbolic link to \"../../outside/secret\", "
       "outside the target directory"},
      {"link inside, then through it", {dir("sub/"), symlink("in", "sub"), file("in/evil.txt", "x")},
       "Archive entry \"in/evil.txt\" would be written through the symbolic link \"in\""},
  };
  for (const auto& c : cases) {
    // A fresh Dirs per case, so one case's leftovers cannot affect the next.
    Dirs d;
    auto entries = c.entries;
    for (auto& e : entries) {
      // Swaps the placeholder for this case's absolute outside path.
      if (e.data == "OUTSIDE") e.data = d.outside.string();
    }
    auto r = extract_memory(make_zip(entries), Format::zip, d.target, kRoomy);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), with_outside(c.error, d)) << c.what;
    // Besides the error text, no evil.txt may appear beside or above the target;
    // "up/outside/evil.txt" would have landed in outside.
    EXPECT_FALSE(fs::exists(d.outside / "evil.txt")) << c.what;
    EXPECT_FALSE(fs::exists(d.base / "evil.txt")) << c.what;
  }
  // Entries before the refused one stay, as after any failure part-way.
  Dirs d;
  // first.txt comes before the refused entry and is kept, since extraction does not roll back.
  auto r = extract_memory(make_zip(cases[0].entries), Format::zip, d.target, kRoomy);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(lirn_test::read_file(d.target / "first.txt"), "1");
}

// postgrest already exists with "old" and must be overwritten; a link count of 2 shows docs/same
// became a real hard link, not a copy.
TEST(ArchiveTarXz, ExtractsAndReplacesExistingFiles) {
  Dirs d;
  lirn_test::write_file(d.target / "postgrest", "old");
  auto tar = make_tar_xz({{"postgrest", TarEntry::file, "new gateway", 0755},
                          {"docs/readme", TarEntry::file, "read me", 0644},
                          {"docs/same", TarEntry::hardlink, "docs/readme"}});
  auto r = extract_memory(tar, Format::tar_xz, d.target, kRoomy);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(lirn_test::read_file(d.target / "postgrest"), "new gateway");
  EXPECT_EQ(perms_of(d.target / "postgrest"), 0755u);
  EXPECT_EQ(lirn_test::read_file(d.target / "docs/same"), "read me");
  EXPECT_EQ(fs::hard_link_count(d.target / "docs/readme"), 2u);
}

TEST(ArchiveTarXz, RefusesEntriesAndLinksThatLeaveTheTarget) {
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
    std::string error;
  };
  const Case cases[] = {
      {"parent", {{"../evil.txt", TarEntry::file, "x"}},
       "Archive entry \"../evil.txt\" would be written outside the target directory"},
      {"absolute", {{"/evil.txt", TarEntry::file, "x"}},
       "Archive entry \"/evil.txt\" has an absolute path"},
      {"hard link out", {{"h", TarEntry::hardlink, "../outside/secret"}},
       "Archive entry \"h\" links to \"../outside/secret\", outside the target directory"},
      {"symbolic link out", {{"s", TarEntry::symlink, "OUTSIDE"}, {"s/evil.txt", TarEntry::file, "x"}},
       "Archive entry \"s\" is a symbolic link to \"OUTSIDE\", outside the target directory"},
      {"hard link through a symbolic link",
       {{"sub/secret", TarEntry::file, "x"}, {"s", TarEntry::symlink, "sub"}, {"h", TarEntry::hardlink, "s/secret"}},
       "Archive entry \"h\" would be written through the symbolic link \"s\""},
      {"file through a symbolic link",
       {{"sub/keep", TarEntry::file, "x"}, {"s", TarEntry::symlink, "sub"}, {"s/evil.txt", TarEntry::file, "x"}},
       "Archive entry \"s/evil.txt\" would be written through the symbolic link \"s\""},
  };
  for (const auto& c : cases) {
    Dirs d;
    // A file to aim links at; its link count must stay 1, meaning no hard link to it was made
    // inside the target.
    lirn_test::write_file(d.outside / "secret", "keep");
    auto entries = c.entries;
    for (auto& e : entries) {
      if (e.data == "OUTSIDE") e.data = d.outside.string();
    }
    auto r = extract_memory(make_tar_xz(entries), Format::tar_xz, d.target, kRoomy);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), with_outside(c.error, d)) << c.what;
    EXPECT_FALSE(fs::exists(d.outside / "evil.txt")) << c.what;
    EXPECT_EQ(fs::hard_link_count(d.outside / "secret"), 1u) << c.what;
  }
}

// The same entries as a ZIP (which has no hard links).
std::vector<ZipEntry> as_zip(const std::vector<TarEntry>& entries) {
  // Each TarEntry kind maps to its ZIP form.
  std::vector<ZipEntry> out;
  for (const auto& t : entries) {
    switch (t.kind) {
      case TarEntry::file: out.push_back(file(t.name, t.data, t.perm)); break;
      // The name gains the trailing slash that marks a ZIP directory, and the tar permission is
      // kept.
      case TarEntry::dir: out.push_back({t.name + "/", S_IFDIR | t.perm, "", Method::store}); break;
      case TarEntry::symlink: out.push_back(symlink(t.name, t.data)); break;
      // Callers skip such lists through has_hard_link, so reaching this means a case was
      // misrouted.
      case TarEntry::hardlink: ADD_FAILURE() << "a ZIP holds no hard links"; break;
    }
  }
  return out;
}

bool has_hard_link(const std::vector<TarEntry>& entries) {
  for (const auto& t : entries)
    if (t.kind == TarEntry::hardlink) return true;
  return false;
}

// A link's target is judged as text, yet on disk every name in it is followed before the ".."
// after it: "y" -> "." makes "y/../outside" the folder above the target.
TEST(ArchiveLinks, RefusesLinksThatClimbOutThroughOtherLinks) {
  // As text the 32 names and 32 ".." cancel, leaving etc/passwd under the target; on disk each y
  // is ".", so every ".." climbs one more folder above the target.
  std::string deep;
  for (int i = 0; i < 32; ++i) deep += "y/";
  for (int i = 0; i < 32; ++i) deep += "../";
  deep += "etc/passwd";
  // Shared tail of the error text for every climbing case.
  const std::string climbs = "\", whose \"..\" after a name can lead outside the target directory";
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
    std::string error;
  };
  // The variants change order: the link climbed through may come first or later, a folder may be
  // replaced by a link afterwards, or a hard link may copy the link; the last case is refused
  // because its target is a link at all.
  const Case cases[] = {
      {"up through a link to the folder",
       {{"y", TarEntry::symlink, "."}, {"x", TarEntry::symlink, "y/../outside/secret"}},
       "Archive entry \"x\" is a symbolic link to \"y/../outside/secret" + climbs},
      {"to the root through a link to the folder",
       {{"y", TarEntry::symlink, "."}, {"x", TarEntry::symlink, deep}},
       "Archive entry \"x\" is a symbolic link to \"" + deep + climbs},
      {"the link it climbs through comes later",
       {{"x", TarEntry::symlink, "y/../outside/secret"}, {"y", TarEntry::symlink, "."}},
       "Archive entry \"x\" is a symbolic link to \"y/../outside/secret" + climbs},
      {"up through a folder that a later link replaces",
       {{"d", TarEntry::dir}, {"x", TarEntry::symlink, "d/../outside/secret"}, {"d", TarEntry::symlink, "."}},
       "Archive entry \"x\" is a symbolic link to \"d/../outside/secret" + climbs},
      {"a hard link to the link",
       {{"y", TarEntry::symlink, "."}, {"x", TarEntry::symlink, "y/../outside/secret"}, {"h", TarEntry::hardlink, "x"}},
       "Archive entry \"x\" is a symbolic link to \"y/../outside/secret" + climbs},
      // Hard-linked one folder up, "../outside" would name the folder beside the target.
      {"a hard link that moves a link to another folder",
       {{"sub/keep", TarEntry::file, "k"}, {"sub/l", TarEntry::symlink, "../outside"}, {"h", TarEntry::hardlink, "sub/l"}},
       "Archive entry \"h\" links to \"sub/l\", which is not a regular file"},
  };
  for (const auto& c : cases) {
    for (Format format : {Format::zip, Format::tar_xz}) {
      // Hard links cannot be put in a ZIP, so those cases run as tar.xz only.
      if (format == Format::zip && has_hard_link(c.entries)) continue;
      const char* kind = format == Format::zip ? "zip" : "tar.xz";
      Dirs d;
      lirn_test::write_file(d.outside / "secret", "secret");
      std::string data = format == Format::zip ? make_zip(as_zip(c.entries)) : make_tar_xz(c.entries);
      auto r = extract_memory(data, format, d.target, kRoomy);
      // EXPECT rather than ASSERT, so the disk checks below still run when extraction wrongly
      // succeeds.
      EXPECT_FALSE(r.ok()) << c.what << " (" << kind << ")";
      if (!r.ok()) {
        EXPECT_EQ(r.error(), c.error) << c.what << " (" << kind << ")";
      }
      for (const char* name : {"x", "h"}) {
        // The error_code overloads keep a dangling or looping link from throwing; such a path just
        // counts as not leading out.
        std::error_code ec;
        EXPECT_FALSE(fs::exists(d.target / name, ec) && fs::equivalent(d.target / name, d.outside / "secret", ec))
            << c.what << " (" << kind << "): " << name << " leads to the secret";
        EXPECT_FALSE(fs::exists(d.target / name, ec) && fs::equivalent(d.target / name, d.outside, ec))
            << c.what << " (" << kind << "): " << name << " leads out";
      }
    }
  }
}

// Links that stay inside, however they chain or which links they pass, still unpack: the
// PostgreSQL bundle's libraries are such chains.
TEST(ArchiveLinks, KeepsLinksThatStayInside) {
  // Link chains, a link to a sibling folder, a target with "./", "//" and a trailing slash, a link
  // into its own parent, and "self" -> ".".
  const std::vector<TarEntry> entries{
      {"17/lib/libpq.so.5.17", TarEntry::file, "pq", 0755},
      {"17/lib/libpq.so.5", TarEntry::symlink, "libpq.so.5.17"},
      {"17/lib/libpq.so", TarEntry::symlink, "libpq.so.5"},
      {"17/lib64", TarEntry::symlink, "lib"},
      {"17/bin/libpq", TarEntry::symlink, "../lib64/./libpq.so"},
      {"17/top", TarEntry::symlink, "../17//lib/"},
      {"self", TarEntry::symlink, "."},
  };
  for (Format format : {Format::zip, Format::tar_xz}) {
    Dirs d;
    std::string data = format == Format::zip ? make_zip(as_zip(entries)) : make_tar_xz(entries);
    auto r = extract_memory(data, format, d.target, kRoomy);
    ASSERT_TRUE(r.ok()) << r.error();
    // Each path goes through several links; for example 17/bin/libpq -> ../lib64/./libpq.so -> lib
    // -> libpq.so.5 -> libpq.so.5.17, which holds "pq".
    for (const char* path : {"17/lib/libpq.so", "17/bin/libpq", "17/top/libpq.so.5", "self/17/lib64/libpq.so"})
      EXPECT_EQ(lirn_test::read_file(d.target / path), "pq") << path;
    // The link text is kept exactly as written, not normalised.
    EXPECT_EQ(fs::read_symlink(d.target / "17/bin/libpq"), "../lib64/./libpq.so");
  }
}

// The executable's mode is set after unpacking; an archive that puts a link in its place must
// not have the mode set on whatever the link names.
TEST(ServiceArchives, TheExecutableModeIsNeverSetThroughALink) {
  using Unpack = lirn::platform::Task<lirn::platform::Status> (*)(std::string, std::string);
  struct Case {
    const char* name;
    Unpack unpack;
    Format format;
  };
  // Each unpacker is paired with the format it takes.
  const Case cases[] = {{"deno", lirn_lib::utils::unpack_deno, Format::zip},
                        {"postgrest", lirn_lib::utils::unpack_postgrest, Format::tar_xz}};
  lirn::platform::Runtime rt(1, 1);
  for (const auto& c : cases) {
    Dirs d;
    // The entry named after the executable is a link to a 0600 file, so a mode set through it
    // would change victim.
    const std::vector<TarEntry> entries{{"victim", TarEntry::file, "v", 0600},
                                        {c.name, TarEntry::symlink, "victim"}};
    std::string data = c.format == Format::zip ? make_zip(as_zip(entries)) : make_tar_xz(entries);
    auto r = boost::asio::co_spawn(rt.io(), c.unpack(d.target.string(), std::move(data)),
                                   boost::asio::use_future)
                 .get();
    ASSERT_FALSE(r.ok()) << c.name;
    // Each is unpacked into a folder of its own first, which the error then names.
    const std::string said = r.error();
    // Only the start and end of the text are fixed; the folder between them is the unpacker's own.
    EXPECT_TRUE(said.starts_with("Failed to set the mode of " + d.target.string() + "/") &&
                said.ends_with(std::string("/") + c.name + ": it is a symbolic link, not the executable"))
        << c.name << ": " << said;
    // Nothing of a refused archive stays behind.
    EXPECT_TRUE(fs::is_empty(d.target)) << c.name;
  }
  // A plain executable still gets its mode.
  Dirs d;
  // The archive gives mode 0600; unpack_deno then sets 0750 on the real file.
  auto r = boost::asio::co_spawn(rt.io(),
                                 lirn_lib::utils::unpack_deno(d.target.string(), make_zip({file("deno", "x", 0600)})),
                                 boost::asio::use_future)
               .get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(perms_of(d.target / "deno"), 0750u);
}

TEST(ArchiveZip, StopsAtTheSizeAndEntryBounds) {
  // Four MiB of zeros pack into a few hundred bytes: the bound is on what is written.
  const std::string zeros(4 << 20, '\0');
  // 1 MiB of unpacked bytes and 3 entries.
  const Limits small{1 << 20, 3};
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    std::string error;
  };
  // ok.txt's 4 bytes plus 4 MiB pass the bound; two entries of 600 << 10 = 614400 bytes make
  // 1228800 > 1048576, so it is "b" that trips it; the fourth entry passes 3.
  const Case cases[] = {
      {"one large entry", {file("ok.txt", "fine"), file("bomb.bin", zeros, 0644, Method::zstd)},
       "Archive entry \"bomb.bin\" would make the unpacked content larger than 1048576 bytes"},
      {"many small entries that add up",
       {file("a", std::string(600 << 10, 'a'), 0644, Method::bzip2),
        file("b", std::string(600 << 10, 'b'), 0644, Method::bzip2)},
       "Archive entry \"b\" would make the unpacked content larger than 1048576 bytes"},
      {"too many entries", {file("1", "1"), file("2", "2"), file("3", "3"), file("4", "4")},
       "Archive entry \"4\" takes the archive past 3 entries"},
  };
  for (const auto& c : cases) {
    Dirs d;
    auto zip = make_zip(c.entries);
    // Every archive stays under 16 KiB, so the bound that stops it is on output, not input.
    EXPECT_LT(zip.size(), 16u << 10) << c.what;
    auto r = extract_memory(zip, Format::zip, d.target, small);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    // A refused entry leaves no partly written file behind.
    EXPECT_FALSE(fs::exists(d.target / "bomb.bin")) << c.what;  // no half-written file
    EXPECT_FALSE(fs::exists(d.target / "b")) << c.what;
  }
  Dirs d;
  // 1 + (2^20 - 1) = 1048576 bytes is exactly the limit and two entries are under three, so this
  // must succeed: only larger output is refused.
  auto fits = extract_memory(make_zip({file("1", "1"), file("2", std::string((1 << 20) - 1, 'x'), 0644, Method::zstd)}),
                             Format::zip, d.target, small);
  EXPECT_TRUE(fits.ok()) << fits.error();
  EXPECT_EQ(fs::file_size(d.target / "2"), (1u << 20) - 1);
}

// HTML bytes, bytes that are not xz, and a missing file must all fail; rfind(prefix, 0) == 0
// checks that the message starts with the prefix.
TEST(ArchiveZip, DamagedOrMissingArchivesFail) {
  Dirs d;
  auto r = extract_memory("<html>Not Found</html>", Format::zip, d.target, kRoomy);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message.rfind("Failed to read archive", 0), 0u) << r.error();

  auto x = extract_memory("not xz at all", Format::tar_xz, d.target, kRoomy);
  ASSERT_FALSE(x.ok());
  EXPECT_EQ(x.error().message.rfind("Failed to read archive", 0), 0u) << x.error();

  auto m = extract_file(d.base / "none.zip", Format::zip, d.target, kRoomy);
  ASSERT_FALSE(m.ok());
  // For a file, the path follows the prefix.
  EXPECT_EQ(m.error().message.rfind("Failed to read archive " + (d.base / "none.zip").string(), 0), 0u) << m.error();
}

}  // namespace
