// `cmake --install` into a temporary prefix lays out what the desktop needs: the command, the
// application tree with its resources, the desktop entry and the icons.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "desktop/session.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Width and height from a PNG's header.
std::pair<int, int> png_size(const fs::path& p) {
  const std::string data = lirn_test::read_file(p);
  if (data.size() < 24 || data.compare(1, 3, "PNG") != 0) return {0, 0};
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(data[at]) << 24) | (static_cast<unsigned char>(data[at + 1]) << 16) |
           (static_cast<unsigned char>(data[at + 2]) << 8) | static_cast<unsigned char>(data[at + 3]);
  };
  return {static_cast<int>(be32(16)), static_cast<int>(be32(20))};
}

TEST(Install, PutsTheTreeTheCommandTheDesktopEntryAndTheIcons) {
  lirn_test::TempDir tmp("lirn-install");
  const fs::path prefix = tmp / "prefix with space";
  auto r = lirn_test::run_tool({LIRN_CMAKE_COMMAND, "--install", LIRN_BINARY_DIR, "--prefix", prefix.string()},
                               {}, std::chrono::seconds(120));
  ASSERT_EQ(r.status, 0) << r.out;

  const fs::path tree = prefix / "lib" / "lirn";
  struct stat st {};
  ASSERT_EQ(::stat((tree / "lirn").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR));
  EXPECT_TRUE(fs::is_regular_file(tree / "lirn.tree"));
  // The plugin runner starts every plugin through the sandbox beside the executable.
  EXPECT_EQ(::access((tree / "lirn-sandbox").c_str(), X_OK), 0);
  EXPECT_TRUE(fs::is_regular_file(tree / "resources" / "scripts" / "queue-worker.ts"));
  ASSERT_TRUE(fs::is_symlink(prefix / "bin" / "lirn"));
  EXPECT_EQ(fs::canonical(prefix / "bin" / "lirn"), fs::canonical(tree / "lirn"));

  const fs::path entry = prefix / "share" / "applications" / "dev.lirn.desktop.desktop";
  const std::string text = lirn_test::read_file(entry);
  EXPECT_NE(text.find("Exec=\"" + (prefix / "bin" / "lirn").string() + "\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Icon=dev.lirn.desktop\n"), std::string::npos);
  EXPECT_NE(text.find("Name=lirn\n"), std::string::npos);
  if (lirn_test::have_tool("desktop-file-validate")) {
    auto v = lirn_test::run_tool({"desktop-file-validate", entry.string()});
    EXPECT_EQ(v.status, 0) << v.out;
  }

  for (int size : {32, 128, 256}) {
    const std::string dim = std::to_string(size) + "x" + std::to_string(size);
    const auto icon = prefix / "share" / "icons" / "hicolor" / dim / "apps" / "dev.lirn.desktop.png";
    EXPECT_EQ(png_size(icon), std::make_pair(size, size)) << icon;
  }
}

}  // namespace
