/*
 * Tests for RunWorker, which opens a status dialog from a host, runs a worker function against it
 * on a separate thread and returns the worker's result as a bool, together with the dialog's
 * percent and state rules. Each test passes a host, a worker lambda and a WorkerLaunch. When the
 * run fails, the launch's function/code pair is appended to the global pending-error list after
 * any error the worker reported itself. ScriptedStatusHost records every dialog event in order, so
 * the tests can check that the worker touches the dialog only once it is ready and that the close
 * comes last. The host hooks WorkerStarting and WorkerEnded bracket the thread, and the last tests
 * here check that ordering.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "app/error_state.h"
#include "ports/run_worker.h"
#include "support/status_dialog_fake.h"

namespace tarnwick {
namespace {

using testing::ScriptedStatusHost;

// The first two values are the function and code reported on failure; FormatError later prints
// them as "Code: 0x72 Funktion: 0x3f". The third value is the optional total that the dialog gets
// before the worker starts, and nullopt leaves it unset.
constexpr WorkerLaunch kDownloadLaunch{0x3F, 0x72, std::nullopt};

class RunWorkerTest : public ::testing::Test {
protected:
    // The pending-error list is global, so it is cleared on both sides of every test to keep one
    // test's errors from reaching the next.
    void SetUp() override { ClearErrors(); }
    void TearDown() override { ClearErrors(); }

    // Flattens the pending errors into (function, code) pairs, in their order, so they can be
    // compared with a vector literal.
    static std::vector<std::pair<std::uint32_t, std::uint32_t>> Errors() {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
        for (const auto& e : PendingErrors()) out.emplace_back(e.function, e.code);
        return out;
    }

    ScriptedStatusHost host;
};

// Expects seven events. "ready" comes from the dialog, then one event from each of the four calls,
// then the close that follows the worker's return, then the end of the modal run. AddProgress(10)
// records "percent:0" because no total was set; the percent rule below gives 0 for that case.
TEST_F(RunWorkerTest, SuccessTouchesTheDialogOnlyWhileReadyAndClosesItLast) {
    const bool ok = RunWorker(
        host,
        [](StatusDialog& d) {
            EXPECT_TRUE(d.IsReady());
            d.SetCaption("Status");
            d.SetText("Arbeite ...");
            d.ShowProgress();
            d.AddProgress(10);
            return true;
        },
        kDownloadLaunch);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(PendingErrors().empty());
    // Set by the fake if any dialog call came in before the dialog was ready.
    EXPECT_FALSE(host.record->touchedBeforeReady);
    // The close is the worker's last touch; the modal run may notice it
    // before the close hook has recorded it, so the last two come in either
    // order.
    auto events = host.record->Events();
    ASSERT_EQ(events.size(), 7u);
    // Puts the last two events into one fixed order, so the comparison does not depend on which
    // thread recorded first.
    if (events[5] == "modal-end") std::swap(events[5], events[6]);
    const std::vector<std::string> expected{"ready",  "caption:Status", "text:Arbeite ...",
                                            "bar:1",  "percent:0",      "close",
                                            "modal-end"};
    EXPECT_EQ(events, expected);
}

// The worker's own report must stay first, and the launch's pair is added after it, not in its
// place.
TEST_F(RunWorkerTest, FailureKeepsTheWorkersOwnErrorFirstAndAddsTheFallback) {
    const bool ok = RunWorker(
        host,
        [](StatusDialog&) {
            ReportError(0x34, 0x56);
            return false;
        },
        kDownloadLaunch);
    EXPECT_FALSE(ok);
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected{{0x34, 0x56},
                                                                         {0x3F, 0x72}};
    EXPECT_EQ(Errors(), expected);
    // The dialog is closed on failure as well.
    const auto events = host.record->Events();
    EXPECT_NE(std::find(events.begin(), events.end(), "close"), events.end());
}

TEST_F(RunWorkerTest, SilentFailureShowsTheFallbackInTheGenericForm) {
    // With no report from the worker, the fallback is the only error. With an empty second
    // argument it is formatted into the generic text, with the code first and the function second,
    // in lower-case hex.
    EXPECT_FALSE(RunWorker(host, [](StatusDialog&) { return false; }, kDownloadLaunch));
    const auto errors = PendingErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(FormatError(errors[0], ""),
              "Es ist ein Fehler aufgetreten \nCode: 0x72 Funktion: 0x3f ");
}

// The exception does not leave RunWorker; it only makes the run fail, and only the launch's
// fallback pair is queued.
TEST_F(RunWorkerTest, AWorkerThatThrowsCountsAsFailed) {
    EXPECT_FALSE(RunWorker(
        host, [](StatusDialog&) -> bool { throw std::runtime_error("boom"); }, kDownloadLaunch));
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected{{0x3F, 0x72}};
    EXPECT_EQ(Errors(), expected);
}

TEST_F(RunWorkerTest, NoDialogMeansNoWorkerAndAFailure) {
    // Two failure paths run in one loop with a fresh host each time. ClearErrors is called again
    // because the fixture clears the list only once per test.
    for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant == 0 ? "dialog refused" : "window not shown");
        ClearErrors();
        ScriptedStatusHost h;
        h.refuseDialog = variant == 0;
        h.failToShow = variant == 1;
        bool ran = false;
        EXPECT_FALSE(RunWorker(
            h,
            [&ran](StatusDialog&) {
                ran = true;
                return true;
            },
            WorkerLaunch{0x35, 0x71, std::nullopt}));
        // In neither path is the worker run, yet the launch's pair is still reported.
        EXPECT_FALSE(ran);
        const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected{{0x35, 0x71}};
        EXPECT_EQ(Errors(), expected);
    }
}

// The launch's third value, 123456, must already be the dialog's Total() when the worker reads it.
TEST_F(RunWorkerTest, TheLauncherSetsTheTotalBeforeTheWorkerStarts) {
    std::uint32_t seen = 0;
    EXPECT_TRUE(RunWorker(
        host,
        [&seen](StatusDialog& d) {
            seen = d.Total();
            return true;
        },
        WorkerLaunch{0x38, 0x6E, 123456u}));
    EXPECT_EQ(seen, 123456u);
}

// A dialog whose modal run ends as soon as the close is posted and then
// tells the worker so.
class SignallingDialog : public StatusDialog {
public:
    std::mutex m;
    std::condition_variable cv;
    bool modalOver = false;

    // Marks the dialog ready, blocks until a close is posted, then sets the flag under the mutex
    // before notifying. This way a waiter that checks the flag under the same lock cannot miss the
    // signal.
    bool RunModal() override {
        MarkReady();
        WaitForClose();
        {
            std::lock_guard lock(m);
            modalOver = true;
        }
        cv.notify_all();
        return true;
    }
    // Blocks the calling thread until RunModal has set modalOver.
    void WaitForModalEnd() {
        std::unique_lock lock(m);
        cv.wait(lock, [this] { return modalOver; });
    }
};

struct SignallingHost : StatusDialogHost {
    // A non-owning pointer to the last dialog made; the unique_ptr itself goes to the caller.
    SignallingDialog* last = nullptr;
    std::unique_ptr<StatusDialog> CreateStatusDialog() override {
        auto d = std::make_unique<SignallingDialog>();
        last = d.get();
        return d;
    }
};

TEST_F(RunWorkerTest, ReturnsOnlyAfterTheWorkerThreadHasEnded) {
    // The worker closes the dialog early and goes on until the modal run is
    // over; a launcher that did not wait for the thread would return before
    // the worker finished.
    SignallingHost signalling;
    // Atomic because it is written on the worker thread and read on the test thread.
    std::atomic<bool> workerFinished{false};
    EXPECT_TRUE(RunWorker(
        signalling,
        [&](StatusDialog& d) {
            // Posting the close ends the modal run while this worker is still running. RunWorker
            // returns true only if it waited for the thread itself, not just for the modal run.
            d.PostClose();
            // The downcast holds because SignallingHost creates only SignallingDialog objects.
            static_cast<SignallingDialog&>(d).WaitForModalEnd();
            workerFinished = true;
            return true;
        },
        kDownloadLaunch));
    EXPECT_TRUE(workerFinished.load());
}

// A host that notes, in one sequence with the worker's own steps, when it
// was told that the document is the worker's and when it is its own again.
struct OwnershipHost : ScriptedStatusHost {
    std::mutex m;
    std::vector<std::string> sequence;
    // Takes the lock because the host hooks and the worker's own note may come from different
    // threads.
    void Note(const std::string& step) {
        std::lock_guard lock(m);
        sequence.push_back(step);
    }
    void WorkerStarting() override { Note("lent"); }
    void WorkerEnded() override { Note("back"); }
};

TEST_F(RunWorkerTest, TheHostGetsTheDocumentBackOnlyAfterTheWorkerThreadHasEnded) {
    struct Case {
        const char* name;
        bool refuseDialog;
        bool failToShow;
        int outcome;  // 1 success, 0 failure, -1 throws
        std::vector<std::string> expected;
    };
    // Success, failure and an exception must all end with "back" after "worker". When the window
    // is not shown, the thread is lent and returned without running the worker. When no dialog is
    // made, neither hook is called.
    const Case cases[] = {
        {"success", false, false, 1, {"lent", "worker", "back"}},
        {"failure", false, false, 0, {"lent", "worker", "back"}},
        {"throws", false, false, -1, {"lent", "worker", "back"}},
        // The thread exists but never gets to the document.
        {"window not shown", false, true, 1, {"lent", "back"}},
        // No dialog, no thread: the document was never lent.
        {"no dialog", true, false, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnershipHost h;
        h.refuseDialog = c.refuseDialog;
        h.failToShow = c.failToShow;
        // The result is ignored; only the recorded order of "lent", "worker" and "back" is
        // checked.
        RunWorker(
            h,
            [&](StatusDialog&) {
                h.Note("worker");
                if (c.outcome < 0) throw std::runtime_error("boom");
                return c.outcome == 1;
            },
            kDownloadLaunch);
        EXPECT_EQ(h.sequence, c.expected);
    }
}

TEST_F(RunWorkerTest, CancelIsOnlyRecordedUntilTheWorkerLooksAtIt) {
    // Cancel is requested once 300 bytes of progress have been counted, but it takes effect only
    // when the worker polls IsCancelled.
    host.cancelAfterBytes = 300;
    int blocksAfterCancel = -1;
    const bool ok = RunWorker(
        host,
        [&](StatusDialog& d) {
            d.ShowProgress();
            for (int block = 0; block < 10; ++block) {
                d.AddProgress(100);
                if (d.IsCancelled()) {
                    blocksAfterCancel = block;
                    ReportError(0x34, 0x32);
                    return false;
                }
            }
            return true;
        },
        WorkerLaunch{0x3F, 0x72, 1000u});
    EXPECT_FALSE(ok);
    // The worker adds 100 bytes per block, so 300 is reached in block index 2. That is the first
    // poll that sees the cancel.
    EXPECT_EQ(blocksAfterCancel, 2);
    const auto errors = PendingErrors();
    ASSERT_FALSE(errors.empty());
    // The worker's report (0x34, 0x32) comes first and is formatted as the user-cancel message.
    EXPECT_EQ(FormatError(errors[0], ""), "Der Vorgang wurde vom Anwender abgebrochen");
    // 300 of a total of 1000 gives 30 percent.
    EXPECT_EQ(host.record->lastPercent, 30u);
}

struct PercentCase {
    std::uint32_t total;
    std::uint32_t step;
    std::uint32_t expected;
};

// The cases are consistent with percent = step / (total / 100), with 100 whenever total / 100 is
// 0. For example, 99999 / (100000 / 100 = 1000) = 99, and 1000 / (0xFFFFFFFF / 100) = 0.
TEST(StatusDialogPercent, FollowsTheIntegerRuleWithoutClamping) {
    const PercentCase cases[] = {
        {0xFFFFFFFFu, 1000, 0},  // total never set
        {0, 1, 100},             // nothing to move: 100 % at once
        {99, 1, 100},            // below 100 bytes: unit 0
        {1000, 250, 25},
        {1000, 1500, 150},       // no clamping here
        {100000, 99999, 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        ScriptedStatusHost h;
        auto dialog = h.CreateStatusDialog();
        dialog->SetTotal(c.total);
        dialog->AddProgress(c.step);
        EXPECT_EQ(h.record->lastPercent, c.expected);
    }
}

TEST(StatusDialogState, CancelStaysSetAndReadinessEndsWithTheWindow) {
    ScriptedStatusHost h;
    auto dialog = h.CreateStatusDialog();
    EXPECT_FALSE(dialog->IsReady());
    EXPECT_FALSE(dialog->IsCancelled());
    // A second cancel request changes nothing; the flag stays set.
    dialog->RequestCancel();
    dialog->RequestCancel();
    EXPECT_TRUE(dialog->IsCancelled());
    dialog->MarkGone();
    EXPECT_FALSE(dialog->IsReady());
    // Once the window is gone, WaitUntilReady returns false immediately instead of waiting.
    EXPECT_FALSE(dialog->WaitUntilReady());  // never blocks once gone
}

}  // namespace
}  // namespace tarnwick
