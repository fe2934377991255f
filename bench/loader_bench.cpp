// loader_bench FILE [RUNS]: loads FILE RUNS times with LoadMotImage and
// prints the fastest and the median load in milliseconds, so that process
// start-up and output do not hide the loader's own time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "image/image.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: loader_bench FILE [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
  std::vector<double> ms;
  std::int32_t length = 0;
  for (int i = 0; i < runs; ++i) {
    kaviro::MotLoadError error;
    const auto start = std::chrono::steady_clock::now();
    const kaviro::ImageBytes image = kaviro::LoadMotImage(argv[1], &length, &error);
    const auto stop = std::chrono::steady_clock::now();
    if (!image) {
      std::fprintf(stderr, "loader_bench: %s: %s\n", argv[1],
                   kaviro::MotLoadErrorText(error).c_str());
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("length %d, runs %d, min %.3f ms, median %.3f ms\n", length, runs, ms.front(),
              ms[ms.size() / 2]);
  return 0;
}
