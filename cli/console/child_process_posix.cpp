#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "console/child_process.h"

extern char** environ;

namespace kaviro::cli {

namespace {

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { Reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

class PosixChild final : public ChildProcess {
 public:
  PosixChild(pid_t pid, int out, int err) : pid_(pid), out_(out), err_(err) {}
  // The parent never leaves a child unwaited for.
  ~PosixChild() override { Wait(); }

  long Read(Stream stream, char* buffer, std::size_t size) override {
    const int fd = stream == Stream::kOut ? out_.get() : err_.get();
    for (;;) {
      const ssize_t n = read(fd, buffer, size);
      if (n >= 0) return static_cast<long>(n);
      if (errno != EINTR) return -1;
    }
  }

  void Interrupt() override {
    if (status_ < 0) kill(pid_, SIGINT);
  }

  int Wait() override {
    while (status_ < 0) {
      int raw = 0;
      const pid_t done = waitpid(pid_, &raw, 0);
      if (done == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      } else if (done < 0 && errno != EINTR) {
        status_ = 255;
      }
    }
    return status_;
  }

 private:
  pid_t pid_;
  Descriptor out_, err_;
  int status_ = -1;
};

// A pipe whose ends no other child inherits.
bool MakePipe(int ends[2]) { return pipe2(ends, O_CLOEXEC) == 0; }

}  // namespace

std::unique_ptr<ChildProcess> StartChild(const std::filesystem::path& program,
                                         const std::vector<std::string>& args, std::string* error) {
  int out[2], err[2];
  if (!MakePipe(out)) {
    *error = std::string("cannot make a pipe: ") + strerror(errno);
    return nullptr;
  }
  Descriptor outRead(out[0]), outWrite(out[1]);
  if (!MakePipe(err)) {
    *error = std::string("cannot make a pipe: ") + strerror(errno);
    return nullptr;
  }
  Descriptor errRead(err[0]), errWrite(err[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // dup2 clears close-on-exec on the copies.
  posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errWrite.get(), STDERR_FILENO);
  std::vector<std::string> all = {program.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(all.size() + 1);
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    *error = "cannot start '" + program.string() + "': " + strerror(failed);
    return nullptr;
  }
  // The write ends close here, so that the reads end when the child's do.
  return std::make_unique<PosixChild>(pid, outRead.Release(), errRead.Release());
}

}  // namespace kaviro::cli
