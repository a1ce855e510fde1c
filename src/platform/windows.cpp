// The Windows form of the platform layer: wide paths, handles, CreateProcessW.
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

// NOMINMAX and WIN32_LEAN_AND_MEAN come from the build, for every file alike.
#include <windows.h>
// After <windows.h>, which they need.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cwctype>

namespace vel::platform {

namespace fs = std::filesystem;

namespace {

// Converts UTF-8 to UTF-16 in two passes: the first call only measures, the second fills a string
// of that size. MB_ERR_INVALID_CHARS makes any malformed byte fail the measuring call, so bad
// input comes back empty, just like empty input; start_detached tells the two apart by checking
// the source.
std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                      static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        out.data(), n);
    return out;
}

// Converts UTF-16 to UTF-8 with the same measure-then-fill pattern; a failed conversion yields an
// empty string.
std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

// "[WinError 5] Access is denied" in the system's language.
std::string error_text(DWORD code) {
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, which is why it is
    // released with LocalFree below.
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message = n != 0 && buffer != nullptr ? std::wstring(buffer, n) : L"";
    if (buffer != nullptr) LocalFree(buffer);
    // Trims the trailing line break, spaces and final period, so "Access is denied.\r\n" becomes
    // "Access is denied"; an unknown code leaves just "[WinError N] ".
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                                message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    return "[WinError " + std::to_string(code) + "] " + narrow(message);
}

// FILETIME counts 100 ns ticks since 1601-01-01; the Unix epoch lies 11644473600 s later.
std::int64_t filetime_to_unix_ns(const FILETIME& ft) {
    const std::int64_t ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    // 11644473600 s × 10^7 ticks/s = 116444736000000000 ticks; subtracting that rebases to 1970,
    // and × 100 turns ticks into nanoseconds, so times before 1970 come out negative.
    return (ticks - 116444736000000000LL) * 100;
}

// Compares the whole argument case-insensitively, so "CMD.EXE" matches but a full path such as
// "C:\Windows\System32\cmd.exe" does not and takes the ordinary route in start_detached.
bool is_cmd(const std::wstring& program) {
    std::wstring base = program;
    for (auto& c : base) c = static_cast<wchar_t>(towlower(c));
    return base == L"cmd" || base == L"cmd.exe";
}

// The system's cmd.exe by its full path: a bare "cmd" would be searched in our own folder and
// the working folder first, where anyone who can write there could place another program.
std::wstring system_cmd() {
    std::wstring folder(MAX_PATH, L'\0');
    const UINT n = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    // GetSystemDirectoryW returns 0 on failure and the required size when the buffer is too small,
    // so both cases give an empty result that the caller reports through GetLastError.
    if (n == 0 || n >= folder.size()) return {};
    folder.resize(n);
    return folder + L"\\cmd.exe";
}

}  // namespace

void append_quoted_argument(std::wstring& line, const std::wstring& arg) {
    // An empty argument still gets quotes, as "", or it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
        } else if (c == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
            line += L'"';
            backslashes = 0;
        } else {
            line.append(backslashes, L'\\');
            line += c;
            backslashes = 0;
        }
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// GetModuleFileNameW returns the buffer size when it truncates, so n equal to the size means "try
// larger". The buffer doubles from 260 up to 33280, the first size at or above 32768. If that
// still truncates, or any call fails, the result is an empty path.
fs::path executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            return fs::path(buffer);
        }
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<FileStat> stat_regular(const fs::path& p) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    // GetFileAttributesExW describes the link itself. Opening it without
    // FILE_FLAG_OPEN_REPARSE_POINT follows it to the target, and FILE_FLAG_BACKUP_SEMANTICS lets
    // that open succeed when the target is a folder. A broken link gives nullopt.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link: report what it points at, like stat(2) does.
        HANDLE h = CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return std::nullopt;
        BY_HANDLE_FILE_INFORMATION info{};
        const BOOL ok = GetFileInformationByHandle(h, &info);
        CloseHandle(h);
        if (!ok) return std::nullopt;
        data.dwFileAttributes = info.dwFileAttributes;
        data.ftLastWriteTime = info.ftLastWriteTime;
        data.nFileSizeHigh = info.nFileSizeHigh;
        data.nFileSizeLow = info.nFileSizeLow;
    }
    // Tested after resolving links, so a link to a folder is rejected too.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
    FileStat st;
    st.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    st.mtime_ns = filetime_to_unix_ns(data.ftLastWriteTime);
    return st;
}

std::optional<FileStat> stat_regular_utf8(const std::string& p) {
    return stat_regular(path_from_utf8(p));
}

ReadFile::~ReadFile() {
    // A failed _wopen leaves fd_ at -1, and such an object closes nothing.
    if (fd_ >= 0) _close(fd_);
}

std::ptrdiff_t ReadFile::read(void* buffer, std::size_t n) {
    // _read takes an unsigned count; callers read at most CHUNK at a time.
    const unsigned count = static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30));
    return _read(fd_, buffer, count);
}

ReadFile open_read(const fs::path& p) {
    // _O_BINARY: no CR/LF translation; _O_NOINHERIT keeps the descriptor out of child processes.
    return ReadFile(_wopen(p.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT));
}

FolderStat::~FolderStat() = default;

// The size argument is unused here; the UTF-8 path is looked up directly.
std::optional<FileStat> FolderStat::stat_regular(const std::string& path, std::size_t) {
    return stat_regular_utf8(path);
}

ReadFile FolderStat::open_read(const std::string& path, std::size_t) {
    return platform::open_read(path_from_utf8(path));
}

namespace {

// Called by the system when a thread or fiber ends with a non-null value in the slot, so each
// thread's box is freed without the owner doing anything.
VOID NTAPI delete_thread_box(PVOID box) {
    delete static_cast<detail::ThreadBox*>(box);
}

}  // namespace

std::uint32_t detail::new_thread_slot() {
    const DWORD slot = FlsAlloc(&delete_thread_box);
    if (slot == FLS_OUT_OF_INDEXES) throw std::runtime_error(error_text(GetLastError()));
    return slot;
}

detail::ThreadBox* detail::thread_slot_get(std::uint32_t slot) {
    return static_cast<ThreadBox*>(FlsGetValue(slot));
}

void detail::thread_slot_set(std::uint32_t slot, ThreadBox* box) {
    // On failure the box is deleted here, so the caller gives up ownership whether or not the call
    // succeeds.
    if (!FlsSetValue(slot, box)) {
        delete box;
        throw std::runtime_error(error_text(GetLastError()));
    }
}

std::optional<std::string> replace_file(const fs::path& from, const fs::path& to) {
    // Virus scanners and indexers open new files for a moment, without sharing them for
    // deletion; the replacement is tried again for a while before it counts as failed.
    const auto deadline = std::chrono::steady_clock::now() + REPLACE_RETRY_WINDOW;
    for (;;) {
        // MOVEFILE_REPLACE_EXISTING overwrites `to`. Only sharing, lock and access-denied errors
        // are retried, every 50 ms until REPLACE_RETRY_WINDOW has passed; any other error fails at
        // once with "<error>: 'from' -> 'to'".
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return std::nullopt;
        const DWORD err = GetLastError();
        const bool held = err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION ||
                          err == ERROR_ACCESS_DENIED;
        if (!held || std::chrono::steady_clock::now() >= deadline) {
            return error_text(err) + ": '" + utf8_path(from) + "' -> '" + utf8_path(to) + "'";
        }
        Sleep(50);
    }
}

std::optional<std::string> flush_to_disk(const fs::path& p) {
    // FlushFileBuffers needs a handle with write access.
    HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // OPEN_EXISTING: a missing file is reported as an error, never created.
    if (h == INVALID_HANDLE_VALUE) return error_text(GetLastError()) + ": '" + utf8_path(p) + "'";
    std::optional<std::string> failure;
    if (!FlushFileBuffers(h)) failure = error_text(GetLastError()) + ": '" + utf8_path(p) + "'";
    // Closed on both paths; a flush failure is still returned after the close.
    CloseHandle(h);
    return failure;
}

// Accepts any mode and reports success without touching the file.
std::optional<std::string> set_mode(const fs::path&, unsigned) {
    return std::nullopt;
}

unsigned processor_count() {
    // The standard allows 0 when the count is unknown, and that 0 is passed on unchanged.
    return std::thread::hardware_concurrency();
}

std::optional<std::string> start_detached(const std::vector<std::string>& argv,
                                          const fs::path& work_dir) {
    if (argv.empty()) return std::string("no program to start");
    std::vector<std::wstring> wide;
    for (const auto& arg : argv) {
        std::wstring w = widen(arg);
        // An empty conversion of a non-empty argument can only mean malformed UTF-8.
        if (w.empty() && !arg.empty()) return "invalid UTF-8 in argument: " + arg;
        wide.push_back(std::move(w));
    }
    std::wstring application;  // empty: CreateProcessW takes the program from the line
    std::wstring line;
    std::size_t next = 1;
    // Only a bare "cmd" followed by /c and at least one further word takes the cmd route. Example:
    // {"cmd","/c",".\\a b.cmd"} becomes cmd.exe /d /s /c "".\a b.cmd"", and cmd strips the outer
    // pair to run ".\a b.cmd".
    if (is_cmd(wide[0]) && wide.size() > 2 && (wide[1] == L"/c" || wide[1] == L"/C")) {
        application = system_cmd();
        if (application.empty()) return error_text(GetLastError());
        // /d: no AutoRun commands from the registry. /s: cmd strips exactly the first and the
        // last quote of what follows /c, so every argument keeps its own pair and "&", "^" or
        // "(" in a path stay literal.
        line = L"cmd.exe /d /s /c \"";
        for (std::size_t i = 2; i < wide.size(); ++i) {
            if (i > 2) line += L' ';
            line += L'"';
            line += wide[i];
            line += L'"';
        }
        line += L'"';
        // Every argument is already in the line, so the quoting loop below adds nothing.
        next = wide.size();
    } else {
        append_quoted_argument(line, wide[0]);
    }
    for (std::size_t i = next; i < wide.size(); ++i) {
        line += L' ';
        append_quoted_argument(line, wide[i]);
    }

    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    // With no application name, CreateProcessW searches for the first word of the line.
    // DETACHED_PROCESS | CREATE_NO_WINDOW gives the child no console, handles are not inherited,
    // and an empty work_dir keeps the current folder.
    if (!CreateProcessW(application.empty() ? nullptr : application.c_str(), line.data(), nullptr,
                        nullptr, FALSE, DETACHED_PROCESS | CREATE_NO_WINDOW, nullptr,
                        work_dir.empty() ? nullptr : work_dir.c_str(), &si, &pi)) {
        return error_text(GetLastError());
    }
    // Both handles are closed at once because nothing waits on this child; closing them does not
    // stop it.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return std::nullopt;
}

namespace {

// Removes the entry itself: a symbolic link or junction, never what it leads to.
void remove_entry(const fs::path& p, DWORD attrs) {
    // Deleting a read-only entry fails, so the flag is cleared first. Results are ignored: if the
    // entry survives, the following create reports it.
    if (attrs & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(p.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
        // A folder junction carries the directory flag, and RemoveDirectoryW takes away the
        // junction only.
        RemoveDirectoryW(p.c_str());
    } else {
        DeleteFileW(p.c_str());
    }
}

}  // namespace

std::FILE* create_exclusive(const fs::path& p) {
    const DWORD attrs = GetFileAttributesW(p.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES) {
        // A real folder is refused with EISDIR. Any other entry, a link to a folder included, is
        // removed first.
        if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
            errno = EISDIR;
            return nullptr;
        }
        remove_entry(p, attrs);
    }
    // CREATE_NEW still fails with EEXIST if something appears at the name after the removal.
    return create_new_file(p);
}

namespace {

std::optional<FileId> handle_id(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return std::nullopt;
    FileId id;
    id.device = info.dwVolumeSerialNumber;
    // Volume serial plus 64-bit file index: two handles on the same file give equal ids.
    id.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return id;
}

}  // namespace

std::optional<FileId> file_id(std::FILE* f) {
    const intptr_t h = _get_osfhandle(_fileno(f));
    // -1 means the descriptor has no system handle.
    if (h == -1) return std::nullopt;
    return handle_id(reinterpret_cast<HANDLE>(h));
}

std::optional<FileId> file_id(const fs::path& p) {
    // FILE_FLAG_OPEN_REPARSE_POINT identifies the link itself, not its target, unlike
    // stat_regular. FILE_FLAG_BACKUP_SEMANTICS lets folders be opened.
    HANDLE h = CreateFileW(
        p.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    auto id = handle_id(h);
    CloseHandle(h);
    return id;
}

bool is_link(const fs::path& p) {
    const DWORD attrs = GetFileAttributesW(p.c_str());
    // True for any reparse point, junctions included; false for a missing path.
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::optional<std::string> make_folder(const fs::path& p) {
    if (CreateDirectoryW(p.c_str(), nullptr)) return std::nullopt;
    const DWORD code = GetLastError();
    // An existing real folder counts as success. An existing file, or a link to a folder, returns
    // the "already exists" text.
    if (code == ERROR_ALREADY_EXISTS) {
        const DWORD attrs = GetFileAttributesW(p.c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) &&
            !(attrs & FILE_ATTRIBUTE_REPARSE_POINT))
            return std::nullopt;
    }
    return error_text(code) + ": '" + utf8_path(p) + "'";
}

std::optional<std::uint64_t> free_space(const fs::path& p) {
    ULARGE_INTEGER available{};
    // The first output is the space available to this user, which can be less than the volume's
    // total free space.
    if (!GetDiskFreeSpaceExW(p.c_str(), &available, nullptr, nullptr)) return std::nullopt;
    return static_cast<std::uint64_t>(available.QuadPart);
}

LockAttempt lock_file(const fs::path& p) {
    LockAttempt attempt;
    const DWORD attrs = GetFileAttributesW(p.c_str());
    // A link placed at the lock's name would let someone else's file decide who runs.
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT))
        remove_entry(p, attrs);
    // bInheritHandle FALSE keeps the handle, and with it the lock, out of child processes.
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    // OPEN_ALWAYS creates the lock file if it is missing. FILE_FLAG_OPEN_REPARSE_POINT opens any
    // link that reappears after the removal as the link itself, never its target.
    HANDLE h = CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        attempt.failure = error_text(GetLastError()) + ": '" + utf8_path(p) + "'";
        return attempt;
    }
    OVERLAPPED at{};
    // Exclusive lock on byte 0, without waiting. Another holder yields Busy; any other failure
    // yields an error text.
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD code = GetLastError();
        CloseHandle(h);
        if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
            attempt.outcome = LockAttempt::Outcome::Busy;
        } else {
            attempt.failure = error_text(code) + ": '" + utf8_path(p) + "'";
        }
        return attempt;
    }
    attempt.outcome = LockAttempt::Outcome::Held;
    // The handle stays open in the attempt, and the lock lasts until unlock_file closes it or the
    // process ends.
    attempt.handle = reinterpret_cast<NativeHandle>(h);
    return attempt;
}

void unlock_file(NativeHandle handle) noexcept {
    // -1 marks an attempt that holds no lock.
    if (handle == -1) return;
    // Closing the handle releases the lock.
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

// The source is left with no handle and id 0, so exactly one object closes the process handle.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      id_(std::exchange(other.id_, 0)),
      ended_(other.ended_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // Any handle this object already owns is closed before another is taken over.
        if (handle_ != nullptr) CloseHandle(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
        id_ = std::exchange(other.id_, 0);
        ended_ = other.ended_;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (handle_ != nullptr) CloseHandle(handle_);
}

bool ChildProcess::ended() {
    // The result is cached once true. A moved-from or never-started child counts as ended.
    if (ended_ || handle_ == nullptr) return true;
    DWORD code = 0;
    // STILL_ACTIVE is also a valid exit code: only the handle's signalled state is conclusive.
    if (GetExitCodeProcess(handle_, &code) && code == STILL_ACTIVE &&
        WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT)
        return false;
    // Also reached when GetExitCodeProcess fails, so an unreadable child is treated as ended.
    ended_ = true;
    return true;
}

long ChildProcess::id() const {
    return id_;
}

void allow_running(const fs::path&) {}  // Windows runs a file by its name

std::optional<std::string> start_program(const fs::path& exe, const fs::path& work_dir,
                                         ChildProcess& child) {
    const std::wstring program = exe.wstring();
    std::wstring line;
    append_quoted_argument(line, program);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    // The program's own path as the application name: nothing is searched on PATH, and the
    // command line holds only its name, so the game gets no arguments.
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP, nullptr, work_dir.c_str(), &si, &pi)) {
        return error_text(GetLastError()) + ": '" + utf8_path(exe) + "'";
    }
    // The thread handle is not needed. The process handle moves into `child`, whose move
    // assignment closes any handle it held before.
    CloseHandle(pi.hThread);
    ChildProcess started;
    started.handle_ = pi.hProcess;
    started.id_ = static_cast<long>(pi.dwProcessId);
    child = std::move(started);
    return std::nullopt;
}

std::FILE* open_file(const fs::path& p, const char* mode) {
    const std::wstring wmode = widen(mode);
    // _wfopen sets errno on failure, which write_helper_script turns into its error text.
    return _wfopen(p.c_str(), wmode.c_str());
}

bool seek_to(std::FILE* f, std::uint64_t offset) {
    // Seeks from the file's start; true on success.
    return _fseeki64(f, static_cast<__int64>(offset), SEEK_SET) == 0;
}

std::FILE* create_new_file(const fs::path& p) {
    // CREATE_NEW fails on any existing entry, a reparse point included, without following it.
    HANDLE h =
        CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // Only "already exists" maps to EEXIST; every other failure is reported as EACCES.
        errno = (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) ? EEXIST : EACCES;
        return nullptr;
    }
    // On success the descriptor owns the handle, and closing the descriptor closes the handle too.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "wb");
    // _close also releases the handle, since the descriptor owns it.
    if (!file) _close(fd);
    return file;
}

bool is_network_path(const fs::path& p) {
    const std::wstring& text = p.native();
    if (text.starts_with(L"\\\\?\\UNC\\")) return true;
    // \\?\C:\ and \\.\device are local.
    return text.starts_with(L"\\\\") && !text.starts_with(L"\\\\?\\") &&
           !text.starts_with(L"\\\\.\\");
}

std::vector<std::string> program_arguments(int, char**) {
    std::vector<std::string> out;
    int count = 0;
    // argc/argv are ignored: the wide command line is split again so non-ANSI arguments survive.
    // Element 0, the program, is dropped, and a failed split gives an empty list.
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return out;
    for (int i = 1; i < count; ++i) out.push_back(narrow(wide[i]));
    LocalFree(wide);
    return out;
}

void prepare_console() {
    // Output bytes are shown as UTF-8. Binary mode stops "\n" from becoming "\r\n" and passes the
    // bytes on unchanged.
    SetConsoleOutputCP(CP_UTF8);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

void release_own_console() {
    DWORD processes[2];
    // Room for two is enough: a count of 1 means this process is the console's only user, so the
    // console is released; when shared, as in a terminal, it stays.
    if (GetConsoleProcessList(processes, 2) == 1) FreeConsole();
}

void bring_to_front(std::uintptr_t native_window) {
    const HWND window = reinterpret_cast<HWND>(native_window);
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    // Only the thread that holds the foreground may hand it on: share its input state for the
    // moment of the switch.
    const HWND front = GetForegroundWindow();
    // No attachment is made when there is no foreground window or this thread already owns it.
    const DWORD front_thread = front ? GetWindowThreadProcessId(front, nullptr) : 0;
    const DWORD own_thread = GetCurrentThreadId();
    const bool shared = front_thread != 0 && front_thread != own_thread &&
                        AttachThreadInput(own_thread, front_thread, TRUE);
    BringWindowToTop(window);
    SetForegroundWindow(window);
    SetFocus(window);
    // Detaches only when the attach succeeded.
    if (shared) AttachThreadInput(own_thread, front_thread, FALSE);
}

ModuleSymbol open_memory_module(std::string_view, std::span<const std::byte>, const char*) {
    // Always returns a null symbol with this text; nothing is loaded.
    return {nullptr, "this system cannot open a module from memory"};
}

}  // namespace vel::platform
