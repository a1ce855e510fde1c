// Everything that differs between Windows and POSIX lives behind this header.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vel::platform {

// Whether the file system takes names without regard to letter case (NTFS, as Windows uses it).
#ifdef _WIN32
inline constexpr bool NAMES_IGNORE_CASE = true;
#else
inline constexpr bool NAMES_IGNORE_CASE = false;
#endif

// Absolute path of the running executable as the system reports it (/proc/self/exe,
// GetModuleFileNameW); empty when the system cannot tell. Never argv[0].
std::filesystem::path executable_path();

// A descriptor (POSIX) or handle (Windows) of the system's own.
using NativeHandle = std::intptr_t;

struct FileStat {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;  // nanoseconds since the Unix epoch, as the file system reports it
};

// Size and modification time of a regular file (links followed); nothing when the path is
// missing, not a regular file, or cannot be queried.
std::optional<FileStat> stat_regular(const std::filesystem::path& p);
// The same for a UTF-8 path text, without building a path object where the system takes the
// text as it is (a check stats every listed file).
std::optional<FileStat> stat_regular_utf8(const std::string& p);

// A file open for reading raw bytes, without stdio's buffer and bookkeeping; closed with the
// object. A POSIX descriptor, or the C runtime's descriptor on Windows.
class ReadFile {
  public:
    ReadFile() = default;
    explicit ReadFile(int fd) : fd_(fd) {}
    ~ReadFile();
    ReadFile(ReadFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ReadFile& operator=(ReadFile&& other) noexcept {
        ReadFile taken(std::move(other));
        std::swap(fd_, taken.fd_);
        return *this;
    }
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;

    bool is_open() const { return fd_ >= 0; }
    // Up to `n` bytes into `buffer`: the count read, 0 at the end, -1 with errno set on a
    // failure. A regular file comes back short only at its end.
    std::ptrdiff_t read(void* buffer, std::size_t n);

  private:
    int fd_ = -1;
};

// Opens `p` for reading as open_file(p, "rb") would (links followed); not is_open() with
// errno set on failure.
ReadFile open_read(const std::filesystem::path& p);

// stat_regular_utf8 and open_read for many files that share folders, as a check meets them: the
// folder of the last file is held open and the next file in it is looked up relative to it
// (fstatat, openat), not through every folder of its path again. Links are followed exactly as
// stat_regular and open_read follow them. One per thread; Windows takes the plain path.
class FolderStat {
  public:
    FolderStat() = default;
    ~FolderStat();
    FolderStat(const FolderStat&) = delete;
    FolderStat& operator=(const FolderStat&) = delete;

    // `path` is a UTF-8 path whose last segment begins at `name_at` (just after a separator).
    std::optional<FileStat> stat_regular(const std::string& path, std::size_t name_at);
    ReadFile open_read(const std::string& path, std::size_t name_at);

  private:
    // Holds the folder `path` names up to `name_at` open; false when it cannot be opened.
    bool hold(const std::string& path, std::size_t name_at);

    std::string folder_;  // the folder held open, with its trailing separator
    NativeHandle handle_ = -1;
};

#ifndef _WIN32
namespace detail {
// Opens `folder` (UTF-8, "" for the working folder) for looking files up in it as FolderStat
// holds its folders: a link among the folders is followed. -1 with errno set on failure.
int open_folder(std::string_view folder);
}  // namespace detail
#endif

// Opens, reads and closes many small files with one call into the system for the lot (Linux:
// io_uring), where reading them one by one costs an open, a read and a close each. Each file
// is opened relative to its folder as FolderStat::open_read opens it (a link is followed the
// same way) and read from its start into the batch's own buffer. One per thread: its memory is
// one buffer of BUFFER_BYTES, however many files pass through it.
class FileBatch {
  public:
    static constexpr std::size_t MAX_FILES = 32;
    static constexpr std::size_t BUFFER_BYTES = 1 << 20;
    // The largest read a batch takes; bigger files are read piece by piece as before.
    static constexpr std::size_t MAX_READ = 256 << 10;

    FileBatch();
    ~FileBatch();
    FileBatch(const FileBatch&) = delete;
    FileBatch& operator=(const FileBatch&) = delete;

    // Whether batches can run here; sets the system's side up on the first call. False on
    // Windows, and where the kernel has no io_uring, a seccomp filter refuses it or
    // kernel.io_uring_disabled turns it off: the caller then reads each file itself.
    bool ready();

    std::size_t size() const;
    // Whether one more file, read up to `want` (at most MAX_READ) bytes, fits in this batch.
    bool fits(std::size_t want) const;
    // Adds the file `path` (UTF-8) names, whose last segment begins at `name_at` (just after a
    // separator), to be read up to `want` bytes. Only when ready() and fits(want).
    void add(const std::string& path, std::size_t name_at, std::size_t want);
    // Opens, reads and closes every file added since the last clear().
    void run();
    // After run(): file `k`'s bytes (in the order of add), or nothing when it could not be
    // opened or read. Valid until clear().
    std::optional<std::string_view> bytes(std::size_t k) const;
    void clear();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

namespace detail {
struct ThreadBox {
    virtual ~ThreadBox() = default;
};
template <class T>
struct ThreadBoxOf final : ThreadBox {
    T value{};
};
// A slot of one box per thread, deleted when its thread ends (Windows: fiber local storage,
// whose callback is handed the box itself).
std::uint32_t new_thread_slot();
ThreadBox* thread_slot_get(std::uint32_t slot);
void thread_slot_set(std::uint32_t slot, ThreadBox* box);
}  // namespace detail

// The calling thread's own T, made on first use and destroyed when the thread ends. Use it
// instead of a thread_local object with a destructor: with mingw (GCC's emulated TLS) such a
// destructor can run after the thread's storage has been released, on freed memory.
template <class T>
T& per_thread() {
#ifdef _WIN32
    static const std::uint32_t slot = detail::new_thread_slot();
    if (auto* box = static_cast<detail::ThreadBoxOf<T>*>(detail::thread_slot_get(slot)))
        return box->value;
    auto* made = new detail::ThreadBoxOf<T>();
    detail::thread_slot_set(slot, made);
    return made->value;
#else
    thread_local T value{};
    return value;
#endif
}

// Moves `from` over `to` in one atomic step, replacing an existing file.
// Returns nothing on success, otherwise the system's failure text. On Windows a target that
// another process holds open is tried again for REPLACE_RETRY_WINDOW (POSIX renames never
// wait for readers).
inline constexpr std::chrono::milliseconds REPLACE_RETRY_WINDOW{1000};
std::optional<std::string> replace_file(const std::filesystem::path& from,
                                        const std::filesystem::path& to);

// Flushes a file's content to the storage device. Returns the failure text, or nothing.
std::optional<std::string> flush_to_disk(const std::filesystem::path& p);

// Sets POSIX permission bits (no-op on Windows). Returns the failure text, or nothing.
std::optional<std::string> set_mode(const std::filesystem::path& p, unsigned mode);

// Number of processors, or 0 when the system does not say.
unsigned processor_count();

// Starts a process that outlives us: a new session on POSIX, detached without a console
// window on Windows; no descriptors or handles inherited; in `work_dir` when one is given.
// On Windows `{"cmd", "/c", <script>, ...}` runs the system's own cmd.exe (never one found
// beside us or on PATH), without AutoRun commands, with the script and its arguments quoted
// so that cmd takes "&", "^" and parentheses in them literally; a "%" in that command line is
// still expanded by cmd, so a caller keeps it out (a relative name from `work_dir` serves).
// Returns the failure text, or nothing.
std::optional<std::string> start_detached(const std::vector<std::string>& argv,
                                          const std::filesystem::path& work_dir = {});

// Removes whatever file or link stands at `p` (never what a link points at) and creates a new,
// empty file there for writing, exclusively and without following a link: no other writer
// shares or truncates it. A folder at `p` is left alone and fails (EISDIR). nullptr with errno
// set on failure. Every writer of a temporary file (".part", ".dl", ".tmp") goes through this.
std::FILE* create_exclusive(const std::filesystem::path& p);

// Which file an open stream or a name stands for (device and inode, volume and file index).
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    bool operator==(const FileId&) const = default;
};
std::optional<FileId> file_id(std::FILE* f);
// The entry at `p` itself (a link is not followed); nothing when there is none.
std::optional<FileId> file_id(const std::filesystem::path& p);

// True when `p` itself is a symbolic link, or on Windows any reparse point (junctions too).
// A missing path is no link.
bool is_link(const std::filesystem::path& p);

// Creates one folder (its parent must exist). Returns nothing when it was made or a real
// folder (not a link to one) already stands there, otherwise the failure text.
std::optional<std::string> make_folder(const std::filesystem::path& p);

// Bytes free for an unprivileged writer on the file system holding `p`; nothing when the
// system cannot tell.
std::optional<std::uint64_t> free_space(const std::filesystem::path& p);

// An exclusive lock on a file, held until it is released or the process ends (then the
// system drops it: nothing stale survives a crash). Not inherited by child processes.
// POSIX: flock on a descriptor of its own; Windows: LockFileEx on a handle of its own.
struct LockAttempt {
    enum class Outcome { Held, Busy, Unavailable } outcome = Outcome::Unavailable;
    NativeHandle handle = -1;  // Held only
    std::string failure;       // Unavailable only: the system's text
};
// Opens (creating it when missing, never through a link) and locks `p` without waiting.
LockAttempt lock_file(const std::filesystem::path& p);
void unlock_file(NativeHandle handle) noexcept;
// A program started by start_program: a handle to its process until it has been seen to end.
// Dropping it neither waits for nor stops the program.
class ChildProcess {
  public:
    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Looks once, without waiting: true once the process has ended (and then stays true).
    // On POSIX the ended process is reaped here.
    bool ended();
    // The system's process id (for tests and messages); 0 when there is none.
    long id() const;

  private:
    friend std::optional<std::string> start_program(const std::filesystem::path&,
                                                    const std::filesystem::path&, ChildProcess&);
#ifdef _WIN32
    void* handle_ = nullptr;  // process handle, closed by the destructor
#else
    long pid_ = 0;
#endif
    long id_ = 0;
    bool ended_ = false;
};

#ifdef _WIN32
// Appends one argument to a Windows command line, quoted so that CommandLineToArgvW and the C
// runtime split it back into exactly `arg` (Windows has no argument vector, only one line).
void append_quoted_argument(std::wstring& line, const std::wstring& arg);
#endif

// Lets `exe`, a regular file (never a link), be run where the system marks files so (POSIX):
// one that no one may run yet gets the execute bit wherever it has the read bit. Downloads
// create files without it, and a game's executable comes as a download. Best effort: a
// failure shows when the program is started. Nothing on Windows.
void allow_running(const std::filesystem::path& exe);

// Starts the program `exe` directly (no shell, no search path) without arguments, with
// `work_dir` as its working directory, in a session of its own on POSIX (standard streams on
// /dev/null, no other descriptors) and without inherited handles on Windows, so that it runs on
// when this process ends. Fills `child` and returns nothing; otherwise the system's
// description of the failure.
std::optional<std::string> start_program(const std::filesystem::path& exe,
                                         const std::filesystem::path& work_dir,
                                         ChildProcess& child);

// What open_memory_module found: the address of the symbol asked for, or why there is none.
struct ModuleSymbol {
    void* address = nullptr;  // set on success
    std::string failure;      // the system's text otherwise
};

// Opens a shared module from its bytes in memory and looks up one symbol in it; the module
// stays loaded for the life of the process. It is never written to a file that another program
// could plant or swap before it is opened: Linux copies it into a sealed anonymous memory file
// (`name` shows in the process's maps) and opens that through /proc/self/fd, resolving every
// symbol at once and keeping the module's own symbols to itself; the module keeps one
// close-on-exec descriptor of that file. Other systems report failure.
ModuleSymbol open_memory_module(std::string_view name, std::span<const std::byte> image,
                                const char* symbol);

// The program's arguments after its name, as UTF-8. Windows hands `argv` over in the ANSI
// code page, which cannot hold every folder name; the wide command line is read instead.
std::vector<std::string> program_arguments(int argc, char** argv);

// Console output as the launcher writes it: UTF-8 bytes, lines ended by "\n" alone (Windows
// would otherwise translate line ends and show UTF-8 in the console's code page).
void prepare_console();

// Before the window shows: lets go of a console that exists only for this process (Windows
// opens one for a console program started from the desktop), so the player sees the window
// alone. A console the program was started from stays. Elsewhere nothing.
void release_own_console();

// Brings a top-level window (the toolkit's native handle) above the others and gives it the
// keyboard focus, also when another program holds the foreground (Windows refuses a plain
// request from a process in the background). Elsewhere the toolkit's own raise serves and this
// does nothing.
void bring_to_front(std::uintptr_t native_window);

// Opens a file with a C stdio mode ("rb", "wb"); non-ASCII paths work on Windows too.
// nullptr with errno set on failure.
std::FILE* open_file(const std::filesystem::path& p, const char* mode);

// Moves an open stream to byte `offset` from the start, past 2 GiB on every system. False with
// errno set on failure.
bool seek_to(std::FILE* f, std::uint64_t offset);

// True for a path on a network share (\\server\share\..., also \\?\UNC\...), where cmd cannot
// keep its working folder. Always false on POSIX.
bool is_network_path(const std::filesystem::path& p);

// Creates `p` for writing ("wb") only when nothing stands at that name: an existing file, and
// a link of any kind (never followed), make it fail with errno EEXIST. Another writer can
// therefore never share or truncate the file. nullptr with errno set on failure.
std::FILE* create_new_file(const std::filesystem::path& p);

// A path as UTF-8 text, for messages and for names compared with network text.
std::string utf8_path(const std::filesystem::path& p);

// The path named by UTF-8 text (relative paths from the network are UTF-8 on every system).
std::filesystem::path path_from_utf8(std::string_view text);

// "[Errno 13] Permission denied": a C library failure (errno) as every failure text shows it;
// with a path, followed by ": '<path>'".
std::string errno_text(int err);
std::string errno_text(int err, const std::filesystem::path& p);

// Memory for an array that grows to megabytes (a big manifest's records, the hash cache's
// table, a manifest body): mapped on its own, in 2 MiB pages where the system offers them, so
// that filling it takes one page fault per 2 MiB instead of one per 4 KiB (the rest of `bytes`
// past its last whole 2 MiB in small pages); Linux aligns it to 2 MiB for that, Windows gives
// plain committed pages. Pages never written cost address space only. Raises std::bad_alloc.
inline constexpr std::size_t BIG_PAGE = std::size_t{2} << 20;
void* map_big(std::size_t bytes);
// Gives back what map_big(bytes) returned, with the same `bytes`.
void unmap_big(void* p, std::size_t bytes) noexcept;

}  // namespace vel::platform
