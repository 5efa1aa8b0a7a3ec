// A one-shot channel: one value from a sender thread to a receiver that waits with a
// deadline. A send after the receiver is gone fails, so a late answer is simply dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace corvale {

template <class T>
class OneShot {
  struct Slot {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<T> value;
    bool sender_alive = true;
    bool receiver_alive = true;
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept = default;
    ~Sender() {
      if (!slot_) return;
      {
        std::lock_guard lock(slot_->mutex);
        slot_->sender_alive = false;
      }
      slot_->changed.notify_all();
    }
    // False when the receiver is gone or a value was already sent.
    bool send(T value) {
      {
        std::lock_guard lock(slot_->mutex);
        if (!slot_->receiver_alive || slot_->value) return false;
        slot_->value = std::move(value);
      }
      slot_->changed.notify_all();
      return true;
    }

   private:
    std::shared_ptr<Slot> slot_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver() {
      if (!slot_) return;
      std::lock_guard lock(slot_->mutex);
      slot_->receiver_alive = false;
    }
    // The value, or none when the deadline passed or the sender went away without one.
    std::optional<T> wait_until(std::chrono::steady_clock::time_point deadline) {
      std::unique_lock lock(slot_->mutex);
      slot_->changed.wait_until(lock, deadline,
                                [&] { return slot_->value.has_value() || !slot_->sender_alive; });
      return std::move(slot_->value);
    }

   private:
    std::shared_ptr<Slot> slot_;
  };

  static std::pair<Sender, Receiver> make() {
    auto slot = std::make_shared<Slot>();
    return {Sender(slot), Receiver(slot)};
  }
};

}  // namespace corvale
