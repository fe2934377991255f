/*
 * Runs the checks a write needs before it touches the robot and turns each failure into a Stop
 * holding a reason and the messages to show. ReadFirmware loads the image leniently and, when it
 * holds data, rereads the file strictly through CheckFirmwareRecords. LoadFirmware adds the
 * refusal of an image with no data, where NoDataStop sniffs the file's first bytes to hint at what
 * it is. CheckFits and CheckKernelImage guard the flash limit and the kernel file, and StopEnd
 * turns any Stop into the end of a write with kExitUntouched.
 */
#include "report/checks.h"

#include <cctype>
#include <cstdio>
#include <fstream>

#include "flash/flash.h"
#include "report/mot_check.h"
#include "report/texts.h"
#include "report/utf8_path.h"

namespace kaviro::cli {

WriteEnd StopEnd(const Stop& stop, Language language) {
  WriteEnd end;
  end.exitCode = kExitUntouched;
  end.reason = stop.reason;
  for (const Message& line : stop.lines) {
    // Each line is rendered in the chosen language and joined with single newlines, with none
    // after the last.
    end.text += (end.text.empty() ? "" : "\n") + InLanguage(line, language);
  }
  end.address = stop.address;
  end.limit = stop.limit;
  return end;
}

namespace {

enum class Kind { kText, kIntelHex, kBinary };

// What a file without data records seems to be, from its first bytes: Intel
// HEX starts with ':', a binary holds NULs or many control characters.
Kind KindOfFile(const std::filesystem::path& path) {
  // Only the first 4096 bytes are inspected; a file that cannot be opened reads as zero bytes and
  // so counts as text.
  char head[4096];
  std::ifstream in(path, std::ios::binary);
  in.read(head, sizeof head);
  const auto size = static_cast<std::size_t>(in.gcount());
  std::size_t control = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const auto ch = static_cast<unsigned char>(head[i]);
    if (ch == 0) return Kind::kBinary;
    // Tab, line feed, carriage return and form feed are normal in text and are not counted.
    if (ch < 0x20 && ch != '\t' && ch != '\n' && ch != '\r' && ch != '\f') ++control;
  }
  // More than one control byte per hundred marks a binary: of 4096 bytes, 41 are enough (4100 >
  // 4096) and 40 are not.
  if (control * 100 > size) return Kind::kBinary;
  std::size_t first = 0;
  while (first < size && std::isspace(static_cast<unsigned char>(head[first]))) ++first;
  // Leading whitespace is skipped, so a HEX file that starts with blank lines is still recognised.
  return first < size && head[first] == ':' ? Kind::kIntelHex : Kind::kText;
}

// Where the conversion that the hint shows would put the S-records.
std::string ConvertedName(const std::string& file) {
  std::filesystem::path out = PathFromUtf8(file);
  // "fw.hex" becomes "fw.mot"; a file already named "fw.mot" would map onto itself, so it becomes
  // "fw.srec.mot" instead.
  out.replace_extension(".mot");
  if (PathToUtf8(out) == file) out.replace_extension(".srec.mot");
  return PathToUtf8(out);
}

}  // namespace

bool ReadFirmware(const std::string& file, bool ignoreChecksums, Audience audience,
                  ImageBytes* image, std::int32_t* length, MotLoadStats* stats, Stop* stop) {
  MotLoadError error;
  *image = LoadMotImage(PathFromUtf8(file), length, &error, stats);
  // A null image means the lenient loader could not read the file at all; the loader's error text
  // is passed on.
  if (!*image) {
    stop->reason = Reason::kFirmwareUnreadable;
    stop->lines.push_back(Say(texts::kCannotRead, file.c_str(), MotLoadErrorText(error).c_str()));
    return false;
  }
  // The strict check runs only when the load found data, leaving an empty image to the no-data
  // stop; on failure the image is dropped so no bytes of a damaged file reach the caller.
  if (*length > 0 && !CheckFirmwareRecords(file, ignoreChecksums, stop, audience)) {
    image->reset();
    return false;
  }
  return true;
}

bool LoadFirmware(const std::string& file, ImageBytes* image, std::int32_t* length, Stop* stop,
                  bool ignoreChecksums, Audience audience) {
  if (!ReadFirmware(file, ignoreChecksums, audience, image, length, nullptr, stop)) return false;
  // A file without a single data record (a log or a binary picked by
  // mistake) loads as an empty image: writing it would erase the robot,
  // write nothing and still end with "The firmware has been written.".
  if (*length == 0) {
    image->reset();
    NoDataStop(file, stop);
    return false;
  }
  return true;
}

namespace {

// What is wrong with the file, and where.
Message DamageText(const MotDamage& damage) {
  using Kind = MotDamage::Kind;
  const auto line = static_cast<long long>(damage.line);
  switch (damage.kind) {
    // These kinds, like any the switch does not name, fall to the generic unreadable text after
    // it.
    case Kind::kNone:
    case Kind::kUnreadable:
      break;
    case Kind::kNotARecord:
      return Say(texts::kDamagedNotARecord, line);
    case Kind::kUnknownType:
      return Say(texts::kDamagedType, line, static_cast<char>(damage.character));
    case Kind::kNotHex: {
      // A byte outside printable ASCII is shown by its value.
      char shown[8];
      // Printable characters other than the space are shown as they are; anything else, e.g. a
      // tab, shows as "\x09", which with its terminator fits the eight bytes.
      if (damage.character > 0x20 && damage.character < 0x7F) {
        shown[0] = static_cast<char>(damage.character);
        shown[1] = '\0';
      } else {
        std::snprintf(shown, sizeof shown, "\\x%02X", unsigned{damage.character});
      }
      return Say(texts::kDamagedNotHex, line, damage.column, static_cast<const char*>(shown));
    }
    case Kind::kCutShort:
      return Say(texts::kDamagedCutShort, line);
    case Kind::kCountMismatch:
      // 2 * count is the digit count the record's byte count calls for, at two hex digits per
      // byte.
      return Say(texts::kDamagedCount, line, damage.count, damage.present, 2 * damage.count);
    case Kind::kCountTooSmall:
      return Say(texts::kDamagedCountTooSmall, line, damage.count, damage.minimum);
    case Kind::kChecksum:
      return Say(texts::kDamagedChecksum, line, damage.found, damage.expected);
    case Kind::kNoEnd:
      return Say(texts::kDamagedNoEnd, line);
    case Kind::kCountRecord:
      return Say(texts::kDamagedCountRecord, line, damage.count, damage.present);
    case Kind::kAfterEnd:
      return Say(texts::kDamagedAfterEnd, line, static_cast<long long>(damage.end));
  }
  return Say(texts::kDamagedUnreadable);
}

}  // namespace

bool CheckFirmwareRecords(const std::string& file, bool ignoreChecksums, Stop* stop,
                          Audience audience) {
  const MotDamage damage = CheckMotFile(PathFromUtf8(file), ignoreChecksums);
  if (damage.kind == MotDamage::Kind::kNone) return true;
  stop->reason = Reason::kFirmwareDamaged;
  stop->lines.push_back(Compose(texts::kDamaged, {Message{file, file}, DamageText(damage)}));
  stop->lines.push_back(Say(texts::kDamagedWhy));
  // The hint about ignoring checksums is added only for a checksum fault and only for the
  // command-line audience.
  if (damage.kind == MotDamage::Kind::kChecksum && audience == Audience::kCommandLine) {
    stop->lines.push_back(Say(texts::kDamagedChecksumOption));
  }
  return false;
}

void NoDataStop(const std::string& file, Stop* stop) {
  stop->reason = Reason::kNoData;
  stop->lines.push_back(Say(texts::kNoData, file.c_str()));
  // The file is sniffed only to choose an extra hint; plain text gets no line beyond the no-data
  // one.
  switch (KindOfFile(PathFromUtf8(file))) {
    case Kind::kIntelHex:
      stop->lines.push_back(Say(texts::kLooksIntelHex, file.c_str(), ConvertedName(file).c_str()));
      break;
    case Kind::kBinary:
      stop->lines.push_back(Say(texts::kLooksBinary));
      break;
    case Kind::kText:
      break;
  }
}

std::uint32_t DefaultFlashSize() { return KERNEL_BASE; }

Message TooBigText(std::uint32_t at, std::uint32_t flashSize, Audience audience) {
  const auto address = static_cast<unsigned>(at);
  const auto end = static_cast<unsigned>(flashSize);
  // At the default the limit is where the RAM begins: raising it helps no robot.
  if (flashSize == DefaultFlashSize()) return Say(texts::kTooBigForAnyRobot, address, end);
  return audience == Audience::kWebPage ? Say(texts::kTooBigWeb, address, end)
                                        : Say(texts::kTooBig, address, end);
}

bool CheckFits(const ImagePlan& plan, std::uint32_t flashSize, Stop* stop, Audience audience) {
  // A negative firstBeyond means no data lies at or beyond the limit.
  if (plan.firstBeyond < 0) return true;
  stop->reason = Reason::kImageTooBig;
  // Address and limit go into the Stop so StopEnd can carry them into the end report.
  stop->address = plan.firstBeyond;
  stop->limit = flashSize;
  const auto at = static_cast<unsigned>(plan.firstBeyond);
  const auto end = static_cast<unsigned>(flashSize);
  stop->lines.push_back(TooBigText(at, end, audience));
  return false;
}

bool CheckKernelImage(const std::filesystem::path& file, const std::string& name, Stop* stop) {
  std::int32_t length = 0;
  const ImageBytes kernel = LoadMotImage(file, &length);
  // The payload is the length beyond KERNEL_BASE and must be 1 to 0xFFFF bytes; an unloadable
  // file, one ending at or below KERNEL_BASE, or one running on past that all stop.
  const std::int32_t payload = length - static_cast<std::int32_t>(KERNEL_BASE);
  if (kernel && payload > 0 && payload <= 0xFFFF) return true;
  const std::string path = PathToUtf8(file);
  stop->reason = Reason::kKernelFileMissing;
  // One line names the kernel as the write knows it, the other the full path that was read.
  stop->lines.push_back(Say(kaviro::texts::kKernelUnreadable, name.c_str()));
  stop->lines.push_back(Say(texts::kKernelInvalid, path.c_str()));
  return false;
}

}  // namespace kaviro::cli
