// The POSIX form of the platform layer (Linux, with what macOS needs beside it).
#include "platform/file_seek.hpp"
#include "platform/platform.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace vel::platform {

namespace fs = std::filesystem;

fs::path executable_path() {
#if defined(__APPLE__)
    std::uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string buffer(size, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
    std::error_code ec;
    auto resolved = fs::canonical(fs::path(buffer.c_str()), ec);
    return ec ? fs::path() : resolved;
#else
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe;
#endif
}

std::optional<FileStat> stat_regular(const fs::path& p) {
    return stat_regular_utf8(p.native());
}

namespace {

std::optional<FileStat> regular_file_stat(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    FileStat out;
    out.size = static_cast<std::uint64_t>(st.st_size);
#if defined(__APPLE__)
    const auto& ts = st.st_mtimespec;
#else
    const auto& ts = st.st_mtim;
#endif
    out.mtime_ns = static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    return out;
}

}  // namespace

// POSIX paths are byte strings; the launcher's are UTF-8.
std::optional<FileStat> stat_regular_utf8(const std::string& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return regular_file_stat(st);
}

ReadFile::~ReadFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::ptrdiff_t ReadFile::read(void* buffer, std::size_t n) {
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, n);
        if (got >= 0 || errno != EINTR) return got;
    }
}

ReadFile open_read(const fs::path& p) {
    return ReadFile(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
}

FolderStat::~FolderStat() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

int detail::open_folder(std::string_view folder) {
    // Opened as stat walks it: a link among the folders is followed. O_PATH needs no read
    // permission, only the search permission that stat and open need too.
    const std::string open_as(folder.empty() ? std::string_view(".") : folder);
#ifdef O_PATH
    return ::open(open_as.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
    return ::open(open_as.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
}

bool FolderStat::hold(const std::string& path, std::size_t name_at) {
    const std::string_view folder(path.data(), name_at);
    if (folder != folder_) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = detail::open_folder(folder);
        folder_.assign(folder);
    }
    return handle_ >= 0;
}

std::optional<FileStat> FolderStat::stat_regular(const std::string& path, std::size_t name_at) {
    // A folder that cannot be opened: the whole path tells why (missing, not a folder, ...).
    if (!hold(path, name_at)) return stat_regular_utf8(path);
    struct stat st {};
    if (::fstatat(static_cast<int>(handle_), path.c_str() + name_at, &st, 0) != 0)
        return std::nullopt;
    return regular_file_stat(st);
}

ReadFile FolderStat::open_read(const std::string& path, std::size_t name_at) {
    if (!hold(path, name_at)) return ReadFile(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return ReadFile(
        ::openat(static_cast<int>(handle_), path.c_str() + name_at, O_RDONLY | O_CLOEXEC));
}

std::optional<std::string> replace_file(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return std::nullopt;
    return errno_text(errno) + ": '" + utf8_path(from) + "' -> '" + utf8_path(to) + "'";
}

std::optional<std::string> flush_to_disk(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno_text(errno, p);
    std::optional<std::string> failure;
    if (::fsync(fd) != 0) failure = errno_text(errno, p);
    ::close(fd);
    return failure;
}

std::optional<std::string> set_mode(const fs::path& p, unsigned mode) {
    if (::chmod(p.c_str(), static_cast<mode_t>(mode)) == 0) return std::nullopt;
    return errno_text(errno, p);
}

unsigned processor_count() {
    return std::thread::hardware_concurrency();
}

namespace {

// Closes every descriptor from `first` up; async-signal-safe.
void close_from(int first, int max_fd) {
#if defined(SYS_close_range)
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0U) == 0) return;
#endif
    for (int fd = first; fd < max_fd; ++fd) ::close(fd);
}

void write_errno_and_exit(int pipe_fd, int err) {
    ssize_t ignored = ::write(pipe_fd, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
}

}  // namespace

std::optional<std::string> start_detached(const std::vector<std::string>& argv,
                                          const fs::path& work_dir) {
    if (argv.empty()) return std::string("no program to start");
    const std::string folder = work_dir.native();
    // Everything the children need is prepared before fork: after it only
    // async-signal-safe calls are allowed (other threads may hold the allocator's lock).
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    long open_max = ::sysconf(_SC_OPEN_MAX);
    const int max_fd = open_max > 0 && open_max < 65536 ? static_cast<int>(open_max) : 65536;

    // The grandchild reports a failed exec through this pipe; a successful exec closes it.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno_text(errno);

    const pid_t child = ::fork();
    if (child < 0) {
        const int err = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return errno_text(err);
    }
    if (child == 0) {
        // First child: new session, then fork again and leave, so the grandchild is
        // adopted by init and never becomes our zombie.
        ::close(fds[0]);
        if (::setsid() < 0) write_errno_and_exit(fds[1], errno);
        const pid_t grandchild = ::fork();
        if (grandchild < 0) write_errno_and_exit(fds[1], errno);
        if (grandchild > 0) ::_exit(0);

        int report = fds[1];
        if (report < 3) {
            report = ::fcntl(report, F_DUPFD_CLOEXEC, 3);
            if (report < 0) ::_exit(127);
        }
        const int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd < 0) write_errno_and_exit(report, errno);
        for (int fd = 0; fd < 3; ++fd) {
            if (null_fd != fd && ::dup2(null_fd, fd) < 0) write_errno_and_exit(report, errno);
        }
        // Keep only 0-2 and the report pipe (close-on-exec), moved to 3.
        if (report != 3) {
            if (::dup3(report, 3, O_CLOEXEC) < 0) write_errno_and_exit(report, errno);
            report = 3;
        }
        close_from(4, max_fd);

        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) write_errno_and_exit(report, errno);

        ::execvp(args[0], args.data());
        write_errno_and_exit(report, errno);
    }

    ::close(fds[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t got;
    do {
        got = ::read(fds[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    ::close(fds[0]);
    if (got == static_cast<ssize_t>(sizeof err)) return errno_text(err) + ": '" + argv[0] + "'";
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) return "cannot start '" + argv[0] + "'";
    return std::nullopt;
}

std::FILE* create_exclusive(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return nullptr;
        }
        // The entry goes, not what it leads to; a writer still holding it keeps its own file.
        if (::unlink(p.c_str()) != 0 && errno != ENOENT) return nullptr;
    }
    return create_new_file(p);
}

std::optional<FileId> file_id(std::FILE* f) {
    struct stat st {};
    if (::fstat(::fileno(f), &st) != 0) return std::nullopt;
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<FileId> file_id(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool is_link(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::optional<std::string> make_folder(const fs::path& p) {
    if (::mkdir(p.c_str(), 0777) == 0) return std::nullopt;
    int err = errno;
    if (err == EEXIST) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
        if (!S_ISLNK(st.st_mode)) err = ENOTDIR;
    }
    return errno_text(err, p);
}

std::optional<std::uint64_t> free_space(const fs::path& p) {
    struct statvfs st {};
    if (::statvfs(p.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

LockAttempt lock_file(const fs::path& p) {
    LockAttempt attempt;
    // Never through a link (someone else's file must not decide who runs); a link or other
    // odd entry at the name is replaced once. O_NONBLOCK: a FIFO placed there cannot hang us.
    const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = ::open(p.c_str(), flags, 0666);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
        errno = ELOOP;
    }
    if (fd < 0 && errno == ELOOP && ::unlink(p.c_str()) == 0) fd = ::open(p.c_str(), flags, 0666);
    if (fd < 0) {
        attempt.failure = errno_text(errno, p);
        return attempt;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) {
            attempt.outcome = LockAttempt::Outcome::Busy;
        } else {
            attempt.failure = errno_text(err, p);
        }
        return attempt;
    }
    attempt.outcome = LockAttempt::Outcome::Held;
    attempt.handle = fd;
    return attempt;
}

void unlock_file(NativeHandle handle) noexcept {
    if (handle < 0) return;
    // Closing the only descriptor of this open file releases the lock.
    ::close(static_cast<int>(handle));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), id_(std::exchange(other.id_, 0)), ended_(other.ended_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    pid_ = std::exchange(other.pid_, 0);
    id_ = std::exchange(other.id_, 0);
    ended_ = other.ended_;
    return *this;
}

// A process still running stays unreaped: waiting for it here would block.
ChildProcess::~ChildProcess() = default;

bool ChildProcess::ended() {
    if (ended_ || pid_ <= 0) return true;
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0) return false;
    // Reaped now, or (ECHILD) by someone else before: either way it is gone.
    ended_ = true;
    return true;
}

long ChildProcess::id() const {
    return id_;
}

void allow_running(const fs::path& exe) {
    const int fd = ::open(exe.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) == 0)
        (void)::fchmod(fd, (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2));
    ::close(fd);
}

std::optional<std::string> start_program(const fs::path& exe, const fs::path& work_dir,
                                         ChildProcess& child) {
    const std::string program = exe.native();
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (int err = posix_spawn_file_actions_init(&actions); err != 0) return errno_text(err);
    if (int err = posix_spawnattr_init(&attributes); err != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return errno_text(err);
    }
    // Signals this process ignores or blocks would stay ignored or blocked in the game.
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2, SIGTSTP,
                    SIGTTIN, SIGTTOU, SIGALRM})
        sigaddset(&defaults, sig);

    int err = posix_spawn_file_actions_addchdir_np(&actions, work_dir.c_str());
    if (err == 0) err = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (err == 0) err = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (err == 0) err = posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (err == 0) err = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (err == 0) {
        err = posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    if (err == 0) err = posix_spawnattr_setsigmask(&attributes, &no_signals);
    if (err == 0) err = posix_spawnattr_setsigdefault(&attributes, &defaults);
    pid_t pid = 0;
    // posix_spawn (not spawnp): the path is used as it is, never searched; a failed exec is
    // reported here with its errno.
    if (err == 0) err = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return errno_text(err) + ": '" + program + "'";

    ChildProcess started;
    started.pid_ = pid;
    started.id_ = pid;
    child = std::move(started);
    return std::nullopt;
}

std::FILE* open_file(const fs::path& p, const char* mode) {
    return std::fopen(p.c_str(), mode);
}

bool seek_to(std::FILE* f, std::uint64_t offset) {
    return ::fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::FILE* create_new_file(const fs::path& p) {
    // O_EXCL refuses any existing entry, a dangling link included; O_NOFOLLOW says so twice.
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return file;
}

bool is_network_path(const fs::path&) {
    return false;
}

std::vector<std::string> program_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void prepare_console() {}

void release_own_console() {}

void bring_to_front(std::uintptr_t) {}

#if defined(__linux__)

ModuleSymbol open_memory_module(std::string_view name, std::span<const std::byte> image,
                                const char* symbol) {
    const int fd = ::memfd_create(std::string(name).c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return {nullptr, "memfd_create: " + errno_text(errno)};
    std::size_t written = 0;
    while (written < image.size()) {
        const ssize_t n = ::write(fd, image.data() + written, image.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            return {nullptr, errno_text(err)};
        }
        written += static_cast<std::size_t>(n);
    }
    // From here on no one (not even a process that can reach our descriptors) changes a byte.
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        const int err = errno;
        ::close(fd);
        return {nullptr, "memfd seal: " + errno_text(err)};
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // The loader's messages name the file it opened; the module's own name says more.
    const auto loader_failure = [&] {
        const char* raw = ::dlerror();
        std::string text = raw ? raw : "unknown loader failure";
        if (text.starts_with(path + ":")) text.replace(0, path.size(), name);
        return text;
    };
    // The descriptor stays open while the module is loaded: the loader knows a loaded module by
    // this name, and would hand it back for the next memory file given the same number.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::string failure = loader_failure();
        ::close(fd);
        return {nullptr, failure};
    }
    ::dlerror();
    void* address = ::dlsym(handle, symbol);
    if (!address) {
        std::string failure = loader_failure();
        ::dlclose(handle);
        ::close(fd);
        return {nullptr, failure};
    }
    return {address, {}};
}

#else

ModuleSymbol open_memory_module(std::string_view, std::span<const std::byte>, const char*) {
    return {nullptr, "this system cannot open a module from memory"};
}

#endif

}  // namespace vel::platform
