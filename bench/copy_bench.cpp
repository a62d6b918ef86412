// Copies one file into a fresh directory with copyOne and prints the seconds it
// took; bench/copy.sh runs it beside cp.
#include <chrono>
#include <cstdio>
#include <string>

#include "files.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: copy_bench <source file> <empty directory>\n");
    return 2;
  }
  drovlin::nameMap taken;
  const auto start = std::chrono::steady_clock::now();
  auto copied = drovlin::copyOne(argv[1], argv[2], taken);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!copied) {
    std::fprintf(stderr, "copy_bench: %s\n", copied.error().text().c_str());
    return 1;
  }
  std::printf("%.3f %lld\n", took.count(), static_cast<long long>(copied->Size));
  return 0;
}
