// Basic types shared by every layer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vorlane {

// Root of the component classes; event handlers receive the sender as a TObject*.
class TObject {
  public:
    virtual ~TObject() = default;
};

// Days since 30 December 1899, fraction = time of day.
using TDateTime = double;

using TNotifyEvent = std::function<void(TObject* Sender)>;

}  // namespace vorlane
