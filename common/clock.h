#pragma once
// The one source of local time. Tests pass a fixed clock.
#include "common/value.h"

namespace kavix {

class Clock {
  public:
    virtual ~Clock() = default;
    virtual Timestamp now() const = 0;  // local wall-clock time, microseconds included
};

class SystemClock final : public Clock {
  public:
    Timestamp now() const override;
};

class FixedClock final : public Clock {
  public:
    explicit FixedClock(Timestamp t) : t_(t) {}
    Timestamp now() const override { return t_; }
    void set(Timestamp t) { t_ = t; }

  private:
    Timestamp t_;
};

}  // namespace kavix
