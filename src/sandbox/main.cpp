// lirn-sandbox: runs a program confined by Landlock to the paths named on its command line.
//
//   lirn-sandbox [--read-exec PATH | --read PATH | --read-write PATH]... -- PROGRAM [ARG]...
//
// A process started with posix_spawn runs no code of ours between fork and exec, so the
// confinement is applied here and PROGRAM is executed in its place (same process, same
// environment). Outside the named paths, reading, executing, writing, making, removing,
// linking and truncating files are refused, as far as the kernel's Landlock ABI tells them apart. A read-write directory that does not exist is made (with
// its parents); any other path that cannot be opened grants nothing. On a kernel without
// Landlock the program runs unconfined, after one line on standard error.

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Newer than some installed headers.
constexpr std::uint64_t kRefer = 1ULL << 13;     // ABI 2
constexpr std::uint64_t kTruncate = 1ULL << 14;  // ABI 3

constexpr std::uint64_t kExecute = LANDLOCK_ACCESS_FS_EXECUTE;
constexpr std::uint64_t kReadFile = LANDLOCK_ACCESS_FS_READ_FILE;
constexpr std::uint64_t kReadDir = LANDLOCK_ACCESS_FS_READ_DIR;
constexpr std::uint64_t kWrite =
    LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
    LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
    LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
    LANDLOCK_ACCESS_FS_MAKE_SYM | kRefer | kTruncate;
// The rights that a rule on a file (not a directory) may carry.
constexpr std::uint64_t kFileRights =
    kExecute | LANDLOCK_ACCESS_FS_WRITE_FILE | kReadFile | kTruncate;

struct Grant {
  const char* path;
  std::uint64_t access;
};

// Only the first member: the kernel takes a shorter attribute from an older caller.
struct RulesetAttr {
  std::uint64_t handled_access_fs;
};

struct PathBeneath {
  std::uint64_t allowed_access;
  std::int32_t parent_fd;
} __attribute__((packed));

int usage() {
  std::fputs("usage: lirn-sandbox [--read-exec PATH | --read PATH | --read-write PATH]... -- PROGRAM [ARG]...\n",
             stderr);
  return 2;
}

// Everything the given Landlock ABI can restrict, of what a grant can name.
std::uint64_t handled_by(int abi) {
  std::uint64_t all = kExecute | kReadFile | kReadDir | (kWrite & ~(kRefer | kTruncate));
  if (abi >= 2) all |= kRefer;
  if (abi >= 3) all |= kTruncate;
  return all;
}

[[noreturn]] void fail(const char* what, const char* path = nullptr) {
  const int e = errno;
  if (path) {
    std::fprintf(stderr, "lirn-sandbox: %s %s: %s\n", what, path, std::strerror(e));
  } else {
    std::fprintf(stderr, "lirn-sandbox: %s: %s\n", what, std::strerror(e));
  }
  std::exit(126);
}

// mkdir -p, mode 0777 less the umask.
void make_dirs(const char* path) {
  std::string dir;
  for (const char* c = path;; ++c) {
    if ((*c == '/' || *c == '\0') && !dir.empty() && ::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
      return;  // the grant then names a missing path
    if (*c == '\0') return;
    dir += *c;
  }
}

void confine(const std::vector<Grant>& grants) {
  for (const auto& g : grants)
    if (g.access & LANDLOCK_ACCESS_FS_MAKE_DIR) make_dirs(g.path);
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) {
    if (errno == ENOSYS || errno == EOPNOTSUPP) {
      std::fputs("lirn-sandbox: this kernel has no Landlock; running without its limits\n", stderr);
      return;
    }
    fail("cannot query Landlock");
  }
  const std::uint64_t handled = handled_by(static_cast<int>(abi));
  RulesetAttr attr{handled};
  const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
  if (ruleset < 0) fail("cannot create the Landlock ruleset");
  for (const auto& g : grants) {
    // A path that cannot be opened grants nothing: refusing is the safe side.
    const int fd = ::open(g.path, O_PATH | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail("cannot inspect", g.path);
    std::uint64_t access = g.access & handled;
    if (!S_ISDIR(st.st_mode)) access &= kFileRights;
    PathBeneath rule{access, fd};
    if (access && ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0)
      fail("cannot grant access to", g.path);
    ::close(fd);
  }
  // Without it an unprivileged process may not restrict itself; it also keeps set-user-id
  // programs from gaining rights.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail("cannot set no_new_privs");
  if (::syscall(SYS_landlock_restrict_self, ruleset, 0) != 0) fail("cannot apply the Landlock ruleset");
  ::close(ruleset);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Grant> grants;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--") break;
    std::uint64_t access = 0;
    if (flag == "--read-exec") {
      access = kReadFile | kReadDir | kExecute;
    } else if (flag == "--read") {
      access = kReadFile | kReadDir;
    } else if (flag == "--read-write") {
      access = kReadFile | kReadDir | kWrite;
    } else {
      return usage();
    }
    if (++i == argc) return usage();
    grants.push_back({argv[i], access});
  }
  if (i + 1 >= argc) return usage();
  char** program = argv + i + 1;
  confine(grants);
  ::execv(program[0], program);
  fail("cannot run", program[0]);
}
