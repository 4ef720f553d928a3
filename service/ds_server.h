#pragma once
// The server: starts and stops its transport. Start and Stop are called from one controlling
// thread (the console's window thread, or kavixd's main thread).
#include <mutex>

#include "service/ds_server_class.h"
#include "service/ds_tcp_server_transport.h"

namespace kavix::service {

class TDSServer {
  public:
    bool AutoStart = false;
    // Not owned; set by the container before the first start.
    TDSTCPServerTransport* Transport = nullptr;
    TDSServerClass* ServerClass = nullptr;

    // Begins listening on the transport's port; nothing when already started. A port that
    // cannot be listened on throws EOSError and the server stays stopped.
    void Start();
    // Stops listening and ends every client connection, releasing their session modules;
    // nothing when already stopped.
    void Stop();
    bool Started() const;

  private:
    mutable std::mutex mutex_;
    bool started_ = false;
};

}  // namespace kavix::service
