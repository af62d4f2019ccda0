#include "win32/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <future>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "machine/codepage.h"
#include "machine/machine.h"
#include "machine/paths.h"
#include "machine/stores.h"
#include "accounts_internal.h"
#include "token_internal.h"
#include "win32/cmdline.h"
#include "win32/error.h"
#include "win32/files.h"
#include "win32/library.h"
#include "win32/sysinfo.h"
#include "win32/wow64.h"

extern char** environ;

namespace fs = std::filesystem;
using win32::detail::TokenState;

namespace {

// One process as the layer knows it. Children of this process are reaped by a thread of
// their own, which signals the end; other processes of the store are polled.
struct ProcState {
  DWORD pid = 0;
  long host_pid = 0;  // 0: no host process (the engine's own entry is its host pid)
  int64_t host_start = 0;
  bool own_child = false;
  bool engine = false;
  bool shell = false;
  int64_t row = 0;  // row of the process store, 0 when none
  std::shared_ptr<TokenState> token;
  std::string user;

  std::mutex mu;  // guards exited, exit_code, forced_code
  std::condition_variable cv;
  bool exited = false;
  DWORD exit_code = STILL_ACTIVE;
  std::optional<DWORD> forced_code;
};
using ProcPtr = std::shared_ptr<ProcState>;

enum class Kind { Process, Thread, Snapshot };
struct HandleEntry {
  Kind kind;
  ProcPtr proc;
  DWORD access = 0;
  std::vector<PROCESSENTRY32> entries;  // snapshots
  size_t next = 0;
};

std::mutex g_mu;  // guards g_handles, g_children
std::map<uintptr_t, HandleEntry> g_handles;
std::map<DWORD, std::weak_ptr<ProcState>> g_children;

HANDLE AddHandle(HandleEntry entry) {
  const uintptr_t value = win32::detail::NextHandleValue();
  std::lock_guard lock(g_mu);
  g_handles.emplace(value, std::move(entry));
  return reinterpret_cast<HANDLE>(value);
}

std::optional<HandleEntry> EntryOf(HANDLE h) {
  std::lock_guard lock(g_mu);
  auto it = g_handles.find(reinterpret_cast<uintptr_t>(h));
  if (it == g_handles.end()) return std::nullopt;
  return it->second;
}

bool CloseProcessHandle(HANDLE h) {
  std::lock_guard lock(g_mu);
  return g_handles.erase(reinterpret_cast<uintptr_t>(h)) > 0;
}

const bool kCloserRegistered = [] {
  win32::RegisterHandleCloser(&CloseProcessHandle);
  return true;
}();

ProcPtr EngineProcess() {
  static const ProcPtr engine = [] {
    auto p = std::make_shared<ProcState>();
    p->pid = static_cast<DWORD>(::getpid());
    p->host_pid = ::getpid();
    p->engine = true;
    p->token = win32::detail::EngineToken();
    return p;
  }();
  return engine;
}

ProcPtr ProcOfHandle(HANDLE h) {
  if (h == GetCurrentProcess()) return EngineProcess();
  auto e = EntryOf(h);
  if (!e || e->kind == Kind::Snapshot) return nullptr;
  return e->proc;
}

std::string FileNamePart(const std::string& path) {
  const size_t cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool IsRegularHostFile(const std::string& host) {
  std::error_code ec;
  return !host.empty() && fs::is_regular_file(host, ec);
}

// The host file of a Windows program path, with its Windows path.
struct Program {
  std::string host;
  std::string windows;  // ANSI
};

std::optional<Program> Locate(const std::string& win_path) {
  DWORD error = 0;
  // A host path (a program outside the machine, as GetModuleFileNameA names a setup started
  // from a host folder) is read as the file functions read one: a restart runs such a setup
  // again as it was started.
  const std::string host = !win_path.empty() && win_path[0] == '/'
                               ? win32::HostPathForReading(win_path.c_str(), &error)
                               : win32::HostPathOf(win_path.c_str(), &error);
  if (!IsRegularHostFile(host)) return std::nullopt;
  std::string windows = machine::HostToWindowsUtf8(host);
  return Program{host, windows.empty() ? win_path : machine::cp::Utf8ToAnsi(windows)};
}

std::optional<Program> FindProgram(const std::string& token, DWORD* error) {
  *error = ERROR_FILE_NOT_FOUND;
  if (token.empty()) return std::nullopt;
  const std::string name = FileNamePart(token);
  std::vector<std::string> names;
  if (name.find('.') == std::string::npos) names.push_back(token + ".exe");
  names.push_back(token);
  const bool has_folder = token.find_first_of("\\/:") != std::string::npos;
  std::vector<std::string> folders;
  if (has_folder) {
    folders.emplace_back();
  } else {
    char buffer[MAX_PATH + 1];
    if (GetCurrentDirectoryA(sizeof buffer, buffer)) folders.emplace_back(buffer);
    if (GetSystemDirectoryA(buffer, sizeof buffer)) folders.emplace_back(buffer);
    if (GetWindowsDirectoryA(buffer, sizeof buffer)) folders.emplace_back(buffer);
  }
  for (const auto& folder : folders)
    for (const auto& n : names) {
      std::string path = n;
      if (!folder.empty()) path = folder + (folder.back() == '\\' ? "" : "\\") + n;
      if (auto p = Locate(path)) return p;
    }
  if (has_folder) {
    DWORD e = 0;
    const std::string parent = win32::HostPathOf(token.substr(0, token.find_last_of("\\/:") + 1).c_str(), &e);
    std::error_code ec;
    if (parent.empty() || !fs::is_directory(parent, ec)) *error = ERROR_PATH_NOT_FOUND;
  }
  return std::nullopt;
}

// The child's environment: the block's entries, but the machine's root and the layer's
// other TARVEX_ variables always come from this process.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& block) {
  std::vector<std::string> env;
  for (const auto& e : block)
    if (e.rfind("TARVEX_", 0) != 0 && !e.empty()) env.push_back(e);
  for (char** p = environ; p && *p; ++p)
    if (std::strncmp(*p, "TARVEX_", 7) == 0) env.emplace_back(*p);
  return env;
}

std::vector<std::string> BlockEntries(const void* block, bool wide) {
  std::vector<std::string> out;
  if (!block) return out;
  if (wide) {
    const char16_t* p = static_cast<const char16_t*>(block);
    while (*p) {
      std::u16string entry(p);
      out.push_back(machine::cp::Utf16ToUtf8(entry));
      p += entry.size() + 1;
    }
  } else {
    const char* p = static_cast<const char*>(block);
    while (*p) {
      std::string entry(p);
      out.push_back(machine::cp::AnsiToUtf8(entry));
      p += entry.size() + 1;
    }
  }
  return out;
}

DWORD ErrorOfErrno(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_INVALID_FUNCTION;
  }
}

struct SpawnRequest {
  std::string application;  // ANSI, may be empty
  std::string command_line;
  bool has_environment = false;
  std::vector<std::string> environment;  // UTF-8 entries
  std::string current_directory;         // ANSI, may be empty
  int32_t show = -1;
  DWORD flags = 0;
  std::string logon_user, logon_domain;
  std::shared_ptr<TokenState> token;
};

void StartReaper(const ProcPtr& p) {
  std::thread([p] {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(static_cast<pid_t>(p->host_pid), &status, 0);
    } while (r < 0 && errno == EINTR);
    std::lock_guard lock(p->mu);
    if (p->forced_code)
      p->exit_code = *p->forced_code;
    else if (r > 0 && WIFEXITED(status))
      p->exit_code = static_cast<DWORD>(WEXITSTATUS(status));
    else if (r > 0 && WIFSIGNALED(status))
      p->exit_code = 128u + static_cast<DWORD>(WTERMSIG(status));
    else
      p->exit_code = 1;
    p->exited = true;
    p->cv.notify_all();
  }).detach();
}

thread_local int t_tied_spawns = 0;

// The thread that starts the tied programs. The signal a child asks for when its parent dies
// comes when the thread that started it ends, not the process: this thread lives as long as
// the process, so the signal comes exactly when the process ends.
struct TSpawner {
  std::mutex m;  // guards jobs, started
  std::condition_variable cv;
  std::deque<std::packaged_task<void()>> jobs;
  bool started = false;
};
TSpawner& Spawner() {
  static TSpawner* spawner = new TSpawner;  // used by its thread up to the process's end
  return *spawner;
}

void RunOnSpawner(std::function<void()> job) {
  std::packaged_task<void()> task(std::move(job));
  std::future<void> done = task.get_future();
  TSpawner& s = Spawner();
  {
    std::lock_guard lock(s.m);
    s.jobs.push_back(std::move(task));
    if (!s.started) {
      s.started = true;
      std::thread([&s] {
        for (;;) {
          std::packaged_task<void()> next;
          {
            std::unique_lock lock(s.m);
            s.cv.wait(lock, [&] { return !s.jobs.empty(); });
            next = std::move(s.jobs.front());
            s.jobs.pop_front();
          }
          next();
        }
      }).detach();
    }
  }
  s.cv.notify_one();
  done.wait();  // a fork and an exec: no longer than the start of a program
}

// Starts a program that ends when this process ends, however it ends (SIGKILL included): the
// child asks for SIGKILL at its parent's death before it runs anything, and ends at once when
// the parent died before it asked. Otherwise as the plain start: its own process group, input
// from /dev/null, the default signal mask and handlers (an ignored SIGHUP stays ignored, as
// nohup asks). Returns 0 or the errno of the fork or the exec.
int SpawnTied(const char* path, char* const* argv, char* const* envp, const char* folder, pid_t* out) {
  int result = 0;
  RunOnSpawner([&] {
    int status_pipe[2];
    if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
      result = errno;
      return;
    }
    const pid_t parent = ::getpid();
    // No handler of this process runs in the child before its defaults are back.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t child = ::fork();
    if (child == 0) {
      // The child: async-signal-safe calls only.
      for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction action;
        if (::sigaction(sig, nullptr, &action) != 0) continue;
        const bool caught = (action.sa_flags & SA_SIGINFO) || (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN);
        if (caught || (sig == SIGPIPE && action.sa_handler == SIG_IGN)) ::signal(sig, SIG_DFL);
      }
      int error = 0;
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
      ::setpgid(0, 0);
      const int input = ::open("/dev/null", O_RDONLY);
      if (input > 0) {
        ::dup2(input, 0);
        ::close(input);
      }
      if (folder && ::chdir(folder) != 0) {
        error = errno;
      } else {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(path, argv, envp);
        error = errno;
      }
      const ssize_t written = ::write(status_pipe[1], &error, sizeof error);
      (void)written;
      ::_exit(127);
    }
    const int fork_error = child < 0 ? errno : 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(status_pipe[1]);
    if (child < 0) {
      ::close(status_pipe[0]);
      result = fork_error;
      return;
    }
    // The pipe closes on the exec (nothing read) or carries the errno of what failed.
    int error = 0;
    ssize_t got;
    do {
      got = ::read(status_pipe[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(status_pipe[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
      while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
      result = error ? error : ENOEXEC;
      return;
    }
    *out = child;
  });
  return result;
}

BOOL Spawn(const SpawnRequest& req, LPPROCESS_INFORMATION pi) {
  if (!pi) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string token, rest;
  win32::SplitProgramToken(req.command_line, token, rest);
  std::string program_name = req.application.empty() ? token : req.application;
  DWORD error = 0;
  std::optional<Program> program = FindProgram(program_name, &error);
  if (!program) {
    SetLastError(error);
    return FALSE;
  }
  std::string folder_host;
  if (!req.current_directory.empty()) {
    DWORD e = 0;
    folder_host = win32::HostPathOf(req.current_directory.c_str(), &e);
    std::error_code ec;
    if (folder_host.empty() || !fs::is_directory(folder_host, ec)) {
      SetLastError(ERROR_DIRECTORY);
      return FALSE;
    }
  } else {
    char buffer[MAX_PATH + 1];
    DWORD e = 0;
    if (GetCurrentDirectoryA(sizeof buffer, buffer)) folder_host = win32::HostPathOf(buffer, &e);
  }

  std::vector<std::string> args{program->host};
  // With an application name the whole line is the child's, its first token its own name.
  // A host path the engine gives in its short form reaches the program by its real name, as a
  // whole argument or as an option's value (`--dir=/...`).
  for (const auto& a : win32::SplitCommandLine(rest)) {
    std::string u = machine::cp::AnsiToUtf8(a);
    size_t path = 0;
    if (u.size() < 2 || u[0] != '/') {
      path = u.find("=/");
      if (path != std::string::npos) ++path;  // the value after the option's "="
    }
    if (path != std::string::npos && u.find('~', path) != std::string::npos)
      u = u.substr(0, path) + machine::HostPathFromShortForm(u.substr(path));
    args.push_back(std::move(u));
  }
  std::vector<std::string> env;
  if (req.has_environment) {
    env = ChildEnvironment(req.environment);
  } else {
    for (char** p = environ; p && *p; ++p) env.emplace_back(*p);
  }
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t child = 0;
  int rc = 0;
  if (t_tied_spawns > 0) {
    rc = SpawnTied(program->host.c_str(), argv.data(), envp.data(), folder_host.empty() ? nullptr : folder_host.c_str(),
                   &child);
  } else {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!folder_host.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder_host.c_str());
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  rc = ::posix_spawn(&child, program->host.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  }
  if (rc != 0) {
    SetLastError(ErrorOfErrno(rc));
    return FALSE;
  }

  auto p = std::make_shared<ProcState>();
  p->pid = static_cast<DWORD>(child);
  p->host_pid = child;
  p->own_child = true;
  p->token = req.token ? req.token : win32::detail::CopyToken(*win32::detail::EngineToken());
  p->user = p->token->user;
  p->host_start = machine::HostProcessStart(child).value_or(0);
  StartReaper(p);

  machine::ProcessRecord record;
  record.pid = p->pid;
  record.image = program->windows;
  record.command_line = req.command_line;
  record.show = req.show;
  record.flags = req.flags;
  record.logon_user = req.logon_user;
  record.logon_domain = req.logon_domain;
  record.token = win32::detail::TokenText(*p->token);
  record.host_pid = child;
  record.host_start = p->host_start;
  record.start_time = static_cast<int64_t>(std::time(nullptr));
  try {
    p->row = machine::AddProcess(record);
  } catch (const std::exception&) {
    // The process runs whether or not the store took it.
  }
  {
    std::lock_guard lock(g_mu);
    g_children[p->pid] = p;
  }
  pi->hProcess = AddHandle({Kind::Process, p, PROCESS_ALL_ACCESS, {}, 0});
  pi->hThread = AddHandle({Kind::Thread, p, 0x1FFFFF, {}, 0});
  pi->dwProcessId = p->pid;
  pi->dwThreadId = p->pid;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

std::string Narrow(LPCWSTR text) {
  return text ? machine::cp::Utf8ToAnsi(machine::cp::Utf16ToUtf8(text)) : std::string();
}

int32_t ShowOf(DWORD flags, WORD show) { return (flags & STARTF_USESHOWWINDOW) ? show : -1; }

// Records the end of a process in the store once it is known.
void RecordEnd(const ProcPtr& p, DWORD code) {
  if (p->row == 0) return;
  try {
    machine::SetProcessExitCode(p->row, code);
  } catch (const std::exception&) {
  }
}

// The state of a process that is not a child of this one: from its store row.
bool OtherRunning(const ProcPtr& p, DWORD* code) {
  auto record = machine::ProcessByPid(p->pid);
  if (!record || record->id != p->row) {
    if (code) *code = 0;
    return false;
  }
  if (machine::IsRecordRunning(*record)) return true;
  if (code) {
    // A process this one ended, gone before its end was stored, ended with the code it was given.
    std::lock_guard lock(p->mu);
    *code = record->exit_code ? *record->exit_code : p->forced_code.value_or(0);
  }
  return false;
}

// True when the process has ended, with its code.
bool Ended(const ProcPtr& p, DWORD* code) {
  if (p->engine || p->shell) return false;
  if (p->own_child) {
    std::lock_guard lock(p->mu);
    if (!p->exited) return false;
    if (code) *code = p->exit_code;
    return true;
  }
  return !OtherRunning(p, code);
}

ProcPtr ShellProcess() {
  auto p = std::make_shared<ProcState>();
  p->pid = win32::kShellProcessId;
  p->shell = true;
  p->token = win32::detail::ShellToken();
  p->user = p->token->user;
  return p;
}

PROCESSENTRY32 EntryFor(DWORD pid, const std::string& image) {
  PROCESSENTRY32 e{};
  e.dwSize = sizeof e;
  e.cntUsage = 1;
  e.th32ProcessID = pid;
  e.cntThreads = 1;
  e.pcPriClassBase = 8;
  std::strncpy(e.szExeFile, FileNamePart(image).c_str(), sizeof e.szExeFile - 1);
  return e;
}

// Groups asked to end: each got SIGTERM; a watcher sends SIGKILL to what is still there at
// its deadline. Gone groups leave the list (the watcher looks every 50 ms).
struct TGroupEnd {
  std::chrono::steady_clock::time_point deadline;
  ProcPtr process;
};
struct TGroupEnds {
  std::mutex m;  // guards groups, watching
  std::condition_variable cv;
  std::map<pid_t, TGroupEnd> groups;
  bool watching = false;
};
TGroupEnds& GroupEnds() {
  static TGroupEnds* ends = new TGroupEnds;  // outlives the watcher, which runs to the exit
  return *ends;
}

bool GroupAlive(pid_t group) { return ::kill(-group, 0) == 0 || errno == EPERM; }

void ForceGroupEnd(pid_t group, const TGroupEnd& end) {
  ::kill(-group, SIGKILL);
  // A leader that left its group; an own child is known to run still until it is reaped.
  bool running = false;
  if (end.process && end.process->own_child) {
    std::lock_guard lock(end.process->mu);
    running = !end.process->exited;
  }
  if (running) ::kill(group, SIGKILL);
}

void WatchGroupEnds() {
  TGroupEnds& g = GroupEnds();
  std::unique_lock lock(g.m);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = g.groups.begin(); it != g.groups.end();) {
      if (!GroupAlive(it->first)) {
        it = g.groups.erase(it);
      } else if (now >= it->second.deadline) {
        ForceGroupEnd(it->first, it->second);
        it = g.groups.erase(it);
      } else {
        ++it;
      }
    }
    g.cv.notify_all();
    if (g.groups.empty())
      g.cv.wait(lock, [&] { return !g.groups.empty(); });
    else
      g.cv.wait_for(lock, std::chrono::milliseconds(50));
  }
}

void FinishGroupEndsAtExit() { win32::FinishGroupEnds(); }

void EndGroup(const ProcPtr& p) {
  const pid_t group = static_cast<pid_t>(p->host_pid);
  ::kill(-group, SIGTERM);
  ::kill(group, SIGTERM);
  TGroupEnds& g = GroupEnds();
  std::lock_guard lock(g.m);
  g.groups.emplace(group, TGroupEnd{std::chrono::steady_clock::now() + win32::kEndGrace, p});
  if (!g.watching) {
    g.watching = true;
    std::thread(WatchGroupEnds).detach();
    std::atexit(FinishGroupEndsAtExit);
  }
  g.cv.notify_all();
}

// Starts the end of the process and its group, as the system's terminate call does: the call
// returns at once and the process ends a moment later (SIGTERM, then SIGKILL after the grace). Its end is stored when a wait or an
// exit-code query sees that it has ended (a child of this process once its reaper has reaped
// it, another process once it is gone or a zombie), never here: until then the process still
// runs for every reader of the store.
bool KillGroup(const ProcPtr& p, DWORD code) {
  if (p->host_pid <= 0 || p->engine) return false;
  if (p->own_child) {
    std::lock_guard lock(p->mu);
    if (p->exited) return true;
    if (!p->forced_code) p->forced_code = code;
  }
  if (!p->own_child) {
    if (!OtherRunning(p, nullptr)) return true;
    std::lock_guard lock(p->mu);
    if (!p->forced_code) p->forced_code = code;
  }
  EndGroup(p);
  return true;
}

}  // namespace

BOOL CreateProcessA(LPCSTR application_name, LPSTR command_line, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL, DWORD creation_flags, LPVOID environment, LPCSTR current_directory,
                    LPSTARTUPINFOA startup_info, LPPROCESS_INFORMATION process_information) {
  SpawnRequest req;
  req.application = application_name ? application_name : "";
  req.command_line = command_line ? command_line : "";
  if (req.command_line.empty() && !req.application.empty()) req.command_line = win32::QuoteArgument(req.application, true);
  req.has_environment = environment != nullptr;
  req.environment = BlockEntries(environment, (creation_flags & CREATE_UNICODE_ENVIRONMENT) != 0);
  req.current_directory = current_directory ? current_directory : "";
  req.show = startup_info ? ShowOf(startup_info->dwFlags, startup_info->wShowWindow) : -1;
  req.flags = creation_flags;
  return Spawn(req, process_information);
}

BOOL CreateProcessWithLogonW(LPCWSTR user, LPCWSTR domain, LPCWSTR, DWORD, LPCWSTR application_name,
                             LPWSTR command_line, DWORD creation_flags, LPVOID environment,
                             LPCWSTR current_directory, LPSTARTUPINFOW startup_info,
                             LPPROCESS_INFORMATION process_information) {
  SpawnRequest req;
  req.application = Narrow(application_name);
  req.command_line = Narrow(command_line);
  req.has_environment = environment != nullptr;
  req.environment = BlockEntries(environment, (creation_flags & CREATE_UNICODE_ENVIRONMENT) != 0);
  req.current_directory = Narrow(current_directory);
  req.show = startup_info ? ShowOf(startup_info->dwFlags, startup_info->wShowWindow) : -1;
  req.flags = creation_flags;
  req.logon_user = Narrow(user);
  req.logon_domain = Narrow(domain);
  // The account must exist and be enabled before anything runs under it.
  if (const DWORD refused = win32::detail::LogonAccountCheck(win32::detail::Utf8Of(user), win32::detail::Utf8Of(domain))) {
    SetLastError(refused);
    return FALSE;
  }
  req.token = win32::detail::LogonToken(req.logon_user, req.logon_domain);
  return Spawn(req, process_information);
}

BOOL CreateProcessWithTokenW(HANDLE token, DWORD, LPCWSTR application_name, LPWSTR command_line,
                             DWORD creation_flags, LPVOID environment, LPCWSTR current_directory,
                             LPSTARTUPINFOW startup_info, LPPROCESS_INFORMATION process_information) {
  DWORD access = 0;
  std::shared_ptr<TokenState> t = win32::detail::TokenOfHandle(token, &access);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const DWORD needed = TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY;
  if ((access & needed) != needed) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  SpawnRequest req;
  req.application = Narrow(application_name);
  req.command_line = Narrow(command_line);
  req.has_environment = environment != nullptr;
  req.environment = BlockEntries(environment, (creation_flags & CREATE_UNICODE_ENVIRONMENT) != 0);
  req.current_directory = Narrow(current_directory);
  req.show = startup_info ? ShowOf(startup_info->dwFlags, startup_info->wShowWindow) : -1;
  req.flags = creation_flags;
  req.token = win32::detail::CopyToken(*t);
  return Spawn(req, process_information);
}

UINT WinExec(LPCSTR command_line, UINT show) {
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = static_cast<WORD>(show);
  PROCESS_INFORMATION pi{};
  std::string line = command_line ? command_line : "";
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    switch (GetLastError()) {
      case ERROR_FILE_NOT_FOUND: return 2;
      case ERROR_PATH_NOT_FOUND: return 3;
      case ERROR_BAD_EXE_FORMAT: return 11;
      default: return 0;
    }
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 33;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  ProcPtr p = ProcOfHandle(handle);
  if (!p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  DWORD code = 0;
  if (p->own_child) {
    std::unique_lock lock(p->mu);
    if (milliseconds == INFINITE)
      p->cv.wait(lock, [&] { return p->exited; });
    else if (!p->cv.wait_until(lock, deadline, [&] { return p->exited; }))
      return WAIT_TIMEOUT;
    code = p->exit_code;
  } else {
    while (!Ended(p, &code)) {
      if (milliseconds != INFINITE && std::chrono::steady_clock::now() >= deadline) return WAIT_TIMEOUT;
      if (p->engine || p->shell) {
        // Never ends while the layer runs: wait out the time.
        if (milliseconds == INFINITE) return WAIT_FAILED;
        std::this_thread::sleep_until(deadline);
        return WAIT_TIMEOUT;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  RecordEnd(p, code);
  return WAIT_OBJECT_0;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code) {
  ProcPtr p = ProcOfHandle(process);
  if (!p || !exit_code) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DWORD code = 0;
  if (Ended(p, &code)) {
    RecordEnd(p, code);
    *exit_code = code;
  } else {
    *exit_code = STILL_ACTIVE;
  }
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exit_code) {
  ProcPtr p = ProcOfHandle(process);
  if (!p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (p->engine) ExitProcess(exit_code);
  if (!KillGroup(p, exit_code)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

DWORD GetProcessId(HANDLE process) {
  ProcPtr p = ProcOfHandle(process);
  return p ? p->pid : 0;
}

HANDLE OpenProcess(DWORD access, BOOL, DWORD process_id) {
  const machine::Profile profile = machine::GetProfile();
  ProcPtr p;
  if (process_id == GetCurrentProcessId()) {
    p = EngineProcess();
  } else if (process_id == win32::kShellProcessId && profile.shell_running) {
    p = ShellProcess();
  } else {
    {
      std::lock_guard lock(g_mu);
      auto it = g_children.find(process_id);
      if (it != g_children.end()) p = it->second.lock();
    }
    if (p && Ended(p, nullptr)) p = nullptr;
    if (!p) {
      auto record = machine::ProcessByPid(process_id);
      if (record && machine::IsRecordRunning(*record)) {
        p = std::make_shared<ProcState>();
        p->pid = record->pid;
        p->host_pid = static_cast<long>(record->host_pid);
        p->host_start = record->host_start;
        p->row = record->id;
        p->token = win32::detail::TokenFromText(record->token);
        p->user = p->token->user;
      }
    }
  }
  if (!p) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Another account's processes open only with SeDebugPrivilege enabled.
  if (!p->engine && !p->user.empty() && strcasecmp(p->user.c_str(), profile.user_name.c_str()) != 0 &&
      !win32::detail::EngineHasEnabled("SeDebugPrivilege")) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return AddHandle({Kind::Process, p, access, {}, 0});
}

BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token) {
  ProcPtr p = ProcOfHandle(process);
  if (!p || !token) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!p->token || (!p->token->live && (access & ~p->token->grant & ~MAXIMUM_ALLOWED))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DWORD granted = access;
  if (access & MAXIMUM_ALLOWED) granted = p->token->live ? TOKEN_ALL_ACCESS : p->token->grant;
  *token = win32::detail::NewTokenHandle(p->token, granted);
  return TRUE;
}

BOOL DuplicateHandle(HANDLE source_process, HANDLE source_handle, HANDLE target_process, LPHANDLE target_handle,
                     DWORD access, BOOL, DWORD options) {
  if (source_process != GetCurrentProcess() || target_process != GetCurrentProcess() || !target_handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto e = EntryOf(source_handle);
  if (!e || e->kind == Kind::Snapshot) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  HandleEntry copy = *e;
  if (!(options & DUPLICATE_SAME_ACCESS)) copy.access = access;
  *target_handle = AddHandle(std::move(copy));
  if (options & DUPLICATE_CLOSE_SOURCE) CloseProcessHandle(source_handle);
  return TRUE;
}

HANDLE CreateRemoteThread(HANDLE process, LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start_address,
                          LPVOID parameter, DWORD, LPDWORD thread_id) {
  ProcPtr p = ProcOfHandle(process);
  if (!p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (reinterpret_cast<FARPROC>(start_address) != win32::Proc(&ExitProcess)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (p->engine || p->shell || !KillGroup(p, static_cast<DWORD>(reinterpret_cast<uintptr_t>(parameter)))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (thread_id) *thread_id = p->pid + 1;
  return AddHandle({Kind::Thread, p, 0x1FFFFF, {}, 0});
}

void ExitProcess(UINT exit_code) { std::exit(static_cast<int>(exit_code)); }

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD) {
  if (!(flags & TH32CS_SNAPPROCESS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  HandleEntry snap{Kind::Snapshot, nullptr, 0, {}, 0};
  if (machine::GetProfile().shell_running) snap.entries.push_back(EntryFor(win32::kShellProcessId, "explorer.exe"));
  std::map<DWORD, machine::ProcessRecord> newest;
  for (auto& r : machine::Processes()) newest[r.pid] = r;
  for (auto& r : machine::Processes()) {
    if (newest[r.pid].id != r.id) continue;
    ProcPtr child;
    {
      std::lock_guard lock(g_mu);
      auto it = g_children.find(r.pid);
      if (it != g_children.end()) child = it->second.lock();
    }
    DWORD code = 0;
    if (child && child->row == r.id) {
      if (Ended(child, &code)) {
        RecordEnd(child, code);
        continue;
      }
    } else if (!machine::IsRecordRunning(r)) {
      continue;
    }
    snap.entries.push_back(EntryFor(r.pid, r.image));
  }
  return AddHandle(std::move(snap));
}

namespace {
BOOL SnapshotEntry(HANDLE snapshot, LPPROCESSENTRY32 entry, bool first) {
  std::lock_guard lock(g_mu);
  auto it = g_handles.find(reinterpret_cast<uintptr_t>(snapshot));
  if (it == g_handles.end() || it->second.kind != Kind::Snapshot || !entry || entry->dwSize < sizeof(PROCESSENTRY32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HandleEntry& snap = it->second;
  if (first) snap.next = 0;
  if (snap.next >= snap.entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *entry = snap.entries[snap.next++];
  return TRUE;
}
}  // namespace

BOOL Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry) { return SnapshotEntry(snapshot, entry, true); }
BOOL Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry) { return SnapshotEntry(snapshot, entry, false); }

LPSTR GetEnvironmentStringsA() {
  std::string block;
  char current[MAX_PATH + 1];
  if (GetCurrentDirectoryA(sizeof current, current) && std::isalpha(static_cast<unsigned char>(current[0])) &&
      current[1] == ':') {
    // The hidden entry of the current folder of the drive.
    block += std::string("=") + static_cast<char>(std::toupper(static_cast<unsigned char>(current[0]))) + ":=" +
             current;
    block += '\0';
  }
  for (char** p = environ; p && *p; ++p) {
    block += machine::cp::Utf8ToAnsi(*p);
    block += '\0';
  }
  block += '\0';
  auto* out = static_cast<char*>(std::malloc(block.size()));  // released by FreeEnvironmentStringsA
  if (!out) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::memcpy(out, block.data(), block.size());
  return out;
}

BOOL FreeEnvironmentStringsA(LPSTR block) {
  std::free(block);
  return TRUE;
}

namespace {
// The value of an environment variable by its name in any letter case.
bool EnvironmentValue(const std::string& name, std::string& value) {
  for (char** p = environ; p && *p; ++p) {
    const char* eq = std::strchr(*p + 1, '=');  // a leading '=' belongs to the name
    if (!eq) continue;
    const std::string entry_name = machine::cp::Utf8ToAnsi(std::string(*p, static_cast<size_t>(eq - *p)));
    if (entry_name.size() == name.size() && strcasecmp(entry_name.c_str(), name.c_str()) == 0) {
      value = machine::cp::Utf8ToAnsi(eq + 1);
      return true;
    }
  }
  return false;
}
}  // namespace

DWORD ExpandEnvironmentStringsA(LPCSTR source, LPSTR buffer, DWORD size) {
  if (!source) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string in(source);
  std::string out;
  size_t i = 0;
  while (i < in.size()) {
    const size_t open = in.find('%', i);
    if (open == std::string::npos) {
      out.append(in, i, std::string::npos);
      break;
    }
    out.append(in, i, open - i);
    const size_t close = in.find('%', open + 1);
    std::string value;
    if (close != std::string::npos && close > open + 1 &&
        EnvironmentValue(in.substr(open + 1, close - open - 1), value)) {
      out += value;
      i = close + 1;
    } else if (close == std::string::npos) {
      out.append(in, open, std::string::npos);
      break;
    } else {
      // Not a defined name: the text up to the second sign stays; that sign may open the next.
      out.append(in, open, close - open);
      i = close;
    }
  }
  const DWORD need = static_cast<DWORD>(out.size() + 1);
  if (buffer && size >= need) std::memcpy(buffer, out.c_str(), need);
  return need;
}

namespace win32 {
TTiedSpawns::TTiedSpawns(bool tie) : tie_(tie) {
  if (tie_) ++t_tied_spawns;
}
TTiedSpawns::~TTiedSpawns() {
  if (tie_) --t_tied_spawns;
}

void FinishGroupEnds() {
  TGroupEnds& g = GroupEnds();
  std::unique_lock lock(g.m);
  // The watcher ends every group by its deadline; the margin covers its own step.
  g.cv.wait_for(lock, kEndGrace + std::chrono::seconds(1), [&] { return g.groups.empty(); });
}

void KillGroupEndsNow() {
  TGroupEnds& g = GroupEnds();
  std::lock_guard lock(g.m);
  for (const auto& [group, end] : g.groups) ForceGroupEnd(group, end);
  g.groups.clear();
}

long HostProcessId(HANDLE process) {
  ProcPtr p = ProcOfHandle(process);
  return p && !p->engine ? p->host_pid : 0;
}
}  // namespace win32

namespace {
const win32::Builtins kKernel32(
    "kernel32.dll",
    {{"CreateProcessA", win32::Proc(&CreateProcessA)},
     {"WinExec", win32::Proc(&WinExec)},
     {"WaitForSingleObject", win32::Proc(&WaitForSingleObject)},
     {"GetExitCodeProcess", win32::Proc(&GetExitCodeProcess)},
     {"TerminateProcess", win32::Proc(&TerminateProcess)},
     {"GetCurrentProcessId", win32::Proc(&GetCurrentProcessId)},
     {"GetProcessId", win32::Proc(&GetProcessId)},
     {"OpenProcess", win32::Proc(&OpenProcess)},
     {"DuplicateHandle", win32::Proc(&DuplicateHandle)},
     {"CreateRemoteThread", win32::Proc(&CreateRemoteThread)},
     {"ExitProcess", win32::Proc(&ExitProcess)},
     {"CreateToolhelp32Snapshot", win32::Proc(&CreateToolhelp32Snapshot)},
     {"Process32First", win32::Proc(&Process32First)},
     {"Process32Next", win32::Proc(&Process32Next)},
     {"GetEnvironmentStringsA", win32::Proc(&GetEnvironmentStringsA)},
     {"GetEnvironmentStrings", win32::Proc(&GetEnvironmentStringsA)},
     {"FreeEnvironmentStringsA", win32::Proc(&FreeEnvironmentStringsA)},
     {"ExpandEnvironmentStringsA", win32::Proc(&ExpandEnvironmentStringsA)}});
const win32::Builtins kAdvapi32("advapi32.dll",
                                {{"OpenProcessToken", win32::Proc(&OpenProcessToken)},
                                 {"CreateProcessWithLogonW", win32::Proc(&CreateProcessWithLogonW)},
                                 {"CreateProcessWithTokenW", win32::Proc(&CreateProcessWithTokenW)}});
}  // namespace
