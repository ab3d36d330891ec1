#pragma once
// Calls from a worker thread into the widgets. Every change of a widget runs
// on the thread that owns it; a worker waits until that thread has handled
// the call, as it would for a sent window message, so that what it shows
// has taken effect when the call returns.
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define TARNWICK_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARNWICK_THREAD_SANITIZER 1
#endif
#endif
#if defined(TARNWICK_THREAD_SANITIZER)
#include <sanitizer/tsan_interface.h>
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace tarnwick::gui {

namespace detail {

// The toolkit carries a call to the window's thread through its event queue,
// whose locks live inside the toolkit library, out of ThreadSanitizer's
// sight. Under ThreadSanitizer the hand-over is therefore stated here: what
// the caller did before the call happens before the call runs on the
// window's thread (HandOver, then TakeOver there), and the other way round
// for the answer; the toolkit's own copy of the call, made and freed on
// either side of its queue, is not taken for data of ours (ToolkitCopy).
// Everywhere else these are empty.
#if defined(TARNWICK_THREAD_SANITIZER)
inline void HandOver(QObject* context) { __tsan_release(context); }
inline void TakeOver(QObject* context) { __tsan_acquire(context); }
class ToolkitCopy {
public:
    ToolkitCopy() { __tsan_ignore_thread_begin(); }
    ~ToolkitCopy() { __tsan_ignore_thread_end(); }
    ToolkitCopy(const ToolkitCopy&) = delete;
    ToolkitCopy& operator=(const ToolkitCopy&) = delete;
};
#else
inline void HandOver(QObject*) {}
inline void TakeOver(QObject*) {}
struct ToolkitCopy {
    ToolkitCopy() {}  // user-provided: a scope guard, not an unused variable
};
#endif

// Runs body on the thread of context and waits until it has run, with the
// hand-over stated both ways.
template <typename Body>
void RunBlockingOn(QObject* context, Body& body) {
    HandOver(context);
    {
        const ToolkitCopy copy;
        QMetaObject::invokeMethod(
            context,
            [context, &body] {
                TakeOver(context);
                body();
                HandOver(context);
            },
            Qt::BlockingQueuedConnection);
    }
    TakeOver(context);
}

}  // namespace detail

// Runs fn on the thread of context and returns its result. On that thread
// itself fn runs at once.
template <typename Fn>
auto CallOnThreadOf(QObject* context, Fn&& fn) -> std::invoke_result_t<Fn&> {
    using R = std::invoke_result_t<Fn&>;
    if (QThread::currentThread() == context->thread()) return fn();
    if constexpr (std::is_void_v<R>) {
        detail::RunBlockingOn(context, fn);
    } else {
        R result{};
        auto body = [&result, &fn] { result = fn(); };
        detail::RunBlockingOn(context, body);
        return result;
    }
}

// Queues fn for the thread of context without waiting.
template <typename Fn>
void PostToThreadOf(QObject* context, Fn&& fn) {
    detail::HandOver(context);
    const detail::ToolkitCopy copy;
    QMetaObject::invokeMethod(
        context,
        [context, fn = std::forward<Fn>(fn)]() mutable {
            detail::TakeOver(context);
            fn();
        },
        Qt::QueuedConnection);
}

}  // namespace tarnwick::gui
