#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "platform/main_queue.h"

namespace velmor {

// Reports from engine threads to an observer, delivered on the main queue. The owner of
// the reports (a service) goes before the tasks it posted may run: the tasks then find
// no observer and drop their report instead of reaching one that is gone.
template <typename Observer>
class ObserverPosts {
  public:
    explicit ObserverPosts(Observer& observer) : target_(std::make_shared<Target>()) {
        target_->observer = &observer;
    }
    ~ObserverPosts() {
        std::lock_guard lock(target_->mutex);
        target_->observer = nullptr;
    }
    ObserverPosts(const ObserverPosts&) = delete;
    ObserverPosts& operator=(const ObserverPosts&) = delete;

    // Runs `deliver(observer)` on the main queue, if the owner is still there then.
    // Never waits for the interface.
    template <typename Deliver>
    void Post(Deliver deliver) const {
        platform::PostToMainQueue([target = target_, deliver = std::move(deliver)] {
            std::lock_guard lock(target->mutex);
            if (target->observer != nullptr)
                deliver(*target->observer);
        });
    }

  private:
    struct Target {
        std::mutex mutex;
        Observer* observer = nullptr;
    };
    std::shared_ptr<Target> target_;
};

}  // namespace velmor
