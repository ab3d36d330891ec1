/*
 * Test doubles for the log, prompter, progress and transfer-choice ports. Code under test calls
 * them, and a test reads back what they received. Each fake keeps its calls in public vectors or
 * fields, so the test fills the answer queues before the run and inspects the records after it.
 * When a queue runs empty, the answer falls back to a fixed default. Only RecordingLog guards its
 * state with a mutex. RecordingProgress marks only its cancel flag atomic.
 */
#pragma once
// Scripted stand-ins for the ports: they record what the core showed and
// answer from a queue the test fills.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ports/choices.h"
#include "ports/log.h"
#include "ports/progress.h"
#include "ports/prompter.h"

namespace tarnwick::testing {

struct LoggedLine {
    std::string text;
    std::uint32_t colour;
    unsigned effects;
};

// Collects every appended line with its colour and effects, so tests can check both the wording
// and how a line was styled.
class RecordingLog : public Log {
public:
    void AppendLog(const std::string& text, std::uint32_t colour, unsigned effects) override {
        std::lock_guard lock(mutex_);
        lines_.push_back({text, colour, effects});
    }
    // Ignored: only appended lines are recorded, not format changes made between them.
    void SetLogFormat(std::uint32_t, unsigned) override {}
    void ClearLog() override {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    // Returns a copy taken under the lock, so the caller can iterate while another thread keeps
    // logging.
    std::vector<LoggedLine> Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Joins the texts with no separator, so line endings are whatever the appended texts carry
    // themselves.
    std::string Text() const {
        std::lock_guard lock(mutex_);
        std::string all;
        for (const auto& l : lines_) all += l.text;
        return all;
    }

private:
    mutable std::mutex mutex_;
    std::vector<LoggedLine> lines_;
};

struct ShownMessage {
    std::string text;
    MessageIcon icon;
    MessageButtons buttons;
};

class ScriptedPrompter : public Prompter {
public:
    std::deque<MessageAnswer> answers;                 // default: Ok / Yes
    std::deque<std::optional<std::string>> openPaths;  // default: cancel
    std::deque<std::optional<std::string>> savePaths;  // default: cancel
    std::vector<ShownMessage> shown;
    std::vector<FileDialogRequest> openRequests;
    std::vector<FileDialogRequest> saveRequests;

    // Records the message first, so even a message answered from the queue shows up in shown.
    MessageAnswer MessageBox(const std::string& text, MessageIcon icon,
                             MessageButtons buttons) override {
        shown.push_back({text, icon, buttons});
        if (!answers.empty()) {
            auto a = answers.front();
            answers.pop_front();
            return a;
        }
        // With the queue empty, Ok or OkCancel boxes get Ok and every other button set gets Yes,
        // so an unscripted question is always accepted.
        return buttons == MessageButtons::Ok || buttons == MessageButtons::OkCancel
                   ? MessageAnswer::Ok
                   : MessageAnswer::Yes;
    }
    std::optional<std::string> OpenFileDialog(const FileDialogRequest& r) override {
        openRequests.push_back(r);
        return Next(openPaths);
    }
    std::optional<std::string> SaveFileDialog(const FileDialogRequest& r) override {
        saveRequests.push_back(r);
        return Next(savePaths);
    }
    // Never offers a font: always behaves as if the dialog was cancelled.
    std::optional<FontChoice> ChooseFont(const FontChoice&, int, int) override {
        return std::nullopt;
    }

private:
    // An empty queue gives nullopt, which the callers treat as a cancelled dialog; a queued
    // nullopt cancels explicitly.
    static std::optional<std::string> Next(std::deque<std::optional<std::string>>& q) {
        if (q.empty()) return std::nullopt;
        auto v = q.front();
        q.pop_front();
        return v;
    }
};

// A progress object that counts and cancels after a given number of bytes.
class RecordingProgress : public Progress {
public:
    std::atomic<bool> cancelled{false};
    // UINT64_MAX keeps the threshold out of reach in practice, so nothing cancels unless a test
    // lowers it.
    std::uint64_t cancelAfterBytes = UINT64_MAX;
    std::uint32_t total = 0xFFFFFFFF;
    std::uint64_t done = 0;
    std::vector<std::string> texts;
    std::string caption;
    bool progressShown = false;

    void SetText(const std::string& t) override { texts.push_back(t); }
    void SetCaption(const std::string& c) override { caption = c; }
    void SetTotal(std::uint32_t b) override { total = b; }
    // Sums every reported chunk. The cancel flag is set once the running sum reaches the threshold
    // and is never cleared here.
    void AddProgress(std::uint32_t b) override {
        done += b;
        if (done >= cancelAfterBytes) cancelled = true;
    }
    void ShowProgress() override { progressShown = true; }
    void HideProgress() override { progressShown = false; }
    // IsReady always answers true, so callers never wait for this object to come up.
    bool IsCancelled() const override { return cancelled; }
    bool IsReady() const override { return true; }

    std::vector<std::uint32_t> timesLeft;  // every time left shown, in seconds
    bool timeLeftShown = false;
    void ShowTimeLeft(std::uint32_t seconds) override {
        timesLeft.push_back(seconds);
        timeLeftShown = true;
    }
    void HideTimeLeft() override { timeLeftShown = false; }
};

// Answers the transfer choices from queues (default: cancel) and records
// what was offered.
class ScriptedChoices : public Choices {
public:
    // One queued answer per call, taken from the front; each queued nullopt stands for a cancelled
    // choice.
    std::deque<std::optional<InterfaceChoice>> interfaces;
    std::deque<std::optional<std::uint32_t>> components;
    std::deque<std::optional<std::size_t>> variants;
    // Records the offer with its arguments before answering, so a test can check what was offered
    // even when the answer was cancel.
    std::vector<std::pair<InterfaceChoice, bool>> interfaceRequests;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> componentRequests;
    std::vector<std::vector<VariantEntry>> variantRequests;

    std::optional<InterfaceChoice> ChooseInterface(const InterfaceChoice& current,
                                                   bool impexMode) override {
        interfaceRequests.emplace_back(current, impexMode);
        return Next(interfaces);
    }
    std::optional<std::uint32_t> ChooseComponents(std::uint32_t offered,
                                                  std::uint32_t preselected) override {
        componentRequests.emplace_back(offered, preselected);
        return Next(components);
    }
    std::optional<std::size_t> ChooseVariant(const std::vector<VariantEntry>& list) override {
        variantRequests.push_back(list);
        return Next(variants);
    }

private:
    template <typename T>
    static std::optional<T> Next(std::deque<std::optional<T>>& q) {
        if (q.empty()) return std::nullopt;
        auto v = q.front();
        q.pop_front();
        return v;
    }
};

}  // namespace tarnwick::testing
