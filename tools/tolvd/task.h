// Coroutines for requests that wait for another process without holding a
// thread: Task<T> is a lazily started coroutine that its caller co_awaits
// (the caller resumes when it ends, on whatever thread ends it), Detached
// starts a chain of them and frees itself at its end.
// Use: put an awaited result in a variable before testing it; GCC 12 loses
// the coroutine when co_await stands inside an if condition or a ?: arm.
// Thread-safety: a coroutine runs on one thread at a time; whoever resumes
// it after a suspension (a worker pool) hands it over whole.
#ifndef QV_TOLVD_TASK_H
#define QV_TOLVD_TASK_H

#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace tolvd {

namespace detail {

// What the promise of every Task holds and does: the coroutine starts when
// it is awaited, and at its end its awaiter goes on without a nested call,
// so that long chains do not grow the stack.
struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::suspend_always initial_suspend() noexcept { return {}; }
  struct Final {
    bool await_ready() noexcept { return false; }
    template <typename Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> h) noexcept {
      auto c = h.promise().continuation;
      return c ? c : std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  Final final_suspend() noexcept { return {}; }
  void unhandled_exception() { std::terminate(); }
};

template <typename T>
struct Promise;

}  // namespace detail

// Owns its coroutine frame; co_await starts the coroutine and yields its
// result (T may be void).
template <typename T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;

  Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  Task& operator=(Task&&) = delete;
  ~Task() {
    if (h_) h_.destroy();
  }

  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> caller) noexcept {
    h_.promise().continuation = caller;
    return h_;
  }
  T await_resume() {
    if constexpr (!std::is_void_v<T>) return std::move(*h_.promise().value);
  }

 private:
  friend promise_type;
  explicit Task(std::coroutine_handle<promise_type> h) : h_(h) {}
  std::coroutine_handle<promise_type> h_;
};

namespace detail {

template <typename T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() { return Task<T>(std::coroutine_handle<Promise>::from_promise(*this)); }
  void return_value(T v) { value = std::move(v); }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object() { return Task<void>(std::coroutine_handle<Promise>::from_promise(*this)); }
  void return_void() {}
};

}  // namespace detail

// A coroutine started at once that nobody awaits; its frame is freed when
// it ends.
struct Detached {
  struct promise_type {
    Detached get_return_object() { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }
  };
};

}  // namespace tolvd

#endif  // QV_TOLVD_TASK_H
