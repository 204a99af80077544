// A tiny program for the process tests: each mode does one observable thing.
//   exit N                   exit with code N
//   echo                     copy standard input to standard output
//   env                      print the environment, one NAME=VALUE per line
//   sleep S                  sleep S seconds
//   bytes                    print a text line, a line that is not UTF-8, and a last line
//                            without a line feed
//   long N                   print one line of N 'x' bytes
//   stderr TEXT              write TEXT and a line feed to the error output
//   cwd                      print the working directory
//   chdir-sleep DIR S        enter DIR, print "ready", sleep S seconds
//   hold FILE S              keep FILE open, print "ready", sleep S seconds
//   daemon DIR S             start a grandchild that enters DIR and sleeps S seconds in its
//                            own session; print its process id and exit
//   chroot DIR S             change the root directory to DIR (not the working directory),
//                            print "ready", sleep S seconds
//   fds                      print the open descriptors, one per line
//   sigpipe                  print "ignored" or "default" for SIGPIPE's disposition
//   (anything else)          record the arguments and environment, then sleep (see record)
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

extern char** environ;

namespace {

void sleep_seconds(double s) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(s);
  ts.tv_nsec = static_cast<long>((s - static_cast<double>(ts.tv_sec)) * 1e9);
  while (nanosleep(&ts, &ts) != 0) {
  }
}

void say(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

}  // namespace

// Started without a known mode (as a stand-in for a service executable), the program writes its
// arguments and environment to "<cwd>/<program name>.record" and sleeps.
int record(int argc, char** argv) {
  std::string name = argv[0];
  name = name.substr(name.find_last_of('/') + 1);
  std::string tmp = name + ".record.tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) return 2;
  for (int i = 1; i < argc; ++i) std::fprintf(f, "arg:%s\n", argv[i]);
  for (char** e = environ; *e; ++e) std::fprintf(f, "env:%s\n", *e);
  std::fclose(f);
  std::rename(tmp.c_str(), (name + ".record").c_str());
  sleep_seconds(30);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) return record(argc, argv);
  std::string mode = argv[1];
  auto arg = [&](int i) -> const char* { return i < argc ? argv[i] : ""; };

  if (mode == "exit") return std::atoi(arg(2));
  if (mode == "echo") {
    char buf[4096];
    ssize_t n;
    while ((n = read(0, buf, sizeof buf)) > 0) {
      if (write(1, buf, static_cast<size_t>(n)) != n) return 3;
    }
    return 0;
  }
  if (mode == "env") {
    for (char** e = environ; *e; ++e) std::printf("%s\n", *e);
    return 0;
  }
  if (mode == "sleep") {
    sleep_seconds(std::atof(arg(2)));
    return 0;
  }
  if (mode == "bytes") {
    say("plain line\n");
    say("bad \xff\xfe byte\n");
    say("last");
    return 0;
  }
  if (mode == "long") {
    std::string line(static_cast<size_t>(std::atol(arg(2))), 'x');
    line += '\n';
    say(line.c_str());
    return 0;
  }
  if (mode == "stderr") {
    std::fprintf(stderr, "%s\n", arg(2));
    return 0;
  }
  if (mode == "cwd") {
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) return 2;
    say(buf);
    return 0;
  }
  if (mode == "chdir-sleep") {
    if (chdir(arg(2)) != 0) return 2;
    say("ready\n");
    sleep_seconds(std::atof(arg(3)));
    return 0;
  }
  if (mode == "hold") {
    int fd = open(arg(2), O_RDONLY);
    if (fd < 0) return 2;
    say("ready\n");
    sleep_seconds(std::atof(arg(3)));
    close(fd);
    return 0;
  }
  if (mode == "daemon") {
    pid_t pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) {
      setsid();
      if (chdir(arg(2)) != 0) _exit(2);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      sleep_seconds(std::atof(arg(3)));
      _exit(0);
    }
    std::printf("%d\n", static_cast<int>(pid));
    return 0;
  }
  if (mode == "chroot") {
    if (chroot(arg(2)) != 0) return 2;
    say("ready\n");
    sleep_seconds(std::atof(arg(3)));
    return 0;
  }
  if (mode == "fds") {
    DIR* d = opendir("/proc/self/fd");
    if (!d) return 2;
    int own = dirfd(d);
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      if (std::atoi(e->d_name) == own) continue;
      std::printf("%s\n", e->d_name);
    }
    closedir(d);
    return 0;
  }
  if (mode == "sigpipe") {
    struct sigaction sa;
    sigaction(SIGPIPE, nullptr, &sa);
    say(sa.sa_handler == SIG_IGN ? "ignored\n" : "default\n");
    return 0;
  }
  return record(argc, argv);
}
