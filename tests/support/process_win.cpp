// Windows side of run_process: CreateProcessW with pipes, read by one thread per pipe.
#ifdef _WIN32

#include <windows.h>

#include <cwchar>
#include <map>
#include <system_error>
#include <thread>

#include "platform/platform.hpp"
#include "support/process.hpp"

namespace vel::test {

namespace {

std::wstring widen(const std::string& text) {
    // Converts UTF-8 to the UTF-16 text that Windows wants, via the platform path conversion.
    return platform::path_from_utf8(text).wstring();
}

// The inherited environment with the changes applied, as CreateProcessW wants it: sorted
// "NAME=value" strings, each ended by NUL, and one more NUL at the end. Names ignore case.
std::wstring environment_block(const std::map<std::string, std::optional<std::string>>& changes) {
    auto upper = [](std::wstring s) {
        for (auto& c : s) c = static_cast<wchar_t>(towupper(c));
        return s;
    };
    // Keying by the upper-case name makes replacement ignore case and sorts the block. An
    // inherited "Path=x" changed through "PATH" becomes "PATH=y".
    std::map<std::wstring, std::wstring> vars;  // upper-case name -> "Name=value"
    wchar_t* env = GetEnvironmentStringsW();
    for (const wchar_t* e = env; e && *e; e += std::wcslen(e) + 1) {
        const std::wstring entry(e);
        // Searching from index 1 keeps the leading "=" in the name, so "=C:" stays a distinct key.
        const auto eq = entry.find(L'=', 1);  // "=C:=C:\\x" entries begin with "="
        vars[upper(entry.substr(0, eq))] = entry;
    }
    if (env) FreeEnvironmentStringsW(env);
    for (const auto& [name, value] : changes) {
        const std::wstring wname = widen(name);
        if (value)
            vars[upper(wname)] = wname + L"=" + widen(*value);
        else
            vars.erase(upper(wname));
    }
    std::wstring block;
    // Map order gives the block sorted by upper-case name.
    for (const auto& [key, entry] : vars) {
        block += entry;
        block += L'\0';
    }
    // Each entry already ends with a NUL; this adds the extra NUL that closes the block.
    block += L'\0';
    return block;
}

struct Handle {
    HANDLE h = nullptr;
    ~Handle() { reset(); }
    void reset() {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = nullptr;
    }
};

// A pipe whose child end is inheritable and whose parent end is not.
void make_pipe(Handle& parent, Handle& child, bool child_reads) {
    // TRUE makes both ends inheritable; clearing the parent end below keeps the child from holding
    // it, which would keep the pipe open and hide end-of-file.
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    if (!CreatePipe(&r, &w, &sa, 0))
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "pipe");
    parent.h = child_reads ? w : r;
    child.h = child_reads ? r : w;
    SetHandleInformation(parent.h, HANDLE_FLAG_INHERIT, 0);
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    std::wstring line;
    for (const auto& arg : argv) {
        if (!line.empty()) line += L' ';
        // Arguments are joined with single spaces, each passed through
        // platform::append_quoted_argument.
        platform::append_quoted_argument(line, widen(arg));
    }
    std::wstring env = environment_block(options.env);

    Handle in_parent, in_child, out_parent, out_child, err_parent, err_child;
    make_pipe(in_parent, in_child, true);
    make_pipe(out_parent, out_child, false);
    make_pipe(err_parent, err_child, false);

    // Only the three pipe ends are handed to the child.
    HANDLE inherit[3] = {in_child.h, out_child.h, err_child.h};
    SIZE_T size = 0;
    // This first call only reports the needed size.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::string attr_buffer(size, '\0');
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buffer.data());
    // The handle list limits inheritance to these three ends, even though CreateProcessW is called
    // with bInheritHandles TRUE.
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size) ||
        !UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                   sizeof inherit, nullptr, nullptr))
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "attributes");

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(si);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in_child.h;
    si.StartupInfo.hStdOutput = out_child.h;
    si.StartupInfo.hStdError = err_child.h;
    si.lpAttributeList = attrs;
    PROCESS_INFORMATION pi{};
    const std::wstring program = widen(argv.front());
    const std::wstring cwd = options.cwd.empty() ? std::wstring() : options.cwd.wstring();
    // The program path is passed explicitly, so there is no PATH search; CreateProcessW may modify
    // `line`, so it is passed as a writable buffer.
    const BOOL started =
        CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW,
                       env.data(), cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi);
    // The error is saved before DeleteProcThreadAttributeList can overwrite it.
    const DWORD start_error = GetLastError();
    DeleteProcThreadAttributeList(attrs);
    if (!started)
        throw std::system_error(static_cast<int>(start_error), std::system_category(),
                                "cannot start " + argv.front());
    Handle process, thread;
    process.h = pi.hProcess;
    thread.h = pi.hThread;
    // The parent closes the child's ends, so the readers see the pipes break once the child exits.
    in_child.reset();
    out_child.reset();
    err_child.reset();

    ProcessResult result;
    // Reads until ReadFile fails, as it does on a broken pipe, or returns zero bytes.
    auto drain = [](HANDLE h, std::string& sink) {
        char buf[65536];
        DWORD got = 0;
        while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) sink.append(buf, got);
    };
    std::thread out_reader(drain, out_parent.h, std::ref(result.out));
    std::thread err_reader(drain, err_parent.h, std::ref(result.err));
    // One thread per pipe keeps any of them from blocking the others; stdin is written in pieces
    // of at most 64 KiB.
    std::thread writer([&] {
        std::size_t written = 0;
        while (written < options.stdin_data.size()) {
            DWORD n = 0;
            const auto left = options.stdin_data.size() - written;
            if (!WriteFile(in_parent.h, options.stdin_data.data() + written,
                           static_cast<DWORD>(left > 65536 ? 65536 : left), &n, nullptr))
                break;
            written += n;
        }
        // Closing the handle gives the child end-of-file, whether all data was written or a write
        // failed.
        in_parent.reset();
    });

    const auto ms = options.timeout.count();
    // The millisecond count is passed as the wait; on timeout the exit code 137 is 128 + 9, as a
    // SIGKILL gives on POSIX.
    if (WaitForSingleObject(process.h, static_cast<DWORD>(ms)) == WAIT_TIMEOUT) {
        TerminateProcess(process.h, 137);
        WaitForSingleObject(process.h, INFINITE);
        result.timed_out = true;
    }
    // The writer is joined first; its writes fail once the child is gone. The readers end when the
    // output pipes break.
    writer.join();
    out_reader.join();
    err_reader.join();
    DWORD code = 0;
    GetExitCodeProcess(process.h, &code);
    // The raw exit code is stored; no signal mapping applies here.
    result.status = static_cast<int>(code);
    return result;
}

}  // namespace vel::test

#endif
