#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <optional>

#include "platform/process.h"
#include "platform/running_programs.h"
#include "platform/unique_fd_posix.h"

extern char** environ;

namespace platform {
namespace {

// posix_spawn's attribute and file-action objects, destroyed on every way out.
class SpawnAttr {
 public:
  SpawnAttr() { ok_ = posix_spawnattr_init(&a_) == 0; }
  ~SpawnAttr() {
    if (ok_) posix_spawnattr_destroy(&a_);
  }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &a_; }

 private:
  posix_spawnattr_t a_;
  bool ok_;
};

class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&f_) == 0; }
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&f_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &f_; }

 private:
  posix_spawn_file_actions_t f_;
  bool ok_;
};

base::Error StartError(const std::string& program, int err) {
  std::string text = "cannot start \"" + program + "\": ";
  if (err == ENOENT && program.find('/') == std::string::npos) {
    text += "executable file not found in $PATH";
    return base::Error::New(std::move(text));
  }
  return base::ErrnoError(text.substr(0, text.size() - 2), err);
}

base::Error ExitError(int status) {
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    return code == 0 ? base::Error() : base::Error::New("exit status " + std::to_string(code));
  }
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    const char* name = strsignal(sig);
    std::string text = name ? name : "signal " + std::to_string(sig);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return base::Error::New("signal: " + text);
  }
  return base::Error::New("wait status " + std::to_string(status));
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args) {
  ProcessResult r;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    r.err = StartError(program, errno);
    return r;
  }
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);

  FileActions fa;
  SpawnAttr attr;
  if (!fa.ok() || !attr.ok()) {
    r.err = StartError(program, ENOMEM);
    return r;
  }
  // Both output streams into the one pipe, so their bytes keep the order in
  // which the program wrote them. dup2 clears close-on-exec on the copies.
  posix_spawn_file_actions_addopen(fa.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(fa.get(), write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(fa.get(), write_end.get(), STDERR_FILENO);
  // Descriptors that other parts of the program opened without
  // close-on-exec (sockets of a transfer, say) must not leak into the child.
  posix_spawn_file_actions_addclosefrom_np(fa.get(), STDERR_FILENO + 1);

  // The run driver blocks SIGINT and SIGTERM in every thread so that one
  // thread can take them with sigwait; a child inheriting that mask would
  // ignore Ctrl-C. Give it an empty mask and default handlers for all.
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t all;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(attr.get(), &empty);
  posix_spawnattr_setsigdefault(attr.get(), &all);
  posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), fa.get(), attr.get(), argv.data(), environ);
  write_end.reset();  // the child holds the only write end now
  if (rc != 0) {
    r.err = StartError(program, rc);
    return r;
  }

  // Until it has exited, a run that ends early can end it too.
  std::optional<RunningProgram> running;
  running.emplace([pid] { ::kill(pid, SIGKILL); });

  char chunk[64 * 1024];
  base::Error read_err;
  for (;;) {
    ssize_t n = ::read(read_end.get(), chunk, sizeof chunk);
    if (n > 0) {
      r.output.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    read_err = base::ErrnoError("read output", errno);
    break;
  }
  read_end.reset();

  // Wait for the exit without reaping, so that the pid cannot be recycled
  // while it is still registered for a kill; then reap.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  running.reset();

  int status = 0;
  pid_t w;
  do {
    w = ::waitpid(pid, &status, 0);
  } while (w < 0 && errno == EINTR);
  if (w < 0) {
    r.err = base::ErrnoError("wait", errno);
    return r;
  }
  r.err = ExitError(status);
  if (r.err.ok()) r.err = read_err;
  return r;
}

}  // namespace platform
