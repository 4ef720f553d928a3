#pragma once
// The server class: names the session module class and makes its instances, one per session
// with the life cycle "Session". Set up before the server starts; read-only while it runs.
#include <memory>
#include <string>

#include "service/session_module.h"

namespace kavix::service {

inline constexpr std::string_view kLifeCycleSession = "Session";

class TDSServerClass {
  public:
    std::string LifeCycle{kLifeCycleSession};

    // Registers the class that sessions get; an empty factory registers none.
    void registerClass(std::string className, SessionModuleFactory factory);

    const std::string& className() const { return className_; }
    bool hasClass() const { return static_cast<bool>(factory_); }

    // A new instance for one session; nullptr when no class is registered.
    std::unique_ptr<SessionModule> createInstance(const SessionInfo& info) const;

  private:
    std::string className_;
    SessionModuleFactory factory_;
};

}  // namespace kavix::service
