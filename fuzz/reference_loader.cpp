/*
 * Rebuilds the loader's result straight from the raw file bytes. It drops each CR that comes
 * before an LF, cuts the text into reads, keeps only S1, S2 and S3 records, and places their data
 * bytes in an image whose gaps are 0xFF. Any non-hex character reads as a digit of its own value
 * or 0, and so does any position past the piece. The first data byte at or beyond kSpace ends the
 * load as a failure with an empty image.
 */
#include "reference_loader.h"

namespace kaviro::fuzz {

namespace {

constexpr std::uint64_t kSpace = 0x100000;
constexpr size_t kPieceMax = 3999;

// Letters past F still give values above 15, e.g. 'G' gives 16 and 'z' gives 35; punctuation and
// controls give 0.
int Digit(unsigned char ch) {
  if (ch >= 'A' && ch <= 'Z') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'z') return ch - 'a' + 10;
  if (ch >= '0' && ch <= '9') return ch - '0';
  return 0;
}

// What a text-mode read sees: every CR that comes right before an LF is gone.
std::string TextMode(const std::string& file) {
  std::string text;
  for (size_t i = 0; i < file.size(); ++i)
    if (!(file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n')) text += file[i];
  return text;
}

}  // namespace

ReferenceResult ReferenceLoad(const std::string& file) {
  ReferenceResult result;
  const std::string text = TextMode(file);
  for (size_t start = 0; start < text.size();) {
    // One read: through the line feed, at most kPieceMax characters.
    size_t end = start;
    while (end < text.size() && end - start < kPieceMax && text[end] != '\n') ++end;
    // The line feed is taken only when the read stopped at it below the limit; a piece cut at
    // kPieceMax leaves the LF as a one-character line, which the size check below skips.
    if (end < text.size() && end - start < kPieceMax) ++end;  // the line feed itself
    const std::string line = text.substr(start, end - start);
    start = end;
    auto At = [&line](size_t k) { return k < line.size() ? Digit(line[k]) : 0; };

    if (line.size() < 2 || line[0] != 'S') continue;
    int w;
    if (line[1] == '1') {
      w = 2;
    } else if (line[1] == '2') {
      w = 3;
    } else if (line[1] == '3') {
      w = 4;
    } else {
      continue;
    }
    // Count covers the address bytes, the data and the checksum, so an S1 count of 0x13 leaves 19
    // - 2 - 1 = 16 data bytes; a smaller count gives none.
    const int count = 16 * At(2) + At(3);
    const int n = count - w - 1;
    std::uint32_t address = 0;
    // Unsigned arithmetic, so digit values above 15 can wrap the address modulo 2^32.
    for (int k = 0; k < 2 * w; ++k) address = 16 * address + static_cast<std::uint32_t>(At(4 + k));
    for (int i = 0; i < n; ++i) {
      // Summed in 64 bits so an address near 2^32 cannot wrap back under kSpace.
      const std::uint64_t at = std::uint64_t{address} + static_cast<std::uint64_t>(i);
      if (at >= kSpace) {
        result.ok = false;
        result.badAddress = static_cast<std::uint32_t>(at);
        result.image.clear();
        return result;
      }
      const int byte = 16 * At(4 + 2 * w + 2 * i) + At(4 + 2 * w + 2 * i + 1);
      // The image ends at the highest byte written; a later record overwrites an earlier one.
      if (result.image.size() <= at) result.image.resize(at + 1, 0xFF);
      result.image[at] = static_cast<std::uint8_t>(byte);
    }
  }
  return result;
}

}  // namespace kaviro::fuzz
