/*
 * Runs an io_context on a set of threads that grows while handlers block and shrinks when idle.
 * start() makes the permanent threads; a Busy that takes the last free one spawns an extra, which
 * leaves by itself after an idle wait. The counts and the worker list are shared under one mutex.
 * A leaving thread marks its entry, and a later spawn, leaver or join() joins it.
 */
#include "service/worker_threads.h"

#include <algorithm>

namespace kavix::service {

WorkerThreads::WorkerThreads(asio::io_context& context, Options options, LogSink log)
    : context_(context), options_(options), log_(std::move(log)) {
    // The minimum is settled first because the maximum is raised to it: 4 and 2 become 4 and 4.
    options_.minimum = std::max<std::size_t>(options_.minimum, 1);
    options_.maximum = std::max(options_.maximum, options_.minimum);
}

WorkerThreads::~WorkerThreads() {
    join();
}

void WorkerThreads::start() {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < options_.minimum; ++i) {
        try {
            spawn(false);
        } catch (const std::system_error&) {
            if (running_ == 0) throw;
            break;  // fewer threads than cores still serve
        }
    }
}

void WorkerThreads::join() {
    // Joined outside the lock, since each leaving thread needs mutex_ to finish run(). The swap
    // keeps the list nodes where they are, so the threads' `self` pointers stay valid.
    std::list<Worker> all;
    {
        std::lock_guard lock(mutex_);
        all.swap(workers_);
    }
    for (auto& w : all) {
        if (w.thread.joinable()) w.thread.join();
    }
}

std::size_t WorkerThreads::threadCount() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void WorkerThreads::spawn(bool extra) {
    joinEnded();
    // The entry exists before its thread, which gets a pointer to it; a list never moves its
    // elements.
    auto& w = workers_.emplace_back();
    try {
        w.thread = std::thread([this, self = &w, extra] { run(self, extra); });
    } catch (...) {
        workers_.pop_back();
        throw;
    }
    // The caller holds mutex_, so the new thread cannot lower running_ before it is raised here.
    ++running_;
    if (options_.metrics) options_.metrics->workerThreadsStarted.fetch_add(1);
    published();
}

void WorkerThreads::published() const {
    if (!options_.metrics) return;
    options_.metrics->workerThreads.store(static_cast<std::int64_t>(running_));
    options_.metrics->workerThreadsBusy.store(static_cast<std::int64_t>(busy_));
}

// `ended` is set under mutex_ in a thread's last steps, so the joins here are short. A thread
// cannot join itself; its own entry is left for a later caller.
void WorkerThreads::joinEnded() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->ended && it->thread.get_id() != std::this_thread::get_id()) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void WorkerThreads::run(Worker* self, bool extra) noexcept {
    for (;;) {
        try {
            if (!extra) {
                context_.run();
                break;  // stopped
            }
            const std::size_t ran = context_.run_one_for(options_.idleExit);
            // Tested before `ran`, as a stopped context also reports 0 handlers.
            if (context_.stopped()) break;
            if (ran == 0) {
                std::lock_guard lock(mutex_);
                // Leaves only if another free thread remains. With a minimum of 2 and 4 running, 3
                // busy keeps this one (3 < 3 fails), while 2 busy lets it go.
                if (running_ > options_.minimum && busy_ < running_ - 1) break;
            }
        } catch (const std::exception& e) {
            // Handlers catch their own errors; this is the last line, and the thread goes on.
            logQuietly(log_, LogLevel::Error,
                       [&] { return std::string("Worker thread error: ") + e.what(); });
        } catch (...) {
            logQuietly(log_, LogLevel::Error, [] { return std::string("Worker thread error"); });
        }
    }
    std::lock_guard lock(mutex_);
    --running_;
    published();
    self->ended = true;
    joinEnded();  // the threads that left before this one
}

// Counts the caller first, then compares: with 4 running and a maximum of 8, the fourth Busy makes
// busy_ 4 and starts a fifth thread. Below that, or at the maximum, nothing is started.
WorkerThreads::Busy::Busy(WorkerThreads& threads) : threads_(threads) {
    std::lock_guard lock(threads_.mutex_);
    ++threads_.busy_;
    threads_.published();
    if (threads_.busy_ < threads_.running_ || threads_.running_ >= threads_.options_.maximum) {
        return;
    }
    try {
        threads_.spawn(true);
    } catch (const std::exception& e) {
        // Out of threads: the connections wait for a running one, the server goes on.
        logQuietly(threads_.log_, LogLevel::Warning,
                   [&] { return std::string("Cannot start a worker thread: ") + e.what(); });
    }
}

// Ends no thread; an extra one leaves from run() once it has been idle.
WorkerThreads::Busy::~Busy() {
    std::lock_guard lock(threads_.mutex_);
    --threads_.busy_;
    threads_.published();
}

}  // namespace kavix::service
