#pragma once
// The threads that run the transport's io_context. Requests run synchronously inside completion
// handlers, so a handler may block for as long as a database call takes; the set is elastic so
// that such a call never holds up the other connections: when the last free thread enters
// blocking work (see Busy), another thread is started, up to a maximum, and threads beyond the
// minimum leave after a while without work. Internal to the TCP transport.
#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <thread>

#include "service/log_sink.h"
#include "service/server_metrics.h"

namespace kavix::service {

class WorkerThreads {
  public:
    struct Options {
        std::size_t minimum = 1;
        std::size_t maximum = 1;
        std::chrono::milliseconds idleExit{
            2000};                         // a thread beyond the minimum idle this long leaves
        ServerMetrics* metrics = nullptr;  // told the thread counts; may be null
    };

    // `context` must outlive this object.
    WorkerThreads(asio::io_context& context, Options options, LogSink log);
    ~WorkerThreads();  // joins; precondition: the context is stopped or join() was called
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Starts the minimum. Throws std::system_error when not even one thread can be started.
    void start();
    // Waits for every thread; call after stopping the context.
    void join();
    std::size_t threadCount() const;

    // Held by a handler around work that may block (a request, a sign-in, releasing a session).
    class Busy {
      public:
        explicit Busy(WorkerThreads& threads);
        ~Busy();
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

      private:
        WorkerThreads& threads_;
    };

  private:
    struct Worker {
        std::thread thread;
        bool ended = false;
    };

    void spawn(bool extra);  // under mutex_
    void joinEnded();        // under mutex_; joins the threads that have left
    void run(Worker* self, bool extra) noexcept;

    asio::io_context& context_;
    Options options_;
    LogSink log_;
    mutable std::mutex mutex_;  // guards everything below
    std::list<Worker> workers_;
    std::size_t running_ = 0;  // threads not yet left
    std::size_t busy_ = 0;     // threads inside blocking work
    void published() const;    // under mutex_: copies the counts to the metrics
};

}  // namespace kavix::service
