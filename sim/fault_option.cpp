// `--fault NAME[=VALUE]` of kaviro-sim, kept with the model so that tests on
// every platform can check it.
#include "sim/robot.h"

namespace kaviro::sim {
namespace {

// Checked after every digit, so the long long never overflows; "2147483648" fails at its last
// digit.
constexpr long kNumberMax = 0x7FFFFFFF;

}  // namespace

bool ParseNumber(const std::string& text, long* value) {
  // Needs a digit after the prefix: a bare "0x" is read as decimal and fails at the 'x'. No sign
  // is accepted, so a parsed value is never negative.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::size_t start = hex ? 2 : 0;
  // An empty text fails, so a fault with a missing value is rejected.
  if (text.size() <= start) return false;
  long long result = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    result = result * (hex ? 16 : 10) + digit;
    if (result > kNumberMax) return false;
  }
  *value = static_cast<long>(result);
  return true;
}

namespace {

// "A:B"; without a colon B is left alone when it may be left out.
bool ParsePair(const std::string& text, bool secondOptional, long* first, long* second) {
  const std::size_t colon = text.find(':');
  // Without a colon, only first is set; second keeps what the caller gave it.
  if (colon == std::string::npos) return secondOptional && ParseNumber(text, first);
  return ParseNumber(text.substr(0, colon), first) && ParseNumber(text.substr(colon + 1), second);
}

// Member pointers let a single loop set a different field of Faults for each name.
struct ByteFault {
  const char* name;
  int Faults::*field;
};
constexpr ByteFault kByteFaults[] = {
    {"wrong-sync", &Faults::wrongSyncAnswer},
    {"erase-answer", &Faults::eraseAnswer},
    {"download-answer", &Faults::downloadAnswer},
};

struct CountFault {
  const char* name;
  int Faults::*field;
  long least;
};
constexpr CountFault kCountFaults[] = {
    {"sync-at", &Faults::syncAnswerAttempt, 1},
    {"erase-zeros", &Faults::eraseZeros, 0},
};

struct AddressFault {
  const char* name;
  long Faults::*field;
};
constexpr AddressFault kAddressFaults[] = {
    {"kernel-echo", &Faults::kernelEchoIndex},
    {"write-fail", &Faults::writeFailAddress},
    {"no-write-answer", &Faults::noWriteAnswerAddress},
    {"no-verify-answer", &Faults::noVerifyAnswerAddress},
    {"bad-command-echo", &Faults::badCommandEchoAddress},
    {"bad-address-echo", &Faults::badAddressEchoAddress},
    {"hid-silent-after", &Faults::hidSilentAfter},
    {"unplug-after", &Faults::unplugAfter},
};

// The fault's value, or false when the text does not fit it.
bool Apply(const std::string& name, bool hasValue, const std::string& value, Faults* faults,
           bool* known) {
  *known = true;
  // second starts at -1 so that an omitted B stays visible: reset-noise turns it into a count of
  // 1, and bad-sum stores it, which H8 reads as no limit on repeats.
  long number = 0, second = -1;
  if (name == "no-sync") {
    if (hasValue) return false;
    faults->noSyncAnswer = true;
    return true;
  }
  if (name == "write-answer") {
    // Both parts are required, and only the answer byte is capped; e.g. "0x100:0xAA" sets address
    // 0x100 and answer 0xAA.
    if (!ParsePair(value, false, &number, &second) || second > 0xFF) return false;
    faults->writeAnswerAddress = number;
    faults->writeAnswer = static_cast<int>(second);
    return true;
  }
  if (name == "reset-noise") {
    // "0x41" gives byte 0x41 sent once, and "0x41:5" sends it five times; a count of 0 is allowed.
    if (!ParsePair(value, true, &number, &second) || number > 0xFF || second > 1024) return false;
    faults->resetNoiseByte = static_cast<int>(number);
    faults->resetNoiseCount = second < 0 ? 1 : static_cast<int>(second);
    return true;
  }
  if (name == "bad-sum") {
    // Both numbers are bounded only by ParseNumber, so the cast to int keeps their value.
    if (!ParsePair(value, true, &number, &second)) return false;
    faults->badSumAddress = number;
    faults->badSumTimes = static_cast<int>(second);
    return true;
  }
  for (const ByteFault& f : kByteFaults) {
    if (name != f.name) continue;
    // A byte fault takes one number from 0 to 0xFF; a colon makes ParseNumber fail.
    if (!ParseNumber(value, &number) || number > 0xFF) return false;
    faults->*f.field = static_cast<int>(number);
    return true;
  }
  for (const CountFault& f : kCountFaults) {
    if (name != f.name) continue;
    // sync-at must be at least 1, while erase-zeros may be 0.
    if (!ParseNumber(value, &number) || number < f.least || number > 0xFFFF) return false;
    faults->*f.field = static_cast<int>(number);
    return true;
  }
  for (const AddressFault& f : kAddressFaults) {
    if (name != f.name) continue;
    if (!ParseNumber(value, &number)) return false;
    faults->*f.field = number;
    return true;
  }
  *known = false;
  return false;
}

}  // namespace

bool ParseFaultOption(const std::string& text, Faults* faults, std::string* error) {
  // The name is everything before the first '='; "no-sync=" has a value, even an empty one, and is
  // rejected.
  const std::size_t equals = text.find('=');
  const std::string name = text.substr(0, equals);
  const bool hasValue = equals != std::string::npos;
  bool known;
  if (Apply(name, hasValue, hasValue ? text.substr(equals + 1) : std::string(), faults, &known)) {
    return true;
  }
  // error may be null. A known fault quotes the whole text, an unknown one only its name.
  if (error) {
    *error = known ? "fault '" + text + "': missing or bad value" : "unknown fault '" + name + "'";
  }
  return false;
}

}  // namespace kaviro::sim
