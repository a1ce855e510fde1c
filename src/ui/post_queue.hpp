// The one first-in-first-out hand-over from any thread to the GUI thread.
//
// Posters hold a shared handle; the window it serves closes it when it is destroyed, and every
// post after that (or one still waiting) is dropped quietly. A post never touches a widget: it
// only queues a call that the GUI thread runs later, with the target object as argument.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace vel::ui {

class PostQueue : public std::enable_shared_from_this<PostQueue> {
  public:
    using Call = std::function<void(QObject& target)>;

    // Made on the GUI thread for `target`, which lives there; queued calls receive it.
    static std::shared_ptr<PostQueue> open(QObject* target);
    ~PostQueue();
    PostQueue(const PostQueue&) = delete;
    PostQueue& operator=(const PostQueue&) = delete;

    // From any thread. Queues `call` behind every earlier post; with a delay it runs no sooner
    // than `delay` after this post. Returns false when the queue is closed (the call is dropped).
    bool post(Call call, std::chrono::milliseconds delay = std::chrono::milliseconds(0));

    // GUI thread, from the target's destructor: drops what waits and refuses later posts.
    void close();
    bool is_open() const;

  private:
    class Receiver;
    struct Entry {
        Call call;
        std::chrono::steady_clock::time_point not_before;
        bool delayed;
    };

    PostQueue() = default;
    // GUI thread, on a wake-up: runs the calls that wait, oldest first.
    void run_waiting();
    // With the lock held: asks the GUI thread to run what waits.
    void wake_locked();

    mutable std::mutex lock_;
    QObject* target_ = nullptr;
    Receiver* receiver_ = nullptr;  // child of target_, lives on the GUI thread
    std::deque<Entry> waiting_;
    bool wake_pending_ = false;
};

}  // namespace vel::ui
