// FileBatch on Linux: a batch of files opened, read and closed through io_uring.
#include "platform/platform.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <liburing.h>
#include <unistd.h>

#include <cerrno>

namespace vel::platform {

namespace {

// Three requests per file: open into a slot of the ring's own file table, read, close.
enum Op : unsigned { OPEN, READ, CLOSE, OPS };

// Held while a ring is set up or taken down. liburing maps a ring's memory with its own system
// calls, which the thread sanitizer does not see: a ring set up where another thread's ring
// was just taken down would look like a race with that thread. One at a time, they are ordered.
std::mutex& ring_mapping() {
    static std::mutex mu;
    return mu;
}

}  // namespace

struct FileBatch::Impl {
    struct File {
        std::size_t path_at = 0;  // in `names`
        std::size_t folder = 0;   // in `folders`
        std::size_t offset = 0;   // in `buffer`
        std::size_t want = 0;
        int opened = 0;  // the open's result: 0, or -errno
        int read = -ECANCELED;
        bool queued = false;  // false when its folder could not be opened
    };
    struct Folder {
        std::string text;  // with its trailing separator
        int fd = -1;
    };

    enum class State { Untried, Up, Unavailable } state = State::Untried;
    io_uring ring{};
    std::unique_ptr<char[]> buffer;
    std::size_t used = 0;
    std::vector<File> files;
    std::string names;  // every file's last segment, each ended by a NUL
    // The folders of the batch's files, held open until it has run; the last one stays open
    // for the next batch, whose files are mostly in it too.
    std::vector<Folder> folders;

    ~Impl() {
        for (const Folder& f : folders) {
            if (f.fd >= 0) ::close(f.fd);
        }
        if (state == State::Up) take_down();
    }

    bool set_up() {
        std::lock_guard lock(ring_mapping());
        // Entries for a whole batch at once; the file table has a slot per file of a batch.
        constexpr unsigned ENTRIES = MAX_FILES * OPS;
        // One thread submits and reaps (no wake-ups of other threads for completions), and
        // every request is submitted even when one of them fails; older kernels take fewer
        // flags.
        const unsigned flag_sets[] = {
            IORING_SETUP_SUBMIT_ALL | IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN,
            IORING_SETUP_SUBMIT_ALL | IORING_SETUP_COOP_TASKRUN, IORING_SETUP_SUBMIT_ALL};
        bool made = false;
        for (const unsigned flags : flag_sets) {
            io_uring_params params{};
            params.flags = flags;
            const int err = io_uring_queue_init_params(ENTRIES, &ring, &params);
            if (err == 0) {
                made = true;
                break;
            }
            // ENOSYS (no io_uring), EPERM (a seccomp filter, kernel.io_uring_disabled): give up.
            if (err != -EINVAL) return false;
        }
        if (!made) return false;
        // Direct descriptors: files opened into the ring's own table, never into the process's.
        if (io_uring_register_files_sparse(&ring, MAX_FILES) != 0) {
            io_uring_queue_exit(&ring);
            return false;
        }
        // Spares the kernel a look-up of the ring's descriptor per submission; optional.
        (void)io_uring_register_ring_fd(&ring);
        buffer.reset(new char[BUFFER_BYTES]);
        return true;
    }

    void run() {
        std::size_t queued = 0;
        for (std::size_t k = 0; k < files.size(); ++k) {
            File& f = files[k];
            if (!f.queued) continue;
            // The ring has entries for a whole batch and is empty between batches.
            if (io_uring_sq_space_left(&ring) < OPS) break;
            const auto slot = static_cast<unsigned>(k);
            io_uring_sqe* open = io_uring_get_sqe(&ring);
            io_uring_sqe* read = io_uring_get_sqe(&ring);
            io_uring_sqe* close = io_uring_get_sqe(&ring);
            // Direct descriptors refuse O_CLOEXEC: they are never in the process's table.
            io_uring_prep_openat_direct(open, folders[f.folder].fd, names.c_str() + f.path_at,
                                        O_RDONLY, 0, slot);
            open->flags |= IOSQE_IO_LINK;  // a failed open cancels its read and close
            io_uring_prep_read(read, static_cast<int>(slot), buffer.get() + f.offset,
                               static_cast<unsigned>(f.want), 0);
            // Hard link: a failed or short read still closes the file.
            read->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
            io_uring_prep_close_direct(close, slot);
            io_uring_sqe_set_data64(open, k * OPS + OPEN);
            io_uring_sqe_set_data64(read, k * OPS + READ);
            io_uring_sqe_set_data64(close, k * OPS + CLOSE);
            ++queued;
        }
        std::size_t waiting = queued * OPS;
        int submitted = io_uring_submit_and_wait(&ring, static_cast<unsigned>(waiting));
        while (submitted == -EINTR) submitted = io_uring_submit_and_wait(&ring, 0);
        if (submitted < 0) {
            // Nothing went in: every file is read the plain way, and the ring is not trusted
            // again (its queue still holds the requests).
            for (File& f : files) f.opened = submitted;
            give_up();
            return;
        }
        while (waiting > 0) {
            io_uring_cqe* cqe = nullptr;
            const int err = io_uring_wait_cqe(&ring, &cqe);
            if (err == -EINTR || err == -EAGAIN) continue;
            if (err < 0) {
                // Requests may still be under way and write into the buffer: it is given up
                // with the ring, never reused or freed.
                for (File& f : files) f.opened = err;
                (void)buffer.release();
                give_up();
                return;
            }
            unsigned seen = 0;
            unsigned head = 0;
            io_uring_for_each_cqe(&ring, head, cqe) {
                const std::uint64_t data = io_uring_cqe_get_data64(cqe);
                File& f = files[data / OPS];
                switch (data % OPS) {
                    case OPEN:
                        f.opened = cqe->res < 0 ? cqe->res : 0;
                        break;
                    case READ:
                        f.read = cqe->res;
                        break;
                    default:
                        break;  // a failed close: the slot is replaced by the next open
                }
                ++seen;
            }
            io_uring_cq_advance(&ring, seen);
            waiting -= std::min<std::size_t>(waiting, seen);
        }
    }

    void take_down() {
        std::lock_guard lock(ring_mapping());
        io_uring_queue_exit(&ring);
    }

    void give_up() {
        take_down();
        state = State::Unavailable;
    }

    void clear() {
        files.clear();
        names.clear();
        used = 0;
        if (folders.size() > 1) {
            for (std::size_t i = 0; i + 1 < folders.size(); ++i) {
                if (folders[i].fd >= 0) ::close(folders[i].fd);
            }
            folders.erase(folders.begin(), folders.end() - 1);
        }
    }
};

FileBatch::FileBatch() : impl_(std::make_unique<Impl>()) {}

FileBatch::~FileBatch() = default;

bool FileBatch::ready() {
    if (impl_->state == Impl::State::Untried)
        impl_->state = impl_->set_up() ? Impl::State::Up : Impl::State::Unavailable;
    return impl_->state == Impl::State::Up;
}

std::size_t FileBatch::size() const {
    return impl_->files.size();
}

bool FileBatch::fits(std::size_t want) const {
    return impl_->files.size() < MAX_FILES && want <= BUFFER_BYTES - impl_->used;
}

void FileBatch::add(const std::string& path, std::size_t name_at, std::size_t want) {
    Impl& b = *impl_;
    const std::string_view folder(path.data(), name_at);
    if (b.folders.empty() || b.folders.back().text != folder) {
        if (b.folders.size() == 1 && b.files.empty()) {
            // The folder kept from the last batch is of no use to this one.
            if (b.folders.back().fd >= 0) ::close(b.folders.back().fd);
            b.folders.clear();
        }
        b.folders.push_back({std::string(folder), detail::open_folder(folder)});
    }
    Impl::File f;
    f.folder = b.folders.size() - 1;
    f.path_at = b.names.size();
    f.offset = b.used;
    f.want = want;
    f.queued = b.folders.back().fd >= 0;
    if (!f.queued) f.opened = -ENOENT;
    b.names.append(path, name_at, std::string::npos);
    b.names.push_back('\0');
    b.used += want;
    b.files.push_back(f);
}

void FileBatch::run() {
    if (impl_->state == Impl::State::Up && !impl_->files.empty()) impl_->run();
}

std::optional<std::string_view> FileBatch::bytes(std::size_t k) const {
    const Impl::File& f = impl_->files[k];
    if (f.opened < 0 || f.read < 0 || impl_->state != Impl::State::Up) return std::nullopt;
    return std::string_view(impl_->buffer.get() + f.offset, static_cast<std::size_t>(f.read));
}

void FileBatch::clear() {
    impl_->clear();
}

}  // namespace vel::platform
