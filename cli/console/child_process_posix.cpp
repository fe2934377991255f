#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "console/child_process.h"
#include "console/interrupt_signals_posix.h"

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
  PosixChild(pid_t pid, int output) : pid_(pid), output_(output) {}
  // The parent never leaves a child unwaited for.
  ~PosixChild() override { Wait(); }

  long Read(char* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t n = read(output_.get(), buffer, size);
      if (n >= 0) return static_cast<long>(n);
      if (errno != EINTR) return -1;
    }
  }

  void Interrupt(kaviro::cli::Interrupt which) override {
    if (status_ >= 0) return;
    kill(pid_, SignalOf(which));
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
  Descriptor output_;
  int status_ = -1;
};

// A pipe whose ends no other child inherits.
bool MakePipe(int ends[2]) { return pipe2(ends, O_CLOEXEC) == 0; }

// The child's standard streams: input from /dev/null, output and error
// into one pipe. Owns the actions; false with *error when one could not be
// recorded (no memory), so that the child is never started half set up.
class SpawnActions {
 public:
  SpawnActions() { ready_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ready_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  bool Set(int output, std::string* error) {
    int failed = ready_ ? 0 : ENOMEM;
    if (failed == 0) {
      failed = posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    // dup2 clears close-on-exec on the copies.
    if (failed == 0) failed = posix_spawn_file_actions_adddup2(&actions_, output, STDOUT_FILENO);
    if (failed == 0) failed = posix_spawn_file_actions_adddup2(&actions_, output, STDERR_FILENO);
    if (failed != 0) *error = strerror(failed);
    return failed == 0;
  }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ready_ = false;
};

}  // namespace

std::unique_ptr<ChildProcess> StartChild(const std::filesystem::path& program,
                                         const std::vector<std::string>& args, std::string* error) {
  int ends[2];
  if (!MakePipe(ends)) {
    *error = strerror(errno);
    return nullptr;
  }
  Descriptor outputRead(ends[0]), outputWrite(ends[1]);
  SpawnActions actions;
  if (!actions.Set(outputWrite.get(), error)) return nullptr;
  std::vector<std::string> all = {program.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(all.size() + 1);
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argv[0], actions.get(), nullptr, argv.data(), environ);
  if (failed != 0) {
    *error = strerror(failed);
    return nullptr;
  }
  // The write end closes here, so that the reads end when the child's do.
  return std::make_unique<PosixChild>(pid, outputRead.Release());
}

}  // namespace kaviro::cli
