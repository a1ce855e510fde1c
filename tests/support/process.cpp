// POSIX side: fork, exec and poll. process_win.cpp holds the Windows side.
#include "support/process.hpp"

#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

// The process's current environment, which POSIX declares in no header; child_environment copies
// from it.
extern char** environ;

namespace vel::test {

namespace {

// Both ends are close-on-exec, so the program run by the child keeps only what dup2 places on 0, 1
// and 2. The destructor closes any end still open, on every path including exceptions.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() {
        if (::pipe2(fd, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    void close_read() {
        if (fd[0] >= 0) ::close(fd[0]);
        fd[0] = -1;
    }
    void close_write() {
        if (fd[1] >= 0) ::close(fd[1]);
        fd[1] = -1;
    }
};

// Copies each inherited entry whose name is not in `changes`, then appends the changes that have a
// value. For example, {HOME: "/t", LANG: nullopt} drops both inherited entries and appends
// "HOME=/t".
std::vector<std::string> child_environment(
    const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        // An entry without '=' is treated as a name in its entirety.
        const std::string name = entry.substr(0, entry.find('='));
        if (!changes.count(name)) out.push_back(entry);
    }
    for (const auto& [name, value] : changes)
        if (value) out.push_back(name + "=" + *value);
    return out;
}

}  // namespace

}  // namespace vel::test

#endif

namespace vel::test {

// Removes each proxy variable and sets both spellings of no_proxy to "*", so the child sends every
// host direct.
std::map<std::string, std::optional<std::string>> no_proxy_env() {
    std::map<std::string, std::optional<std::string>> env;
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        env[name] = std::nullopt;
    env["no_proxy"] = "*";
    env["NO_PROXY"] = "*";
    return env;
}

}  // namespace vel::test

#ifndef _WIN32

namespace vel::test {

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    // Everything the child needs is built before fork: after it only async-signal-safe calls.
    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    const std::vector<std::string> env = child_environment(options.env);
    std::vector<char*> cenv;
    for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    const std::string cwd = options.cwd.string();

    // A child that exits before reading all of its input must not kill the test with SIGPIPE.
    if (!options.stdin_data.empty()) ::signal(SIGPIPE, SIG_IGN);

    Pipe in, out, err, exec_fail;
    const pid_t pid = ::fork();
    if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (pid == 0) {
        ::dup2(in.fd[0], 0);
        ::dup2(out.fd[1], 1);
        ::dup2(err.fd[1], 2);
        int code = 0;
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
            code = errno;
        } else {
            ::execve(cargv[0], cargv.data(), cenv.data());
            code = errno;
        }
        // Tell the parent why the child never became the program.
        (void)!::write(exec_fail.fd[1], &code, sizeof code);
        ::_exit(127);
    }
    // The parent closes the child's ends; otherwise reads from out and err would never see
    // end-of-file.
    in.close_read();
    out.close_write();
    err.close_write();
    exec_fail.close_write();

    int code = 0;
    // A successful execve closes the close-on-exec write end, so read returns 0. A failed start
    // delivers the errno instead. This read blocks until one of the two happens.
    const bool exec_failed = ::read(exec_fail.fd[0], &code, sizeof code) == sizeof code;

    ProcessResult result;
    // Feed stdin and drain both output pipes together so no side blocks on a full pipe.
    std::size_t written = 0;
    if (options.stdin_data.empty() || exec_failed)
        in.close_write();
    else
        ::fcntl(in.fd[1], F_SETFL, O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    bool killed = false;
    char buf[65536];
    // The loop ends when both outputs reach end-of-file; pending stdin alone does not keep it
    // running.
    while (out.fd[0] >= 0 || err.fd[0] >= 0) {
        std::vector<pollfd> fds;
        if (out.fd[0] >= 0) fds.push_back({out.fd[0], POLLIN, 0});
        if (err.fd[0] >= 0) fds.push_back({err.fd[0], POLLIN, 0});
        if (in.fd[1] >= 0) fds.push_back({in.fd[1], POLLOUT, 0});
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // On timeout the child is killed and reading stops; output read so far is kept.
        if (left.count() <= 0) {
            if (!killed) ::kill(pid, SIGKILL);
            killed = true;
            result.timed_out = true;
            break;
        }
        const int n = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (const auto& p : fds) {
            if (!p.revents) continue;
            if (p.fd == in.fd[1]) {
                const ssize_t w = ::write(in.fd[1], options.stdin_data.data() + written,
                                          options.stdin_data.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                // EAGAIN waits for the next POLLOUT; any other error, such as EPIPE after the
                // child closes stdin, ends the input.
                if (w < 0 && errno != EAGAIN) in.close_write();
                if (written == options.stdin_data.size()) in.close_write();
                continue;
            }
            const ssize_t r = ::read(p.fd, buf, sizeof buf);
            std::string& sink = p.fd == out.fd[0] ? result.out : result.err;
            if (r > 0) {
                sink.append(buf, static_cast<std::size_t>(r));
            } else if (r == 0 || errno != EINTR) {
                if (p.fd == out.fd[0])
                    out.close_read();
                else
                    err.close_read();
            }
        }
    }
    // Closes stdin in case the loop ended early.
    in.close_write();

    int wstatus = 0;
    // Reaping comes before the exec-failure throw, so no zombie is left behind.
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (exec_failed)
        throw std::system_error(code, std::generic_category(), "cannot start " + argv.front());
    if (WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        result.status = 128 + WTERMSIG(wstatus);
    return result;
}

}  // namespace vel::test

#endif
