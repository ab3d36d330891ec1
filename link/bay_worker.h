#pragma once
// A worker that talks to a panel: RunWorker (ports/run_worker.h) with the
// worker thread working in the bay of the command that started it, so that a
// station's bays each drive their own port from their own workers.
#include "ports/run_worker.h"

namespace tarnwick {

bool RunBayWorker(StatusDialogHost& host, const WorkerBody& worker, const WorkerLaunch& launch);

}  // namespace tarnwick
