#include "ui/post_queue.hpp"

#include <algorithm>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

namespace vel::ui {

namespace {
const QEvent::Type WAKE = static_cast<QEvent::Type>(QEvent::registerEventType());
}

// Lives on the GUI thread as a child of the target; a wake-up event runs the queued calls.
class PostQueue::Receiver : public QObject {
  public:
    Receiver(QObject* parent, std::weak_ptr<PostQueue> queue)
        : QObject(parent), queue_(std::move(queue)) {}

    // A target destroyed without closing the queue first still stops it.
    ~Receiver() override {
        if (auto queue = queue_.lock()) queue->close();
    }

    bool event(QEvent* e) override {
        if (e->type() != WAKE) return QObject::event(e);
        if (auto queue = queue_.lock()) queue->run_waiting();
        return true;
    }

  private:
    std::weak_ptr<PostQueue> queue_;
};

std::shared_ptr<PostQueue> PostQueue::open(QObject* target) {
    std::shared_ptr<PostQueue> queue(new PostQueue());
    queue->target_ = target;
    queue->receiver_ = new Receiver(target, queue);
    return queue;
}

PostQueue::~PostQueue() = default;

bool PostQueue::post(Call call, std::chrono::milliseconds delay) {
    std::lock_guard guard(lock_);
    if (!target_) return false;
    waiting_.push_back(
        {std::move(call), std::chrono::steady_clock::now() + delay, delay.count() > 0});
    if (!wake_pending_) wake_locked();
    return true;
}

void PostQueue::wake_locked() {
    // postEvent is safe from any thread; the receiver cannot go away meanwhile because close()
    // takes the same lock before the target is destroyed.
    wake_pending_ = true;
    QCoreApplication::postEvent(receiver_, new QEvent(WAKE));
}

void PostQueue::run_waiting() {
    std::size_t batch = 0;
    {
        std::lock_guard guard(lock_);
        wake_pending_ = false;
        // Calls posted while this batch runs wait for the next wake-up, so painting and input
        // get their turn even while a worker posts without pause.
        batch = waiting_.size();
    }
    for (; batch > 0; --batch) {
        Entry entry;
        QObject* target = nullptr;
        QObject* receiver = nullptr;
        {
            std::lock_guard guard(lock_);
            if (!target_ || waiting_.empty()) return;
            entry = std::move(waiting_.front());
            waiting_.pop_front();
            // A call may open a nested event loop (a modal message box): the calls behind it
            // must still run meanwhile, in order, so a wake-up is kept pending while any wait.
            if (!waiting_.empty() && !wake_pending_) wake_locked();
            target = target_;
            receiver = receiver_;
        }
        if (!entry.delayed) {
            entry.call(*target);
            continue;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            entry.not_before - std::chrono::steady_clock::now());
        // The timer belongs to the receiver, so it dies with the window and never fires after.
        QTimer::singleShot(std::max(left, std::chrono::milliseconds(0)), receiver,
                           [call = std::move(entry.call), target] { call(*target); });
    }
}

void PostQueue::close() {
    std::lock_guard guard(lock_);
    target_ = nullptr;
    receiver_ = nullptr;
    waiting_.clear();
    wake_pending_ = false;
}

bool PostQueue::is_open() const {
    std::lock_guard guard(lock_);
    return target_ != nullptr;
}

}  // namespace vel::ui
