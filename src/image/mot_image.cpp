#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "image/file_reader.h"
#include "image/image.h"

namespace kaviro {

namespace {

// The digit rule: any letter counts on from 10, so 'G' is 16 and 'Z' 35.
constexpr int DigitRule(int ch) {
  if (ch >= 'A' && ch <= 'Z') return ch - 55;
  if (ch >= 'a' && ch <= 'z') return ch - 87;
  if (ch >= '0' && ch <= '9') return ch - 48;
  return 0;
}

// The same rule in a form without branches or tables, which the compiler
// can turn into vector code (see DecodeBytes).
constexpr std::uint8_t Digit(std::uint8_t ch) {
  const auto decimal = static_cast<std::uint8_t>(ch - '0');
  const auto letter = static_cast<std::uint8_t>((ch | 0x20) - 'a');  // either case
  return decimal < 10 ? decimal : (letter < 26 ? static_cast<std::uint8_t>(letter + 10) : 0);
}

constexpr bool DigitAgreesWithTheRule() {
  for (int ch = 0; ch < 256; ++ch)
    if (Digit(static_cast<std::uint8_t>(ch)) != DigitRule(ch)) return false;
  return true;
}
static_assert(DigitAgreesWithTheRule());

// count bytes from their 2 * count digits: the loop the load spends most of
// its time in. Sixteen at a time through local arrays, a loop of a fixed
// length over memory nothing else can reach, which compilers vectorise at
// their usual optimisation (SSE2 on x86-64); the rest one by one.
void DecodeBytes(const std::uint8_t* digits, std::uint8_t* out, int count) {
  constexpr int kLane = 16;
  int i = 0;
  for (; i + kLane <= count; i += kLane) {
    std::uint8_t in[2 * kLane];
    std::uint8_t bytes[kLane];
    std::memcpy(in, digits + 2 * i, sizeof in);
    for (int k = 0; k < kLane; ++k)
      bytes[k] = static_cast<std::uint8_t>(16 * Digit(in[2 * k]) + Digit(in[2 * k + 1]));
    std::memcpy(out + i, bytes, sizeof bytes);
  }
  for (; i < count; ++i)
    out[i] = static_cast<std::uint8_t>(16 * Digit(digits[2 * i]) + Digit(digits[2 * i + 1]));
}

constexpr size_t kPieceMax = MOT_LINE_MAX - 1;  // characters one read delivers
// Bytes asked of the system per read: small enough to stay in the cache.
constexpr size_t kChunk = 1 << 16;

// Cuts a file into the pieces a text-mode line read would deliver: up to and
// including the line feed, at most kPieceMax characters. Pieces are read in
// place, a CR LF pair as it stands (see Next).
class PieceReader {
 public:
  explicit PieceReader(FileReader& file) : file_(file), buf_(new (std::nothrow) char[kSize]) {}

  // False when there was no memory for the buffer.
  bool ready() const { return buf_ != nullptr; }

  // The next piece, in place and valid until the next call. False at the
  // end of the file or on a read error (failed() tells which).
  bool Next(const char** text, size_t* length) {
    if (end_ - pos_ < kPieceMax && !eof_ && !Fill()) return false;
    if (pos_ == end_) return false;
    // A piece ends after its line feed, or after kPieceMax characters of a
    // longer line. A CR before the LF stays in place: it reads as digit 0,
    // as the LF that a text-mode read leaves of the pair would, and where
    // the cut falls between the two, the piece holding the LF alone is no
    // record.
    const char* start = buf_.get() + pos_;
    size_t size = std::min(end_ - pos_, kPieceMax);
    if (const void* lf = std::memchr(start, '\n', size))
      size = static_cast<size_t>(static_cast<const char*>(lf) - start) + 1;
    pos_ += size;
    *text = start;
    *length = size;
    return true;
  }

  bool failed() const { return failed_; }

 private:
  // Moves the unread rest to the front and reads until the buffer is full or
  // the file ends.
  bool Fill() {
    std::memmove(buf_.get(), buf_.get() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
    while (end_ < kSize && !eof_) {
      const long got = file_.Read(buf_.get() + end_, kSize - end_);
      if (got < 0) {
        failed_ = true;
        return false;
      }
      if (got == 0) eof_ = true;
      end_ += static_cast<size_t>(got);
    }
    return true;
  }

  static constexpr size_t kSize = kChunk + MOT_LINE_MAX;

  FileReader& file_;
  std::unique_ptr<char[]> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
  bool failed_ = false;
};

struct Loader {
  std::uint8_t* image;
  std::int32_t length = 0;
  MotLoadError error;
  MotLoadStats stats;

  // Digit at position k of the piece; positions past its end read as 0.
  static int At(const char* text, size_t size, size_t k) {
    return k < size ? Digit(static_cast<std::uint8_t>(text[k])) : 0;
  }

  // False when a data byte lies outside the work image.
  bool Record(const char* text, size_t size) {
    if (size < 2 || text[0] != 'S' || text[1] < '1' || text[1] > '3') return true;
    const int w = text[1] - '0' + 1;  // address bytes of S1, S2, S3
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
      DecodeBytes(reinterpret_cast<const std::uint8_t*>(text + p), out, n);
    } else {
      for (int i = 0; i < n; ++i, p += 2)
        out[i] = static_cast<std::uint8_t>(16 * At(text, size, p) + At(text, size, p + 1));
    }
    length = std::max(length, static_cast<std::int32_t>(last + 1));
    ++stats.records;
    stats.dataBytes += n;
    return true;
  }
};

ImageBytes Fail(MotLoadError* error, MotLoadError::Kind kind, int sysError,
                std::uint32_t address = 0) {
  if (error) *error = MotLoadError{kind, sysError, address};
  return nullptr;
}

}  // namespace

int HexDigitValue(int ch) { return DigitRule(ch); }

ImageBytes LoadMotImage(const std::filesystem::path& path, std::int32_t* length,
                        MotLoadError* error, MotLoadStats* stats) {
  std::unique_ptr<std::uint8_t[]> work(new (std::nothrow) std::uint8_t[MOT_SPACE_SIZE]);
  if (!work) return Fail(error, MotLoadError::Kind::kNoMemory, 0);
  FileReader file;
  if (!file.Open(path)) return Fail(error, MotLoadError::Kind::kOpen, file.Error());
  std::memset(work.get(), 0xFF, MOT_SPACE_SIZE);

  Loader loader{work.get(), 0, {}, {}};
  PieceReader pieces(file);
  if (!pieces.ready()) return Fail(error, MotLoadError::Kind::kNoMemory, 0);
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
  if (stats) *stats = loader.stats;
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
