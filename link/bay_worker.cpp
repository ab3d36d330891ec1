/*
 * Captures the caller's bay before RunWorker starts, then binds the worker thread to it while the
 * body runs, so the body's accessor calls reach that bay.
 */
#include "link/bay_worker.h"

#include "link/bay.h"

namespace tarnwick {

bool RunBayWorker(StatusDialogHost& host, const WorkerBody& worker, const WorkerLaunch& launch) {
    Bay& bay = CurrentBay();
    return RunWorker(
        host,
        [&bay, &worker](StatusDialog& dialog) {
            BayBinding binding(bay);
            return worker(dialog);
        },
        launch);
}

}  // namespace tarnwick
