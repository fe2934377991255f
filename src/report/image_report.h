// What `kaviro-cli image` shows of a loaded image, as text lines (in both
// languages) and as one JSON object; the web page's loadImage gives the same.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/image.h"
#include "job/texts.h"
#include "report/image_plan.h"
#include "report/outcome.h"

namespace kaviro::cli {

// An image as loaded and planned against a flash size.
struct ImageFacts {
  std::string file;  // as the user named it
  std::int32_t length = 0;
  MotLoadStats stats;
  ImagePlan plan;
  std::uint32_t flashSize = 0;
};

// The lines for people: the end address and the records, the blocks, their
// ranges (a long list cut to its first and last few) and the fit.
std::vector<Message> ImageLines(const ImageFacts& image,
                                Audience audience = Audience::kCommandLine);

// The same as one JSON object on one line.
std::string ImageJson(const ImageFacts& image);

}  // namespace kaviro::cli
