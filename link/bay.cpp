#include "link/bay.h"

namespace tarnwick {
namespace {

// The calling thread's bay; nullptr: the default one.
thread_local Bay* boundBay = nullptr;

}  // namespace

Bay::Bay() : Bay(SystemClock()) {}

Bay::Bay(Clock& clock) : port_(clock), link_(port_) {}

Bay& DefaultBay() {
    static Bay bay;
    return bay;
}

Bay& CurrentBay() { return boundBay != nullptr ? *boundBay : DefaultBay(); }

BayBinding::BayBinding(Bay& bay) : previous_(boundBay) { boundBay = &bay; }

BayBinding::~BayBinding() { boundBay = previous_; }

}  // namespace tarnwick
