#include "append_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>

#include "memory_streams.h"
#include "reference_merge.h"

namespace {

// Keywords held as views.
class KeywordViews : public KeywordList {
 public:
  explicit KeywordViews(const std::vector<std::string_view>& views)
      : views_(views) {
    for (const std::string_view view : views) {
      longest_ = std::max(longest_, view.size());
    }
  }
  size_t size() const override { return views_.size(); }
  std::string_view at(size_t k) const override { return views_[k]; }
  size_t longest() const override { return longest_; }

 private:
  const std::vector<std::string_view>& views_;
  size_t longest_ = 0;
};

using namespace std::string_literals;
using Answers = std::map<std::string, std::string>;

// How a scan is set up: the append file as a file or a pipe, and the sizes
// that choose the paths.
struct ScanSetup {
  bool pipe = false;
  size_t pieceSize = 1 << 20;  // A pipe's reads.
  int threads = 2;
  size_t roundBytes = 1 << 20;
  size_t maxWindowed = 256 << 10;
  int maxStride = 8;
  size_t narrowestWindow = KeywordIndex::Options().narrowestWindow;
  size_t answerMemory = 1 << 20;
  size_t longAnswer = 64 << 10;
  KeywordFilter::Probe probe = KeywordIndex::Options().probe;
  uint64_t timeFetchesFrom = KeywordIndex::Options().timeFetchesFrom;
  double maxTestedShare = KeywordIndex::Options().maxTestedShare;
};

// One of the probes this CPU runs, drawn at random; kFastest may time the
// ways to fetch filter words, whatever the text's size.
KeywordFilter::Probe randomProbe(std::mt19937& random,
                                 uint64_t* timeFetchesFrom) {
  *timeFetchesFrom = random() % 2 != 0 ? 0 : UINT64_MAX;
  if (!KeywordFilter::vectorProbeAvailable()) {
    return KeywordFilter::Probe::kPlain;
  }
  const KeywordFilter::Probe probes[] = {
      KeywordFilter::Probe::kPlain, KeywordFilter::Probe::kVector,
      KeywordFilter::Probe::kGather, KeywordFilter::Probe::kFastest};
  return probes[random() % 4];
}

// `length` bytes drawn from `alphabet`.
std::string randomText(std::mt19937& random, size_t length,
                       std::string_view alphabet) {
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    text += alphabet[random() % alphabet.size()];
  }
  return text;
}

// The answer text of every keyword that is found, read back the way the
// merge writes it: from memory, or from the append file.
Answers scanAnswers(const std::string& append,
                    const std::vector<std::string>& keywords,
                    const ScanSetup& setup = ScanSetup(),
                    AppendScan::Report* report = nullptr) {
  FileInMemory file(append);
  PipeInMemory pipe(append, setup.pieceSize);
  SpoolInMemory spool;
  AppendSource source =
      setup.pipe ? AppendSource(&pipe, &spool) : AppendSource(&file);
  WorkerPool pool(setup.threads);
  AnswerStore store(setup.answerMemory, setup.longAnswer);
  AppendScan::Options options;
  options.roundBytesPerThread = setup.roundBytes;
  options.smallIndexRoundBytesPerThread = setup.roundBytes;
  options.index.maxWindowed = setup.maxWindowed;
  options.index.maxStride = setup.maxStride;
  options.index.narrowestWindow = setup.narrowestWindow;
  options.index.probe = setup.probe;
  options.index.timeFetchesFrom = setup.timeFetchesFrom;
  options.index.maxTestedShare = setup.maxTestedShare;
  AppendScan scan(&source, &pool, &store, options);
  // Each keyword in memory of its own, exactly as long, so that a read past
  // its bytes is caught; a short std::string holds its bytes inside itself.
  std::vector<std::unique_ptr<char[]>> copies;
  std::vector<std::string_view> views;
  for (const std::string& keyword : keywords) {
    copies.push_back(std::make_unique_for_overwrite<char[]>(keyword.size()));
    std::memcpy(copies.back().get(), keyword.data(), keyword.size());
    views.emplace_back(copies.back().get(), keyword.size());
  }
  std::vector<uint32_t> ids;
  std::string error;
  EXPECT_TRUE(scan.findFirstLines(KeywordViews(views), &ids, &error)) << error;
  if (report != nullptr) *report = scan.lastReport();
  Answers found;
  for (size_t k = 0; k < keywords.size(); ++k) {
    if (ids[k] == AppendScan::kNoAnswer) continue;
    const AnswerStore::Answer& answer = store.get(ids[k]);
    std::string text(answer.length, '\0');
    if (answer.text != nullptr) {
      text.assign(answer.text, answer.length);
    } else if (answer.length > 0 &&
               source.readAt(text.data(), text.size(), answer.offset, &error) !=
                   static_cast<long>(text.size())) {
      text = "<unreadable: " + error + ">";
    }
    found[keywords[k]] = text;
  }
  return found;
}

Answers referenceAnswers(const std::string& append,
                         const std::vector<std::string>& keywords) {
  const std::vector<std::string> lines = referenceLines(append);
  Answers found;
  for (const std::string& keyword : keywords) {
    for (const std::string& line : lines) {
      if (line.find(keyword) != std::string::npos) {
        found[keyword] = line;
        break;
      }
    }
  }
  return found;
}

TEST(AppendScanTest, FindsFirstContainingLine) {
  const std::string append =
      "xyz\ncabd\nab\nAB2\nk1\0xyz\nlast\r\nc\r\r\nlong-keyword-here\nq"s;
  const Answers expected = {
      {"ab", "cabd"},
      {"AB", "AB2"},
      {"", "xyz"},
      {"k1", "k1"},
      {"last", "last"},
      {"c\r", "c\r"},
      {"keyword-h", "long-keyword-here"},
      {"q", "q"},  // Last line without LF.
      {"y", "xyz"},
  };
  const std::vector<std::string> keywords = {"ab",
                                             "AB",
                                             "",
                                             "k1",
                                             "last",
                                             "c\r",
                                             "missing",
                                             "t\r",
                                             "Ab",
                                             "keyword-h",
                                             "q",
                                             "y",
                                             "long-keyword-heree"};
  for (bool pipe : {false, true}) {
    for (size_t round : {1, 5, 64, 1 << 20}) {
      ScanSetup setup;
      setup.pipe = pipe;
      setup.roundBytes = round;
      EXPECT_EQ(scanAnswers(append, keywords, setup), expected)
          << "round " << round << " pipe " << pipe;
    }
  }
}

TEST(AppendScanTest, EmptyAppendFileFindsNothing) {
  EXPECT_TRUE(scanAnswers("", {"", "a"}).empty());
  EXPECT_EQ(scanAnswers("\n", {"", "a"}), (Answers{{"", ""}}));
}

// Random append files over small alphabets, some of them repetitive, with
// CR, NUL and long lines; keywords drawn from the text itself (so they hit,
// overlap and repeat) and from nowhere, of every length from 1 to 120.
TEST(AppendScanTest, AgreesWithThePlainSearchOnRandomFiles) {
  std::mt19937 random(12345);
  const std::string alphabets[] = {"aab\r\0xyzK|"s, "aaaaaaab"s, "ab"s,
                                   "abcdefgh\r\0"s};
  for (int round = 0; round < 1500; ++round) {
    const std::string& alphabet = alphabets[random() % 4];
    std::string append;
    const int lines = static_cast<int>(random() % 40);
    for (int i = 0; i < lines; ++i) {
      const int length =
          static_cast<int>(random() % (random() % 8 == 0 ? 3000 : 20));
      for (int j = 0; j < length; ++j) {
        append += alphabet[random() % alphabet.size()];
      }
      if (i + 1 < lines || random() % 2) append += random() % 3 ? "\n" : "\r\n";
    }
    std::set<std::string> keywordSet;
    for (int i = 1 + static_cast<int>(random() % 30); i > 0; --i) {
      std::string keyword;
      if (!append.empty() && random() % 4 != 0) {
        const size_t start = random() % append.size();
        keyword =
            append.substr(start, 1 + random() % (random() % 5 ? 14 : 120));
      } else {
        for (size_t j = random() % 12; j > 0; --j) {
          keyword += alphabet[random() % alphabet.size()];
        }
      }
      // Keywords as the program makes them: no LF, NUL, space or tab.
      keywordSet.insert(keyword.substr(0, keyword.find_first_of("\n\0 \t"s)));
    }
    const std::vector<std::string> keywords(keywordSet.begin(),
                                            keywordSet.end());
    ScanSetup setup;
    setup.pipe = random() % 2 != 0;
    setup.pieceSize = 1 + random() % 50;
    setup.threads = 1 + static_cast<int>(random() % 3);
    setup.roundBytes = 1 + random() % 300;
    setup.maxWindowed = 1 + random() % 100;
    setup.maxStride = 1 + static_cast<int>(random() % 8);
    setup.answerMemory = random() % 2 ? 1 << 20 : 5;
    setup.longAnswer = 1 + random() % 40;
    setup.probe = randomProbe(random, &setup.timeFetchesFrom);
    setup.maxTestedShare = random() % 2 != 0 ? 1 : 0;
    EXPECT_EQ(scanAnswers(append, keywords, setup),
              referenceAnswers(append, keywords))
        << "round " << round;
  }
}

TEST(AppendScanTest, ManyKeywordsOfOneWidthAcrossThreads) {
  // Enough bytes that rounds are split between threads; the same keyword
  // in two parts must resolve to the first.
  std::string append;
  std::vector<std::string> keywords;
  for (int i = 0; i < 40000; ++i) {
    const std::string key = "K" + std::to_string(1000000 + i * 7);
    append += "|" + key + "|city" + std::to_string(i % 50) + "|status=ok\n";
    if (i % 3 == 0) keywords.push_back(key);
  }
  append += "|" + keywords[5] + "|duplicate\n";
  keywords.push_back("K-missing");
  ScanSetup setup;
  setup.roundBytes = 256 << 10;
  AppendScan::Report report;
  const Answers found = scanAnswers(append, keywords, setup, &report);
  EXPECT_EQ(found, referenceAnswers(append, keywords));
  EXPECT_EQ(found.size(), keywords.size() - 1);
  EXPECT_GE(report.maxParts, 2u) << "rounds were not split";
  EXPECT_GT(report.recordedAlongside, 0u)
      << "no round was recorded while the next was searched";
  EXPECT_EQ(report.vectorProbe, KeywordFilter::vectorProbeAvailable());
  EXPECT_FALSE(report.gatherProbe) << "too little text to time the fetches";

  // Each probe finds the same; the report tells which one ran. The fastest
  // is timed on text from a size on, which the tool sets at 8 MB.
  const bool gatherFastest =
      KeywordFilter::fastestProbe(/*timeFetches=*/true) ==
      KeywordFilter::Probe::kGather;
  const struct {
    KeywordFilter::Probe probe;
    uint64_t timeFetchesFrom;
    bool vector;
    bool gather;
  } cases[] = {
      {KeywordFilter::Probe::kPlain, 0, false, false},
      {KeywordFilter::Probe::kVector, 0, true, false},
      {KeywordFilter::Probe::kGather, UINT64_MAX, true, true},
      {KeywordFilter::Probe::kFastest, UINT64_MAX, true, false},
      {KeywordFilter::Probe::kFastest, 0, true, gatherFastest},
  };
  for (const auto& c : cases) {
    if (c.vector && !KeywordFilter::vectorProbeAvailable()) continue;
    setup.probe = c.probe;
    setup.timeFetchesFrom = c.timeFetchesFrom;
    EXPECT_EQ(scanAnswers(append, keywords, setup, &report), found);
    EXPECT_EQ(report.vectorProbe, c.vector) << static_cast<int>(c.probe);
    EXPECT_EQ(report.gatherProbe, c.gather) << static_cast<int>(c.probe);
  }
}

// Lines like "|K0a1b2c3d4e|city12|5f6a7b8c|status=ok": IDs of 11 hex digits
// and a K, and a hex field of 8 digits.
std::string idLines(std::mt19937& random, int lines,
                    std::vector<std::string>* keys) {
  std::string append;
  for (int i = 0; i < lines; ++i) {
    const std::string key = "K" + randomText(random, 10, "0123456789abcdef");
    append += "|" + key + "|city" + std::to_string(i % 90) + "|" +
              randomText(random, 8, "0123456789abcdef") + "|status=ok\n";
    if (i % 1000 == 0) keys->push_back(key);
  }
  return append;
}

TEST(AppendScanTest, NarrowerWindowsWidenTheStrideOfShortIds) {
  // 11-byte IDs have four 8-byte windows, so the stride is 4 at most;
  // 6-byte windows let it be 6, 5-byte ones 7. The keywords are few and the
  // text long, so that nothing else holds the stride down.
  std::mt19937 random(11);
  std::vector<std::string> keywords;
  const std::string append = idLines(random, 200000, &keywords);
  keywords.push_back("K-missing-id");
  const Answers expected = referenceAnswers(append, keywords);
  ASSERT_EQ(expected.size(), keywords.size() - 1);
  const struct {
    size_t narrowestWindow;
    size_t width;
    int stride;
  } cases[] = {{8, 8, 4}, {6, 6, 6}, {5, 5, 7}};
  for (const auto& c : cases) {
    for (const KeywordFilter::Probe probe :
         {KeywordFilter::Probe::kPlain, ScanSetup().probe}) {
      ScanSetup setup;
      setup.narrowestWindow = c.narrowestWindow;
      setup.probe = probe;
      AppendScan::Report report;
      EXPECT_EQ(scanAnswers(append, keywords, setup, &report), expected)
          << "narrowest " << c.narrowestWindow;
      EXPECT_EQ(report.longWindowWidth, c.width);
      EXPECT_EQ(report.stride, c.stride);
    }
  }
}

TEST(AppendScanTest, NarrowerWindowsAreDroppedWhereTheTextIsFullOfThem) {
  // In text of four letters, a 6-byte window of a keyword comes every few
  // thousand bytes by chance, and each would cost a lookup: the sample shows
  // it, and the keywords keep their 8-byte windows.
  std::mt19937 random(5);
  std::string append;
  std::vector<std::string> keywords;
  for (int i = 0; i < 20000; ++i) {
    const std::string line = randomText(random, 40, "ACGT");
    append += line + "\n";
    if (i % 200 == 0) keywords.push_back(line.substr(10, 11));
  }
  ScanSetup setup;
  AppendScan::Report report;
  EXPECT_EQ(scanAnswers(append, keywords, setup, &report),
            referenceAnswers(append, keywords));
  EXPECT_EQ(report.longWindowWidth, 8u);
}

TEST(AppendScanTest, NarrowerWindowsAgreeWithThePlainSearch) {
  // Keywords of 8 to 24 bytes in hex text, some of them at line starts and
  // ends and before CR, on random threads, rounds and strides.
  std::mt19937 random(77);
  int narrowed = 0;
  for (int round = 0; round < 60; ++round) {
    std::vector<std::string> keywords;
    for (int i = 1 + static_cast<int>(random() % 20); i > 0; --i) {
      keywords.push_back(
          randomText(random, 8 + random() % 17, "0123456789abcdef"));
    }
    std::string append;
    while (append.size() < 40000) {
      std::string line = randomText(random, random() % 120, "0123456789abcdef");
      if (random() % 8 == 0) {
        const std::string& keyword = keywords[random() % keywords.size()];
        line.insert(random() % (line.size() + 1),
                    keyword.substr(0, keyword.size() - random() % 2));
      }
      append += line + (random() % 4 == 0 ? "\r\n" : "\n");
    }
    ScanSetup setup;
    setup.threads = 1 + static_cast<int>(random() % 3);
    setup.roundBytes = 1 + random() % 20000;
    setup.maxStride = 1 + static_cast<int>(random() % 8);
    setup.narrowestWindow = 5 + random() % 4;
    setup.probe = randomProbe(random, &setup.timeFetchesFrom);
    AppendScan::Report report;
    EXPECT_EQ(scanAnswers(append, keywords, setup, &report),
              referenceAnswers(append, keywords))
        << "round " << round;
    if (report.longWindowWidth < 8) ++narrowed;
  }
  EXPECT_GE(narrowed, 10) << "too few rounds took narrower windows";
}

TEST(AppendScanTest, KeywordsOfEveryShapeInOnePass) {
  // 1 to 3-byte keys, mixed widths up to 100 bytes, and a keyword longer
  // than the index takes (here 1,000 bytes), left to a matcher of its own,
  // all looked for at once: no shape may hide another's answers.
  std::mt19937 random(3);
  std::string append;
  std::vector<std::string> keywords = {"Q", "Zy", "9x9", "w"};
  std::string huge = "H";
  huge += randomText(random, 5000, "abcdefghij");
  for (int i = 0; i < 3000; ++i) {
    const std::string word = randomText(random, 4 + random() % 97,
                                        "abcdefghijklmnopqrstuvwxyz0123456789");
    if (i % 2 == 0) append += "line " + word + " rest\n";
    keywords.push_back(word);
  }
  append += "with 9x9 and Zy\n" + huge + "\nend Q\n";
  keywords.push_back(huge);
  ScanSetup setup;
  setup.maxWindowed = 1000;
  AppendScan::Report report;
  EXPECT_EQ(scanAnswers(append, keywords, setup, &report),
            referenceAnswers(append, keywords));
  EXPECT_EQ(report.huge, 1u);
  EXPECT_EQ(report.stride, 1);
}

// The first line holding each keyword, for keywords without LF, NUL or CR
// in a text without NUL and CR: each length's windows looked up in a map.
Answers answersByLength(const std::string& append,
                        const std::vector<std::string>& keywords) {
  std::map<size_t, std::set<std::string>> byLength;
  for (const std::string& keyword : keywords) {
    byLength[keyword.size()].insert(keyword);
  }
  Answers found;
  size_t lineStart = 0;
  for (size_t i = 0; i < append.size(); ++i) {
    if (append[i] == '\n') {
      lineStart = i + 1;
      continue;
    }
    for (const auto& [length, set] : byLength) {
      if (i + length > append.size()) continue;
      const std::string window = append.substr(i, length);
      if (window.find('\n') != std::string::npos || set.count(window) == 0 ||
          found.count(window) != 0) {
        continue;
      }
      const size_t lineEnd = append.find('\n', i);
      found[window] = append.substr(lineStart, lineEnd - lineStart);
    }
  }
  return found;
}

TEST(AppendScanTest, PositionsAreSkippedByTheirBytesWhereThatLeavesFew) {
  // Lowercase keywords of 4 to 40 bytes, some of them 1 to 3 bytes, set in
  // uppercase text: most positions hold a byte no keyword holds, and only
  // the rest are tested. In lowercase text nearly every position would be
  // tested, and the plain scan is kept.
  std::mt19937 random(8);
  const std::string lower = "abcdefghijklmnopqrstuvwxyz0123456789";
  const std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ=.,:|- ";
  const struct {
    const char* name;
    const std::string& filler;
    bool shortKeywords;
    bool skip;
  } cases[] = {{"uppercase", upper, false, true},
               {"uppercase, short keys", upper, true, true},
               {"lowercase", lower, false, false},
               {"lowercase, short keys", lower, true, false}};
  for (const auto& c : cases) {
    std::set<std::string> keywordSet;  // Keywords are distinct.
    for (int i = 0; i < 2000; ++i) {
      const size_t length =
          c.shortKeywords && i % 10 == 0 ? 1 + random() % 3 : 4 + random() % 37;
      keywordSet.insert(randomText(random, length, lower));
    }
    const std::vector<std::string> keywords(keywordSet.begin(),
                                            keywordSet.end());
    std::string append;
    for (int i = 0; i < 20000; ++i) {
      std::string line = randomText(random, random() % 100, c.filler);
      if (i % 4 == 0) {
        line.insert(random() % (line.size() + 1),
                    keywords[random() % keywords.size()]);
      }
      append += line + (i % 3 == 0 ? "\r\n" : "\n");
    }
    const Answers expected = referenceAnswers(append, keywords);
    ScanSetup setup;
    setup.maxTestedShare = 0.75;
    AppendScan::Report report;
    EXPECT_EQ(scanAnswers(append, keywords, setup, &report), expected)
        << c.name;
    EXPECT_EQ(report.byteSkip, c.skip) << c.name;
  }
}

TEST(AppendScanTest, SkippingPositionsByTheirBytesAgreesWithThePlainSearch) {
  // Keywords of every length in text where keyword bytes come in runs
  // between other bytes, so that windows start, end and cross the edges of
  // the scan's blocks of 64 bytes, of lines (LF, CR LF, NUL), of parts and
  // of rounds, at every stride.
  std::mt19937 random(64);
  const std::string keywordBytes = "abcdefgh";
  const std::string otherBytes = "XY \r\0"s;
  int strided = 0;
  for (int round = 0; round < 200; ++round) {
    // One keyword of 4 to 7 bytes at least, so that the scan is not the
    // flat filter's, which does not skip. Without keywords of 1 to 4
    // bytes, the stride may be above 1.
    const size_t shortest = round % 2 == 0 ? 1 : 5;
    std::set<std::string> keywordSet = {randomText(
        random, std::max<size_t>(shortest, 4) + random() % 3, keywordBytes)};
    for (int i = static_cast<int>(random() % 30); i > 0; --i) {
      keywordSet.insert(
          randomText(random, shortest + random() % (random() % 4 == 0 ? 3 : 30),
                     keywordBytes));
    }
    const std::vector<std::string> keywords(keywordSet.begin(),
                                            keywordSet.end());
    std::string append;
    while (append.size() < 5000) {
      if (random() % 3 == 0) {
        append += keywords[random() % keywords.size()];
      } else if (random() % 2 == 0) {
        append += randomText(random, random() % 80, keywordBytes);
      } else {
        append += randomText(random, 1 + random() % 20, otherBytes);
      }
      if (random() % 6 == 0) append += "\n";
    }
    ScanSetup setup;
    setup.threads = 1 + static_cast<int>(random() % 3);
    setup.roundBytes = 1 + random() % 3000;
    setup.maxStride = 1 + static_cast<int>(random() % 8);
    setup.maxTestedShare = 1;
    setup.probe = randomProbe(random, &setup.timeFetchesFrom);
    AppendScan::Report report;
    EXPECT_EQ(scanAnswers(append, keywords, setup, &report),
              referenceAnswers(append, keywords))
        << "round " << round;
    EXPECT_TRUE(report.byteSkip) << "round " << round;
    if (report.stride > 1) ++strided;
  }
  EXPECT_GE(strided, 20) << "too few rounds took a stride above 1";
}

TEST(AppendScanTest, AnIndexOfManyKeywordsIsBuiltOnThreads) {
  // Enough keywords that the index is built in parts, one per thread, each
  // filling its own range of the tables and planning the Two-Way steps of
  // its keywords longer than kDirectCompare, some of them periodic.
  std::mt19937 random(21);
  std::string append;
  std::vector<std::string> keywords;
  for (int i = 0; i < 60000; ++i) {
    const size_t length = i % 7 == 0
                              ? KeywordIndex::kDirectCompare + 1 + random() % 4
                              : 4 + random() % 17;
    std::string word = randomText(random, length, "abcdefghijklmnopqrstuvwxyz");
    if (i % 35 == 0) {
      // Periodic but for its last 4 bytes.
      const std::string period = randomText(random, 5, "xyz");
      for (size_t at = 0; at + 4 < length; ++at) word[at] = period[at % 5];
    }
    if (i % 2 == 0) append += "<" + word + ">\n";
    keywords.push_back(word);
  }
  ScanSetup setup;
  setup.threads = 3;
  AppendScan::Report report;
  EXPECT_EQ(scanAnswers(append, keywords, setup, &report),
            answersByLength(append, keywords));
  EXPECT_EQ(report.indexParts, 3u);
}

TEST(AppendScanTest, NumbersThatShareEveryWindowPassByTheirWholeBytes) {
  // A thousand numbers of 4 to 7 digits hold a third to all of the 10,000
  // windows of 4 digits, so a text of digits passes the filter by its
  // windows at many of the positions tested. It is looked up only where a
  // keyword's whole bytes may start: at a few of them. The positions
  // tested may be any of a keyword's first `stride` bytes.
  const struct {
    std::vector<size_t> lengths;
    int stride;
  } cases[] = {{{6}, 3}, {{5, 7}, 2}, {{4, 5, 6, 7}, 1}};
  std::mt19937 random(21);
  std::string append;
  for (int i = 0; i < 25000; ++i) {
    append += "order " + randomText(random, 6, "0123456789") + " amount " +
              randomText(random, 7, "0123456789") + " ref " +
              randomText(random, 5, "0123456789") + "\n";
  }
  for (const auto& c : cases) {
    std::vector<std::string> keywords;
    for (int i = 0; i < 1500; ++i) {
      const size_t length = c.lengths[random() % c.lengths.size()];
      if (i % 4 == 0) {
        // Part of a line's amount, so that some are found.
        const size_t amount =
            append.find("amount ", random() % (append.size() - 100)) + 7;
        keywords.push_back(
            append.substr(amount + random() % (8 - length), length));
      } else {
        keywords.push_back(randomText(random, length, "0123456789"));
      }
    }
    std::sort(keywords.begin(), keywords.end());
    keywords.erase(std::unique(keywords.begin(), keywords.end()),
                   keywords.end());
    AppendScan::Report report;
    EXPECT_EQ(scanAnswers(append, keywords, ScanSetup(), &report),
              answersByLength(append, keywords))
        << "stride " << c.stride;
    EXPECT_EQ(report.stride, c.stride);
    const size_t tested = append.size() / static_cast<size_t>(c.stride);
    EXPECT_LT(report.lookups, tested / 10) << "stride " << c.stride;
    // From a pipe in rounds of 4 KB on three threads: many parts begin
    // where a keyword's start may lie before the position tested.
    ScanSetup piped;
    piped.pipe = true;
    piped.pieceSize = 1000;
    piped.roundBytes = 4096;
    piped.threads = 3;
    EXPECT_EQ(scanAnswers(append, keywords, piped, &report),
              answersByLength(append, keywords))
        << "piped, stride " << c.stride;
    EXPECT_EQ(report.stride, c.stride);
  }
}

TEST(AppendScanTest, FoundKeywordsLeaveTheFiltersWhenTheyComeAgain) {
  // Keywords found early and met again on every line leave the filters;
  // keywords met once do not, as taking them out costs more than it saves.
  std::mt19937 random(5);
  std::string append;
  std::vector<std::string> keywords;
  for (int i = 0; i < 4000; ++i) {
    keywords.push_back(randomText(random, 12, "abcdefghijklmnopqrstuvwxyz"));
    append += keywords.back() + "\n";
  }
  const std::string metOnce = append;
  for (int i = 0; i < 2000; ++i) append += keywords[i % 10] + "\n";
  keywords.push_back("key-absent");  // So the pass reads to the end.
  ScanSetup setup;
  setup.roundBytes = 4096;
  AppendScan::Report report;
  EXPECT_EQ(scanAnswers(append, keywords, setup, &report).size(), 4000u);
  EXPECT_GT(report.forgets, 0u);

  EXPECT_EQ(scanAnswers(metOnce, keywords, setup, &report).size(), 4000u);
  EXPECT_EQ(report.forgets, 0u);
}

TEST(AppendScanTest, StopsReadingOnceEveryKeywordIsFound) {
  std::string append = "alpha\nbeta\n";
  for (int i = 0; i < 20000; ++i)
    append += "filler line " + std::to_string(i) + "\n";
  ScanSetup setup;
  setup.roundBytes = 1024;
  AppendScan::Report report;
  EXPECT_EQ(scanAnswers(append, {"alpha", "beta"}, setup, &report).size(), 2u);
  EXPECT_FALSE(report.readToEnd);
  EXPECT_LT(report.rounds, 3u);
}

TEST(AppendScanTest, LinesLongerThanTheBufferAreAnsweredWhole) {
  // Keywords whose only home is in lines many times longer than a round,
  // near their starts, ends and piece boundaries; the answers are read back
  // from the file, or from what a pipe kept of them.
  std::mt19937 random(11);
  const std::string longLine = randomText(random, 200000, "abcdefghijklmnop");
  const std::string other = std::string(50000, 'z') + "TAIL";
  const std::string append =
      "short a\n" + longLine + "\nmiddle\n" + other + "\r\nlast\n";
  const std::vector<std::string> keywords = {longLine.substr(0, 30),
                                             longLine.substr(100000, 50),
                                             longLine.substr(199990),
                                             "TAIL",
                                             "last",
                                             "zzzzzzzzzT",
                                             "nothere"};
  for (bool pipe : {false, true}) {
    ScanSetup setup;
    setup.pipe = pipe;
    setup.pieceSize = 777;
    setup.roundBytes = 1000;
    AppendScan::Report report;
    EXPECT_EQ(scanAnswers(append, keywords, setup, &report),
              referenceAnswers(append, keywords))
        << "pipe " << pipe;
    EXPECT_GT(report.pieces, 100u);
  }
}

TEST(AppendScanTest, ARepetitiveKeywordIsConfirmedInLinearTime) {
  // `A` x 2,000 + `B` against `A` x 200,000 with a B now and then: every
  // position matches the keyword's anchor windows, and a naive comparison
  // would take 2,000 steps at each.
  std::string append(200000, 'A');
  for (size_t i = 1999; i < append.size(); i += 2500) append[i] = 'B';
  append += "\n";
  const std::string keyword = std::string(2000, 'A') + "B";
  const std::string absent = std::string(2000, 'A') + "C";
  AppendScan::Report report;
  EXPECT_EQ(scanAnswers(append, {keyword, absent}, ScanSetup(), &report),
            referenceAnswers(append, {keyword, absent}));
  EXPECT_LT(report.comparedBytes, 10 * append.size());
}

// Each part kept where the Two-Way step of every long keyword might
// resume: 24 bytes per keyword and thread, 14 MB for 300,000 URLs on two.
// Now only the keywords tried within about a keyword's length of the scan
// have a place. Some of these are long repetitive keywords tried at every
// position at once, which keep theirs while the scan moves on.
TEST(AppendScanTest, TwoWayPositionsAreKeptForKeywordsTriedNearby) {
  std::mt19937 random(23);
  std::vector<std::string> keywords;
  std::string append;
  for (int k = 0; k < 20000; ++k) {
    keywords.push_back(randomText(random, 100, "abcdefghijklmnopqrstuvwxyz"));
    if (k % 2 == 0) append += "<" + keywords.back() + ">\n";
  }
  std::string repeated(30000, 'A');
  for (size_t i = 999; i < repeated.size(); i += 1500) repeated[i] = 'B';
  append += repeated + "\n";
  for (int k = 0; k < 40; ++k) {
    std::string keyword(900 + 10 * k, 'A');
    keyword += k % 2 == 0 ? "B" : "C";
    keywords.push_back(keyword);
  }
  AppendScan::Report report;
  EXPECT_TRUE(scanAnswers(append, keywords, ScanSetup(), &report) ==
              referenceAnswers(append, keywords));
  EXPECT_LT(report.resumeBytes, 20000u * 24 / 8);
  EXPECT_LT(report.comparedBytes, 40 * 10 * append.size());
}

}  // namespace
