// The file helpers that process and installation code use for secrets and executables.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs/file.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace lfs = lirn::platform::fs;

// lstat reports a symbolic link's own mode rather than its target's. Masking with 07777 keeps the
// permission, setuid, setgid and sticky bits and drops the file-type bits.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// With umask 077 in force, 0750 could not survive a plain create, so the result shows that the
// mode is set explicitly. The umask is restored right after the call, before any assertion can
// return. A second write replaces both the content and the mode.
TEST(FsWriteFile, SetsTheExactModeAndDoesNotFollowLinks) {
  lirn_test::TempDir dir("lirn-fs");
  mode_t old = ::umask(077);
  auto r = lfs::write_file(dir / "tool", "one", 0750);
  ::umask(old);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(mode_of(dir / "tool"), 0750u);
  ASSERT_TRUE(lfs::write_file(dir / "tool", "two", 0600).ok());
  EXPECT_EQ(lirn_test::read_file(dir / "tool"), "two");
  EXPECT_EQ(mode_of(dir / "tool"), 0600u);

  lirn_test::write_file(dir / "target", "keep");
  std::filesystem::create_symlink(dir / "target", dir / "link");
  // Writing through a symbolic link fails with the system's ELOOP text and leaves the target's
  // content as it was.
  auto through = lfs::write_file(dir / "link", "secret", 0600);
  ASSERT_FALSE(through.ok());
  EXPECT_EQ(through.error(), "Too many levels of symbolic links");
  EXPECT_EQ(lirn_test::read_file(dir / "target"), "keep");
}

// The file is created in the given directory with the given name prefix, mode 0600 and the given
// content. It is removed when the TempFile goes out of scope at the end of the block.
TEST(FsTempFile, IsPrivateAndGoesAwayWithItsOwner) {
  lirn_test::TempDir dir("lirn-fs");
  std::filesystem::path path;
  {
    auto f = lfs::TempFile::create(dir.path(), "pwfile-", "password\n");
    ASSERT_TRUE(f.ok()) << f.error();
    path = f->path();
    EXPECT_EQ(path.parent_path(), dir.path());
    EXPECT_EQ(path.filename().string().rfind("pwfile-", 0), 0u);
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(lirn_test::read_file(path), "password\n");
  }
  EXPECT_FALSE(std::filesystem::exists(path));

  auto missing = lfs::TempFile::create(dir / "no-such-dir", "x", "");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

// Listing an empty directory succeeds with no names and no entry error. Hidden files and folders
// are listed, and the order is not fixed, so it is sorted before comparing.
TEST(FsListDirectory, NamesEveryEntryButTheDotsAndSaysWhyAFolderCannotBeOpened) {
  lirn_test::TempDir dir("lirn-fs");
  auto empty = lfs::list_directory(dir.path());
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_TRUE(empty->names.empty());
  EXPECT_FALSE(empty->entry_error);

  lirn_test::write_file(dir / "a.txt", "a");
  lirn_test::write_file(dir / ".hidden", "h");
  std::filesystem::create_directory(dir / "sub");
  auto listing = lfs::list_directory(dir.path());
  ASSERT_TRUE(listing.ok()) << listing.error();
  std::vector<std::string> names = listing->names;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "a.txt", "sub"}));

  // Failures carry the bare system error text: ENOENT for a missing path and ENOTDIR for a regular
  // file.
  for (auto [path, text] : {std::pair{dir / "missing", "No such file or directory"},
                            std::pair{dir / "a.txt", "Not a directory"}}) {
    auto r = lfs::list_directory(path);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error(), text) << path;
  }
}

TEST(FsFile, WritesAndReadsBackInPiecesAndReportsTheSystemsErrors) {
  lirn_test::TempDir dir("lirn-fs");
  std::string data(200000, '\0');
  // i * 31 % 251 yields every byte value up to 250, zero included, so embedded NULs are written
  // and read back too.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 % 251);
  {
    auto out = lfs::File::create(dir / "big");
    ASSERT_TRUE(out.ok()) << out.error();
    // Writing in two pieces of 70000 and 130000 bytes checks that the second write appends to the
    // first. The read loop then pulls 4096 bytes at a time until read returns 0.
    ASSERT_TRUE(out->write(std::string_view(data).substr(0, 70000)).ok());
    ASSERT_TRUE(out->write(std::string_view(data).substr(70000)).ok());
    ASSERT_TRUE(out->close().ok());
  }
  auto in = lfs::File::open_for_reading(dir / "big");
  ASSERT_TRUE(in.ok()) << in.error();
  std::string back;
  char buf[4096];
  for (;;) {
    auto n = in->read(buf, sizeof buf);
    ASSERT_TRUE(n.ok()) << n.error();
    if (*n == 0) break;
    back.append(buf, *n);
  }
  EXPECT_EQ(back, data);

  // A second create empties the file.
  auto again = lfs::File::create(dir / "big");
  ASSERT_TRUE(again.ok());
  ASSERT_TRUE(again->close().ok());
  EXPECT_EQ(lirn_test::read_file(dir / "big"), "");

  auto nowhere = lfs::File::create(dir / "no" / "such");
  ASSERT_FALSE(nowhere.ok());
  EXPECT_EQ(nowhere.error(), "No such file or directory");
  auto folder = lfs::File::open_for_reading(dir.path());
  // Opening a directory for reading succeeds; only the read fails, with EISDIR.
  ASSERT_TRUE(folder.ok());
  auto read_folder = folder->read(buf, sizeof buf);
  ASSERT_FALSE(read_folder.ok());
  EXPECT_EQ(read_folder.error(), "Is a directory");
}

}  // namespace
