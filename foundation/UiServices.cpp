/*
 * Carries out the prompt services and the view without windows. Prompt() returns the installed
 * service, or the headless one when none is set. HeadlessPrompt prints to standard error and
 * answers Yes or OK. ScriptedPrompt replays queued answers and records every question.
 * HeadlessView keeps what a worker hands it under its mutex m, then sets the global hand-over or
 * recovery event once the lock is released.
 */
#include "foundation/UiServices.h"

#include <cerrno>

#include "foundation/AppState.h"
#include "foundation/Globals.h"
#include "foundation/Trace.h"

namespace {
HeadlessPrompt g_headlessPrompt;
std::atomic<PromptService*> g_prompt{nullptr};
}  // namespace

int HeadlessPrompt::MessageBox(WStringView text, WStringView caption, unsigned style) {
  fprintf(stderr, "[%s] %s\n", ToUtf8(caption).c_str(), ToUtf8(text).c_str());
  unsigned buttons = style & kMbButtonsMask;
  // Only the button bits count, e.g. kMbYesNo|kMbIconQuestion = 0x24 masks to 0x4 and gets kIdYes.
  if (buttons == kMbYesNo || buttons == kMbYesNoCancel) return kIdYes;
  return kIdOk;
}

void ScriptedPrompt::Push(int answer) {
  std::lock_guard<std::mutex> lock(m_);
  answers_.push_back(answer);
}

int ScriptedPrompt::MessageBox(WStringView text, WStringView caption, unsigned style) {
  std::lock_guard<std::mutex> lock(m_);
  asked_.push_back(Asked{WString(text), WString(caption), style});
  // Answers are used in the order they were pushed. Once the script runs out, yes/no styles get
  // No, the opposite of the headless default.
  if (!answers_.empty()) {
    int a = answers_.front();
    answers_.pop_front();
    return a;
  }
  unsigned buttons = style & kMbButtonsMask;
  return (buttons == kMbYesNo || buttons == kMbYesNoCancel) ? kIdNo : kIdOk;
}

std::vector<ScriptedPrompt::Asked> ScriptedPrompt::asked() const {
  std::lock_guard<std::mutex> lock(m_);
  return asked_;
}

size_t ScriptedPrompt::remaining() const {
  std::lock_guard<std::mutex> lock(m_);
  return answers_.size();
}

PromptService& Prompt() {
  // Null (never set, or reset by SetPromptService(nullptr)) falls back to the headless prompt.
  PromptService* p = g_prompt.load();
  return p ? *p : g_headlessPrompt;
}

void SetPromptService(PromptService* service) { g_prompt = service; }

int ShowMessageArgs(unsigned style, WStringView format, FmtArgs args) {
  // Shown whole: a message naming a long path is never cut mid-sentence.
  return Prompt().MessageBox(FormatWArgs(format, args), kProductName, style);
}

int ShowLastError() {
  // With no text, ErrorMsg records errno's text as the last error, which is then shown.
  ErrorMsg(nullptr, nullptr);
  return ShowError(u"%s", LastErrorText());
}

// ---- headless view ----

void HeadlessView::OperationStarted() {
  std::lock_guard<std::mutex> lock(m);
  started = true;
}

void HeadlessView::FoundItems(std::vector<FoundItem>& items, int percent) {
  {
    std::lock_guard<std::mutex> lock(m);
    for (auto& i : items) found.push_back(std::move(i));
    lastPercent = percent;
  }
  // Cleared outside the lock so the caller gets back an empty vector to refill.
  items.clear();
  if (g_eventHandover) g_eventHandover->Set();
}

void HeadlessView::StatusItems(std::vector<StatusItem>& items, int) {
  {
    std::lock_guard<std::mutex> lock(m);
    statuses.insert(statuses.end(), items.begin(), items.end());
  }
  items.clear();
  if (g_eventHandover) g_eventHandover->Set();
}

void HeadlessView::ProgressText(int, WStringView text) {
  std::lock_guard<std::mutex> lock(m);
  progress.emplace_back(text);
}

void HeadlessView::SetRecoveryList(std::vector<RecoveryListEntry> list) {
  std::lock_guard<std::mutex> lock(m);
  toRecover_ = std::move(list);
  nextToRecover_ = 0;
}

void HeadlessView::FillRecoveryList(std::vector<RecoveryListEntry>& list) {
  {
    std::lock_guard<std::mutex> lock(m);
    list.clear();
    // For example, 250 entries go out as 100, 100, 50, then none; a short batch tells the worker
    // the list is exhausted.
    while (nextToRecover_ < toRecover_.size() && list.size() < size_t(kRecoveryListSize))
      list.push_back(toRecover_[nextToRecover_++]);
  }
  if (g_eventRecovery) g_eventRecovery->Set();
}

namespace {
HeadlessLogWriter g_headlessLogWriter = nullptr;
}  // namespace

void SetHeadlessLogWriter(HeadlessLogWriter writer) { g_headlessLogWriter = writer; }

void HeadlessView::LogLine(WStringView line) {
  std::lock_guard<std::mutex> lock(m);
  log.emplace_back(line);
  // The writer runs under m, so it receives lines in the same order as log.
  if (g_headlessLogWriter) g_headlessLogWriter(log.back());
  if (echoLog) fprintf(stderr, "%s\n", ToUtf8(log.back()).c_str());
}

void HeadlessView::OperationEnded(int64_t itemsFound) {
  std::lock_guard<std::mutex> lock(m);
  ended = true;
  itemsFoundAtEnd = itemsFound;
}
