// A guard for fuzz targets whose code has side effects on the host: the
// target runs in a private temporary folder that is also HOME and TMPDIR,
// and while the code under test runs (SandboxArm .. SandboxDisarm) the C
// library's entry points that create, change or remove files, start
// programs or look into the real home folder are replaced here:
//
// - a write, create, remove, rename or mode change outside the private
//   folder (or with a ".." on the way) aborts;
// - any path inside the real home folder aborts, for reading too;
// - starting a program (exec*, fork, posix_spawn, system, popen) aborts.
//
// The definitions below take precedence over the C library's when the
// program is linked, so the code under test cannot reach the real calls
// without passing here. Include this header in exactly one file per target.
// SandboxInit checks at start-up that the replacement is in force.
#pragma once

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace sandbox {

struct State {
  bool armed;
  bool counting;  // the self-check: count violations instead of aborting
  int violations;
  std::string root;      // the private folder
  std::string realHome;  // HOME before the target replaced it
  std::string startFolder;
};
inline State& S() {
  static State state;
  return state;
}

inline std::string Absolute(const char* path) {
  if (!path) return std::string();
  if (path[0] == '/') return path;
  char here[4096];
  if (!getcwd(here, sizeof here)) return std::string();
  return std::string(here) + "/" + path;
}

inline bool Relative(const char* path) { return path && path[0] != '/'; }

inline bool Under(const std::string& path, const std::string& folder) {
  return !folder.empty() && (path == folder || path.compare(0, folder.size() + 1, folder + "/") == 0);
}

inline void Violation(const char* call, const char* path) {
  if (S().counting) {
    S().violations++;
    return;
  }
  fprintf(stderr, "sandbox: %s(%s) while the code under test runs\n", call, path ? path : "");
  abort();
}

// Any look at a path: never into the real home folder.
inline void Look(const char* call, const char* path) {
  if (!S().armed) return;
  const std::string full = Absolute(path);
  if (S().realHome.size() > 1 && Under(full, S().realHome)) Violation(call, path);
}

// A change at a path: only inside the private folder.
inline void Change(const char* call, const char* path) {
  if (!S().armed) return;
  Look(call, path);
  const std::string full = Absolute(path);
  if (!Under(full, S().root) || full.find("/../") != std::string::npos ||
      (full.size() >= 3 && full.compare(full.size() - 3, 3, "/..") == 0))
    Violation(call, path);
}

inline void Program(const char* call, const char* what) {
  if (S().armed) Violation(call, what);
}

inline bool Writes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) != 0; }
inline bool Writes(const char* mode) { return mode && strpbrk(mode, "wa+") != nullptr; }

// The C library's own entry point, looked up once per name.
#define SANDBOX_REAL(name, type)                                               \
  ([] {                                                                        \
    using Function = type;                                                     \
    static Function real = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name)); \
    return real;                                                               \
  }())

inline void Fail(const char* what) {
  fprintf(stderr, "sandbox: %s: %s\n", what, strerror(errno));
  abort();
}

}  // namespace sandbox

// ---- replaced C library entry points ---------------------------------------

#define SANDBOX_OPEN(name)                                                         \
  extern "C" int name(const char* path, int flags, ...) {                          \
    mode_t mode = 0;                                                               \
    if (flags & O_CREAT) {                                                         \
      va_list args;                                                                \
      va_start(args, flags);                                                       \
      mode = static_cast<mode_t>(va_arg(args, int));                               \
      va_end(args);                                                                \
    }                                                                              \
    if (sandbox::Writes(flags))                                                    \
      sandbox::Change(#name, path);                                                \
    else                                                                           \
      sandbox::Look(#name, path);                                                  \
    if (sandbox::S().counting) return -1;                                          \
    return SANDBOX_REAL(#name, int (*)(const char*, int, ...))(path, flags, mode); \
  }
SANDBOX_OPEN(open)
SANDBOX_OPEN(open64)
#undef SANDBOX_OPEN

#define SANDBOX_OPENAT(name)                                                                          \
  extern "C" int name(int dir, const char* path, int flags, ...) {                                    \
    mode_t mode = 0;                                                                                  \
    if (flags & O_CREAT) {                                                                            \
      va_list args;                                                                                   \
      va_start(args, flags);                                                                          \
      mode = static_cast<mode_t>(va_arg(args, int));                                                  \
      va_end(args);                                                                                   \
    }                                                                                                 \
    /* Relative to a folder handle: only the current folder is accepted. */                           \
    if (dir != AT_FDCWD && sandbox::Relative(path)) sandbox::Program(#name " (folder handle)", path); \
    if (sandbox::Writes(flags))                                                                       \
      sandbox::Change(#name, path);                                                                   \
    else                                                                                              \
      sandbox::Look(#name, path);                                                                     \
    return SANDBOX_REAL(#name, int (*)(int, const char*, int, ...))(dir, path, flags, mode);          \
  }
SANDBOX_OPENAT(openat)
SANDBOX_OPENAT(openat64)
#undef SANDBOX_OPENAT

#define SANDBOX_FOPEN(name)                                                       \
  extern "C" FILE* name(const char* path, const char* mode) {                     \
    if (sandbox::Writes(mode))                                                    \
      sandbox::Change(#name, path);                                               \
    else                                                                          \
      sandbox::Look(#name, path);                                                 \
    if (sandbox::S().counting) return nullptr;                                    \
    return SANDBOX_REAL(#name, FILE * (*)(const char*, const char*))(path, mode); \
  }
SANDBOX_FOPEN(fopen)
SANDBOX_FOPEN(fopen64)
#undef SANDBOX_FOPEN

// Calls with one path to check: a change or only a look.
#define SANDBOX_PATH_CALL(check, name, params, args) \
  extern "C" int name params {                       \
    sandbox::check(#name, path);                     \
    return SANDBOX_REAL(#name, int(*) params) args;  \
  }
SANDBOX_PATH_CALL(Change, creat, (const char* path, mode_t mode), (path, mode))
SANDBOX_PATH_CALL(Change, mkdir, (const char* path, mode_t mode), (path, mode))
SANDBOX_PATH_CALL(Change, rmdir, (const char* path), (path))
SANDBOX_PATH_CALL(Change, unlink, (const char* path), (path))
SANDBOX_PATH_CALL(Change, remove, (const char* path), (path))
SANDBOX_PATH_CALL(Change, link, (const char* from, const char* path), (from, path))
SANDBOX_PATH_CALL(Change, symlink, (const char* from, const char* path), (from, path))
SANDBOX_PATH_CALL(Change, truncate, (const char* path, off_t length), (path, length))
SANDBOX_PATH_CALL(Change, chmod, (const char* path, mode_t mode), (path, mode))
SANDBOX_PATH_CALL(Look, stat, (const char* path, struct stat* out), (path, out))
SANDBOX_PATH_CALL(Look, lstat, (const char* path, struct stat* out), (path, out))
SANDBOX_PATH_CALL(Look, access, (const char* path, int mode), (path, mode))
SANDBOX_PATH_CALL(Look, chdir, (const char* path), (path))
#undef SANDBOX_PATH_CALL
extern "C" int rename(const char* from, const char* to) {
  sandbox::Change("rename", from);
  sandbox::Change("rename", to);
  return SANDBOX_REAL("rename", int (*)(const char*, const char*))(from, to);
}
extern "C" int utimensat(int dir, const char* path, const struct timespec times[2], int flags) {
  if (dir != AT_FDCWD && sandbox::Relative(path)) sandbox::Program("utimensat (folder handle)", path);
  sandbox::Change("utimensat", path);
  return SANDBOX_REAL("utimensat", int (*)(int, const char*, const struct timespec*, int))(dir, path, times, flags);
}

// Starting programs: none at all while armed.
extern "C" int execve(const char* path, char* const argv[], char* const envp[]) {
  sandbox::Program("execve", path);
  if (sandbox::S().counting) return -1;
  return SANDBOX_REAL("execve", int (*)(const char*, char* const*, char* const*))(path, argv, envp);
}
extern "C" int execv(const char* path, char* const argv[]) {
  sandbox::Program("execv", path);
  if (sandbox::S().counting) return -1;
  return SANDBOX_REAL("execv", int (*)(const char*, char* const*))(path, argv);
}
extern "C" int execvp(const char* file, char* const argv[]) {
  sandbox::Program("execvp", file);
  return SANDBOX_REAL("execvp", int (*)(const char*, char* const*))(file, argv);
}
extern "C" int execvpe(const char* file, char* const argv[], char* const envp[]) {
  sandbox::Program("execvpe", file);
  return SANDBOX_REAL("execvpe", int (*)(const char*, char* const*, char* const*))(file, argv, envp);
}
extern "C" int fexecve(int fd, char* const argv[], char* const envp[]) {
  sandbox::Program("fexecve", "");
  return SANDBOX_REAL("fexecve", int (*)(int, char* const*, char* const*))(fd, argv, envp);
}
extern "C" pid_t fork() {
  sandbox::Program("fork", "");
  return SANDBOX_REAL("fork", pid_t(*)())();
}
extern "C" pid_t vfork() {
  sandbox::Program("vfork", "");
  // Through fork: a replaced vfork cannot share the caller's stack frame.
  return SANDBOX_REAL("fork", pid_t(*)())();
}
extern "C" int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                           const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  sandbox::Program("posix_spawn", path);
  return SANDBOX_REAL("posix_spawn", int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*,
                                             const posix_spawnattr_t*, char* const*, char* const*))(
      pid, path, actions, attributes, argv, envp);
}
extern "C" int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                            const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  sandbox::Program("posix_spawnp", file);
  return SANDBOX_REAL("posix_spawnp", int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*,
                                              const posix_spawnattr_t*, char* const*, char* const*))(
      pid, file, actions, attributes, argv, envp);
}
extern "C" int system(const char* command) {
  sandbox::Program("system", command);
  if (sandbox::S().counting) return -1;
  return SANDBOX_REAL("system", int (*)(const char*))(command);
}
extern "C" FILE* popen(const char* command, const char* mode) {
  sandbox::Program("popen", command);
  return SANDBOX_REAL("popen", FILE * (*)(const char*, const char*))(command, mode);
}

// ---- set-up -----------------------------------------------------------------

// Makes the private folder (under TMPDIR or /tmp), points HOME and TMPDIR
// at it, and checks that the replaced entry points are the ones called.
// The folder is removed when the fuzzer ends normally.
inline void SandboxInit(const char* name) {
  sandbox::State& s = sandbox::S();
  char here[4096];
  if (!getcwd(here, sizeof here)) sandbox::Fail("getcwd");
  s.startFolder = here;
  // libFuzzer's merge and fork modes run the target again as a child, which
  // inherits the parent's sandboxed HOME and TMPDIR; the parent leaves the
  // real ones in the environment for it.
  const char* inheritedHome = getenv("SANDBOX_REAL_HOME");
  const char* inheritedBase = getenv("SANDBOX_REAL_TMPDIR");
  const char* home = inheritedHome ? inheritedHome : getenv("HOME");
  s.realHome = home ? home : "";
  while (s.realHome.size() > 1 && s.realHome.back() == '/') s.realHome.pop_back();
  const char* base = inheritedHome ? inheritedBase : getenv("TMPDIR");
  std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/" + name + "-XXXXXX";
  if (!mkdtemp(&pattern[0])) sandbox::Fail("mkdtemp");
  char resolved[4096];
  if (!realpath(pattern.c_str(), resolved)) sandbox::Fail("realpath");
  s.root = resolved;
  if (s.realHome.size() > 1 && sandbox::Under(s.root, s.realHome)) {
    fprintf(stderr, "sandbox: the temporary folder %s lies in the home folder\n", s.root.c_str());
    abort();
  }
  if (!inheritedHome) {
    setenv("SANDBOX_REAL_HOME", s.realHome.c_str(), 1);
    setenv("SANDBOX_REAL_TMPDIR", base ? base : "", 1);
  }
  setenv("HOME", s.root.c_str(), 1);
  setenv("TMPDIR", s.root.c_str(), 1);
  atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(sandbox::S().root, ignored);
  });

  // Self-check: every kind of violation is seen.
  s.counting = true;
  s.armed = true;
  fopen("/sandbox-probe/outside", "w");
  open("/sandbox-probe/outside", O_WRONLY | O_CREAT, 0600);
  char* const noArguments[] = {nullptr};
  execv("/sandbox-probe/program", noArguments);
  system("true");
  if (s.realHome.size() > 1) fopen((s.realHome + "/sandbox-probe").c_str(), "r");
  const int expected = s.realHome.size() > 1 ? 5 : 4;
  s.armed = false;
  s.counting = false;
  if (s.violations != expected) {
    fprintf(stderr, "sandbox: the C library's calls are not replaced (%d of %d seen)\n", s.violations, expected);
    abort();
  }
  s.violations = 0;
}

// The code under test runs between these two, with the private folder as the
// current folder.
inline void SandboxArm() {
  if (chdir(sandbox::S().root.c_str()) != 0) sandbox::Fail("chdir");
  sandbox::S().armed = true;
}

inline void SandboxDisarm() {
  sandbox::S().armed = false;
  if (chdir(sandbox::S().startFolder.c_str()) != 0) sandbox::Fail("chdir");
}

inline const std::string& SandboxRoot() { return sandbox::S().root; }

// Nothing was left in the private folder.
inline void SandboxExpectEmpty() {
  for (const auto& entry : std::filesystem::directory_iterator(sandbox::S().root)) {
    fprintf(stderr, "sandbox: the run left %s\n", entry.path().c_str());
    abort();
  }
}
