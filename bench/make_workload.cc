// Writes a benchmark workload, the same bytes on every run:
//   make_workload NAME DIVISOR DIR
// creates DIR/in.txt and DIR/app.txt for workload NAME (L1M, T200M or
// R10M), with every line count divided by DIVISOR.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// The 11-byte token of id `id`: distinct ids give distinct tokens.
std::string token(uint64_t id) {
  const uint64_t mixed = (id * 0x9E3779B97F4A7C15ull) >> 24;  // 40 bits.
  char text[16];
  std::snprintf(text, sizeof text, "K%010" PRIx64,
                static_cast<uint64_t>(mixed & 0xFFFFFFFFFFull));
  return text;
}

bool writeLines(const std::string& path, uint64_t count,
                const std::vector<uint64_t>& ids, std::mt19937_64& random,
                bool append) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  for (uint64_t i = 0; i < count; ++i) {
    const std::string key = token(ids[i % ids.size()]);
    if (append) {
      std::fprintf(file, "|%s|city%02u|%08x|status=ok\n", key.c_str(),
                   static_cast<unsigned>(random() % 100),
                   static_cast<unsigned>(random()));
    } else {
      const uint64_t t = random();
      std::fprintf(
          file,
          "2026-12-12T%02u:%02u:%02u %s GET /api/v1/items/%05u 200 %03ums\n",
          static_cast<unsigned>(t % 24), static_cast<unsigned>(t / 24 % 60),
          static_cast<unsigned>(t / 1440 % 60), key.c_str(),
          static_cast<unsigned>(t / 86400 % 100000),
          static_cast<unsigned>(t / 8640000000 % 1000));
    }
  }
  return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_workload L1M|T200M|R10M DIVISOR DIR\n");
    return 2;
  }
  const std::string name = argv[1];
  const uint64_t divisor =
      std::max<uint64_t>(1, std::strtoull(argv[2], nullptr, 10));
  const std::string dir = argv[3];
  uint64_t inputLines;
  uint64_t appendLines;
  uint64_t distinct = 0;  // Distinct input keywords; 0: all the append's.
  if (name == "L1M") {
    inputLines = 1000000;
    appendLines = 100000;
  } else if (name == "T200M") {
    inputLines = 2000;
    appendLines = 5000000;
  } else if (name == "R10M") {
    inputLines = 10000000;
    appendLines = 100000;
    distinct = 1000;
  } else {
    std::fprintf(stderr, "unknown workload %s\n", name.c_str());
    return 2;
  }
  inputLines = std::max<uint64_t>(1, inputLines / divisor);
  appendLines = std::max<uint64_t>(1, appendLines / divisor);
  std::mt19937_64 random(20261212);

  // Append ids 0..appendLines-1, one per line, in random order; misses
  // are ids past them.
  std::vector<uint64_t> appendIds(appendLines);
  for (uint64_t i = 0; i < appendLines; ++i) appendIds[i] = i;
  std::shuffle(appendIds.begin(), appendIds.end(), random);

  // 90% of the input keywords occur in the append file, 10% nowhere.
  const uint64_t hitPool =
      distinct ? std::min(distinct * 9 / 10, appendLines) : appendLines;
  const uint64_t missPool = distinct ? std::max<uint64_t>(1, distinct / 10)
                                     : appendLines * 8 / 10 + 1;
  std::vector<uint64_t> inputIds(inputLines);
  for (uint64_t& id : inputIds) {
    id = random() % 10 == 0 ? appendLines + random() % missPool
                            : appendIds[random() % hitPool];
  }
  if (!writeLines(dir + "/app.txt", appendLines, appendIds, random, true) ||
      !writeLines(dir + "/in.txt", inputLines, inputIds, random, false)) {
    std::perror(dir.c_str());
    return 1;
  }
  return 0;
}
