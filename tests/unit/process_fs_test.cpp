// The file helpers that process and installation code use for secrets and executables.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/fs/file.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace lfs = lirn::platform::fs;


unsigned mode_of(const std::filesystem::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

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
  auto through = lfs::write_file(dir / "link", "secret", 0600);
  ASSERT_FALSE(through.ok());
  EXPECT_EQ(through.error(), "Too many levels of symbolic links");
  EXPECT_EQ(lirn_test::read_file(dir / "target"), "keep");
}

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

}  // namespace
