#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "image/file_reader.h"
#include "image/image.h"

namespace kaviro {

int HexDigitValue(int ch) {
  if (ch >= 'A' && ch <= 'Z') return ch - 55;
  if (ch >= 'a' && ch <= 'z') return ch - 87;
  if (ch >= '0' && ch <= '9') return ch - 48;
  return 0;
}

namespace {

constexpr std::array<std::uint8_t, 256> MakeDigitTable() {
  std::array<std::uint8_t, 256> table{};
  for (int ch = 0; ch < 256; ++ch) {
    if (ch >= 'A' && ch <= 'Z') table[ch] = static_cast<std::uint8_t>(ch - 55);
    if (ch >= 'a' && ch <= 'z') table[ch] = static_cast<std::uint8_t>(ch - 87);
    if (ch >= '0' && ch <= '9') table[ch] = static_cast<std::uint8_t>(ch - 48);
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> kDigit = MakeDigitTable();

constexpr size_t kPieceMax = MOT_LINE_MAX - 1;  // characters one read delivers
constexpr size_t kChunk = 1 << 20;              // bytes asked of the system per read

// Cuts a file into the pieces a text-mode line read would deliver: up to and
// including the line feed, at most kPieceMax characters, CR LF read as LF.
class PieceReader {
 public:
  explicit PieceReader(FileReader& file) : file_(file), buf_(kChunk + MOT_LINE_MAX) {}

  // The next piece, valid until the next call. False at the end of the file
  // or on a read error (failed() tells which).
  bool Next(const char** text, size_t* length) {
    if (end_ - pos_ < MOT_LINE_MAX && !eof_ && !Fill()) return false;
    if (pos_ == end_) return false;
    const char* start = buf_.data() + pos_;
    const size_t window = std::min<size_t>(end_ - pos_, MOT_LINE_MAX);
    const char* lf = static_cast<const char*>(std::memchr(start, '\n', window));
    if (lf) {
      const size_t raw = static_cast<size_t>(lf - start) + 1;
      const size_t cooked = raw - (raw >= 2 && lf[-1] == '\r' ? 1 : 0);
      if (cooked <= kPieceMax) {
        // Read in place: the CR of a CR LF pair counts as digit 0 just as the
        // LF standing in its place would, so only the length differs.
        pos_ += raw;
        *text = start;
        *length = raw;
        return true;
      }
    }
    // A line longer than one read: copy one piece out, folding CR LF.
    size_t n = 0;
    while (n < kPieceMax && pos_ < end_) {
      char c = buf_[pos_++];
      if (c == '\r' && pos_ < end_ && buf_[pos_] == '\n') c = buf_[pos_++];
      piece_[n++] = c;
      if (c == '\n') break;
    }
    *text = piece_;
    *length = n;
    return true;
  }

  bool failed() const { return failed_; }

 private:
  // Moves the unread rest to the front and reads until the buffer is full or
  // the file ends.
  bool Fill() {
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
    while (end_ < buf_.size() && !eof_) {
      const long got = file_.Read(buf_.data() + end_, buf_.size() - end_);
      if (got < 0) {
        failed_ = true;
        return false;
      }
      if (got == 0) eof_ = true;
      end_ += static_cast<size_t>(got);
    }
    return true;
  }

  FileReader& file_;
  std::vector<char> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
  bool failed_ = false;
  char piece_[kPieceMax];
};

struct Loader {
  std::uint8_t* image;
  std::int32_t length = 0;
  MotLoadError error;

  // Digit at position k of the piece; positions past its end read as 0.
  static int At(const char* text, size_t length, size_t k) {
    return k < length ? kDigit[static_cast<std::uint8_t>(text[k])] : 0;
  }

  // False when a data byte lies outside the work image.
  bool Record(const char* text, size_t size) {
    if (size < 2 || text[0] != 'S') return true;
    int w;
    switch (text[1]) {
      case '1':
        w = 2;
        break;
      case '2':
        w = 3;
        break;
      case '3':
        w = 4;
        break;
      default:
        return true;
    }
    const int count = 16 * At(text, size, 2) + At(text, size, 3);
    const int n = count - w - 1;
    if (n <= 0) return true;
    std::uint32_t address = 0;
    for (int k = 0; k < 2 * w; ++k)
      address = 16 * address + static_cast<std::uint32_t>(At(text, size, 4 + k));
    const std::uint64_t last = std::uint64_t{address} + static_cast<std::uint64_t>(n) - 1;
    if (last >= static_cast<std::uint64_t>(MOT_SPACE_SIZE)) {
      // Report the first byte that does not fit.
      error.kind = MotLoadError::Kind::kAddressOutOfRange;
      error.address = address >= static_cast<std::uint32_t>(MOT_SPACE_SIZE)
                          ? address
                          : static_cast<std::uint32_t>(MOT_SPACE_SIZE);
      return false;
    }
    size_t p = 4 + 2 * static_cast<size_t>(w);
    std::uint8_t* out = image + address;
    if (p + 2 * static_cast<size_t>(n) <= size) {
      const auto* digits = reinterpret_cast<const std::uint8_t*>(text + p);
      for (int i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(16 * kDigit[digits[2 * i]] + kDigit[digits[2 * i + 1]]);
    } else {
      for (int i = 0; i < n; ++i, p += 2)
        out[i] = static_cast<std::uint8_t>(16 * At(text, size, p) + At(text, size, p + 1));
    }
    length = std::max(length, static_cast<std::int32_t>(last + 1));
    return true;
  }
};

ImageBytes Fail(MotLoadError* error, MotLoadError::Kind kind, int sysError,
                std::uint32_t address = 0) {
  if (error) *error = MotLoadError{kind, sysError, address};
  return nullptr;
}

}  // namespace

ImageBytes LoadMotImage(const std::filesystem::path& path, std::int32_t* length,
                        MotLoadError* error) {
  std::unique_ptr<std::uint8_t[]> work(new (std::nothrow) std::uint8_t[MOT_SPACE_SIZE]);
  if (!work) return Fail(error, MotLoadError::Kind::kNoMemory, 0);
  FileReader file;
  if (!file.Open(path)) return Fail(error, MotLoadError::Kind::kOpen, file.Error());
  std::memset(work.get(), 0xFF, MOT_SPACE_SIZE);

  Loader loader{work.get(), 0, {}};
  PieceReader pieces(file);
  const char* text;
  size_t size;
  while (pieces.Next(&text, &size)) {
    if (!loader.Record(text, size)) return Fail(error, loader.error.kind, 0, loader.error.address);
  }
  // A read error part-way would leave a partial program that looks complete.
  if (pieces.failed()) return Fail(error, MotLoadError::Kind::kOpen, file.Error());

  ImageBytes result(new (std::nothrow) std::uint8_t[static_cast<size_t>(loader.length)]);
  if (!result) return Fail(error, MotLoadError::Kind::kNoMemory, 0);
  std::memcpy(result.get(), work.get(), static_cast<size_t>(loader.length));
  if (length) *length = loader.length;
  if (error) *error = MotLoadError{};
  return result;
}

std::string MotLoadErrorText(const MotLoadError& error) {
  switch (error.kind) {
    case MotLoadError::Kind::kNone:
      return "no error";
    case MotLoadError::Kind::kOpen:
      return SystemErrorText(error.sysError);
    case MotLoadError::Kind::kAddressOutOfRange: {
      char text[96];
      std::snprintf(text, sizeof text, "data at address 0x%X lies beyond the 1 MiB address space",
                    static_cast<unsigned>(error.address));
      return text;
    }
    case MotLoadError::Kind::kNoMemory:
      return "not enough memory";
  }
  return "unknown error";
}

}  // namespace kaviro
