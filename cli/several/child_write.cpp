/*
 * Runs one robot's write as a child copy of this program in JSON mode and turns its output back
 * into events and a ChildEnd. Start builds the command line, launches the child and starts a
 * reader thread. Read splits the combined output into lines and passes JSON events to onEvent_ and
 * any other line to onStray_. Along the way it records the end line, the last warning and whether
 * the write began. Interrupt forwards a signal and records its kind for the child's interrupt
 * event. Finish must run after Start: it joins the reader, waits for the exit status, and builds
 * the result from the end event, or without one from what was recorded.
 */
#include "several/child_write.h"

#include <cstdio>

#include "console/console.h"
#include "several/watch_texts.h"

namespace kaviro::cli {

namespace {

// Hands on each line of text that is not empty (without its line end),
// keeping a line cut short in *pending for the next read.
template <typename OnLine>
void TakeLines(std::string* pending, OnLine onLine) {
  // Takes every complete line and leaves any tail without a newline pending. Pending "a\r\nb"
  // hands on "a" and keeps "b".
  for (std::size_t end; (end = pending->find('\n')) != std::string::npos;) {
    std::string line = pending->substr(0, end);
    pending->erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a Windows child's text mode
    if (!line.empty()) onLine(line);
  }
}

// Any other name, including an empty one, counts as a failure.
WriteEnd::Result ResultOf(const std::string& name) {
  return name == "written"   ? WriteEnd::Result::kWritten
         : name == "aborted" ? WriteEnd::Result::kAborted
                             : WriteEnd::Result::kFailed;
}

// A trailing newline yields no empty last line, but an inner blank line is kept: "a\n\nb" gives
// "a", "", "b", and "" gives none.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The end as the child's end event told it.
WriteEnd EndFrom(const Json& event) {
  WriteEnd end;
  end.result = ResultOf(JsonText(event, "result"));
  // A missing exit code defaults to kExitFailed, and a missing address or limit to -1, the same
  // "none" value a Stop uses.
  end.exitCode = static_cast<int>(JsonNumber(event, "exit", kExitFailed));
  end.reason = ReasonFromId(JsonText(event, "reason"));
  end.address = JsonNumber(event, "address", -1);
  end.limit = JsonNumber(event, "limit", -1);
  end.device = JsonText(event, "device");
  end.text = JsonText(event, "text");
  end.line = JsonText(event, "detail");
  // The checklist arrives as one string and is split back into its lines.
  end.checklist = SplitLines(JsonText(event, "checklist"));
  end.note = JsonText(event, "note");
  end.figures.bytes = JsonNumber(event, "bytes");
  end.figures.blocks = static_cast<std::int32_t>(JsonNumber(event, "blocks"));
  end.figures.blankBlocks = static_cast<std::int32_t>(JsonNumber(event, "blank_blocks"));
  end.figures.milliseconds = JsonNumber(event, "ms");
  return end;
}

std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text;
}

}  // namespace

std::vector<std::string> ChildWriteArguments(const SeveralSetup& setup, const std::string& firmware,
                                             const std::string& port) {
  // 16 bytes fit "0x", up to 8 hex digits of a 32-bit value and the terminator.
  char flashSize[16];
  std::snprintf(flashSize, sizeof flashSize, "0x%X", static_cast<unsigned>(setup.flashSize));
  std::vector<std::string> args = {"write", firmware};
  // A USB HID robot: the bridge at port, or the one --hid finds when "".
  if (setup.hid && port.empty()) {
    args.emplace_back("--hid");
  } else {
    // A HID robot with a port names its bridge with --bridge; a serial robot always gets --port.
    args.insert(args.end(), {setup.hid ? "--bridge" : "--port", port});
  }
  // --json and --verbose are always passed, so that the parent receives every step as a parseable
  // event.
  args.insert(args.end(), {"--json", "--verbose", "--lang", LanguageName(setup.language),
                           "--kernel-dir", setup.kernelDir, "--flash-size", flashSize});
  if (!setup.traceFile.empty()) args.insert(args.end(), {"--trace", setup.traceFile});
  // The parent accepted the file with it; the child reads the copy again.
  if (setup.ignoreChecksums) args.emplace_back("--ignore-checksums");
  return args;
}

ChildWrite::ChildWrite(OnEvent onEvent, OnStray onStray)
    : onEvent_(std::move(onEvent)), onStray_(std::move(onStray)) {}

ChildWrite::~ChildWrite() {
  if (reader_.joinable()) reader_.join();
}

bool ChildWrite::Start(const SeveralSetup& setup, const std::string& firmware,
                       const std::string& port, std::string* error) {
  language_ = setup.language;
  const std::filesystem::path self = SelfExecutable();
  if (self.empty()) {
    startError_ = InLanguage(Say(texts::kWatchNoSelf), setup.language);
  } else {
    std::string reason;
    child_ = StartChild(self, ChildWriteArguments(setup, firmware, port), &reason);
    if (!child_)
      startError_ = InLanguage(Say(texts::kChildCannotStart, reason.c_str()), setup.language);
  }
  // On failure ended_ keeps its initial true, so Ended() reports nothing to wait for, and
  // startError_ stays set for Finish to explain.
  if (!child_) {
    *error = startError_;
    return false;
  }
  // ended_ is cleared before the thread starts, so Ended() cannot report true before the reader
  // has run.
  ended_ = false;
  reader_ = std::thread([this] { Read(); });
  return true;
}

void ChildWrite::Read() {
  std::string pending;
  char buffer[4096];
  const auto onLine = [this](const std::string& line) {
    Json event = ParseJsonLine(line);
    const std::string kind = JsonText(event, "event");
    // A line without an event name, such as plain text on the child's error stream, is a stray
    // line.
    if (kind.empty()) {
      onStray_(line);
      return;
    }
    if (kind == "warning") lastWarning_ = JsonText(event, "text");
    // Checks before the write only warn; the write's first step is a status.
    if (kind != "warning") began_ = true;
    if (kind == "end") endLine_ = line;
    // The child may have received a different signal, so its interrupt event is rewritten with the
    // kind and text of what interrupted the parent.
    if (kind == "interrupt" && interrupted_) {
      const kaviro::cli::Interrupt which = interrupt_;
      event["signal"] = InterruptId(which);
      event["text"] = InLanguage(AbortingText(which, Audience::kCommandLine), language_);
    }
    onEvent_(event);
  };
  // Reads until Read returns zero or less, which marks the end of the child's output.
  for (long n; (n = child_->Read(buffer, sizeof buffer)) > 0;) {
    pending.append(buffer, static_cast<std::size_t>(n));
    TakeLines(&pending, onLine);
  }
  // A last line without a newline is handed on as it is; it has not passed through TakeLines'
  // carriage-return and empty-line handling.
  if (!pending.empty()) onLine(pending);
  ended_ = true;
}

void ChildWrite::Interrupt(kaviro::cli::Interrupt which) {
  // interrupt_ is stored before interrupted_, so the reader, once it sees interrupted_ true, also
  // reads the right kind.
  interrupt_ = which;
  interrupted_ = true;
  if (child_) child_->Interrupt(which);
}

ChildEnd ChildWrite::Finish(Language language) {
  // The reader is joined first, so endLine_ and lastWarning_ are complete before they are read
  // here.
  if (reader_.joinable()) reader_.join();
  ChildEnd done;
  // A child that never started counts as exit status kExitFailed.
  done.exitStatus = child_ ? child_->Wait() : kExitFailed;
  done.endLine = endLine_;
  if (!endLine_.empty()) {
    const Json end = ParseJsonLine(endLine_);
    done.end = EndFrom(end);
    done.robotState = JsonText(end, "robot");
    // The one-line explanation prefers the end's detail over its text, with newlines turned into
    // spaces.
    done.why = OneLine(!done.end.line.empty() ? done.end.line : done.end.text);
    return done;
  }
  // No end event: it went wrong before or outside the write. One the parent
  // interrupted before its write said a word had not yet touched the robot.
  if (interrupted_ && !began_ && startError_.empty()) {
    done.end.result = WriteEnd::Result::kAborted;
    done.end.exitCode = kExitAborted;
    done.why = InLanguage(Say(texts::kChildNotStarted), language);
    return done;
  }
  // Without an end event, only exit status kExitAborted counts as aborted. The explanation is the
  // start error, else the last warning, else a generic text with the exit status.
  done.end.result =
      done.exitStatus == kExitAborted ? WriteEnd::Result::kAborted : WriteEnd::Result::kFailed;
  done.end.exitCode = done.exitStatus;
  done.why = !startError_.empty() ? startError_
             : !lastWarning_.empty()
                 ? OneLine(lastWarning_)
                 : InLanguage(Say(texts::kChildNoEnd, done.exitStatus), language);
  return done;
}

}  // namespace kaviro::cli
