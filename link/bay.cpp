/*
 * Resolves which bay a thread works in through a thread-local pointer: CurrentBay reads it and
 * falls back to the default bay, which is built on first use.
 */
#include "link/bay.h"

namespace tarnwick {
namespace {

// The calling thread's bay; nullptr: the default one.
thread_local Bay* boundBay = nullptr;

}  // namespace

Bay::Bay() : Bay(SystemClock()) {}

Bay::Bay(Clock& clock) : port_(clock), link_(port_), errors_(&ownErrors_) {}

Bay::Bay(Clock& clock, ErrorRecord& errors) : port_(clock), link_(port_), errors_(&errors) {}

Bay& DefaultBay() {
    static Bay bay(SystemClock(), DefaultErrorRecord());
    return bay;
}

Bay& CurrentBay() { return boundBay != nullptr ? *boundBay : DefaultBay(); }

// The old pointer is saved first so that nested bindings unwind in reverse order.
BayBinding::BayBinding(Bay& bay) : previous_(boundBay), errors_(bay.Errors()) { boundBay = &bay; }

BayBinding::~BayBinding() { boundBay = previous_; }

}  // namespace tarnwick
