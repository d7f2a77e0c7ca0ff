// Cost of the search wizard over a large result tree, and of one hostile
// pattern against a long name.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "catalogue/FileNode.h"
#include "search/FileSearch.h"

namespace {

using namespace zida;

// 1000 folders of 1000 files: a tree of a million entries, one name in ten a picture.
std::unique_ptr<CFileSystemNode> MillionFiles() {
  // Each folder name is "folder" plus one letter chosen by f % 26, so folder names repeat.
  auto root = BuildRootFileNode();
  for (int f = 0; f < 1000; ++f) {
    auto* folder = new CFileNode;
    folder->SetProperties(std::make_unique<CMyFileProperties>(u"folder" + std::u16string(1, u'a' + f % 26)));
    root->AppendChild(folder);
    for (int i = 0; i < 1000; ++i) {
      auto* file = new CFileNode;
      // Every tenth file is IMG_0.JPG, and all others are document_1.docx to document_9.docx; a
      // file's size is i * 1000.
      const std::u16string name = (i % 10 == 0 ? u"IMG_" : u"document_") + std::u16string(1, u'0' + i % 10) +
                                  (i % 10 == 0 ? u".JPG" : u".docx");
      auto p = std::make_unique<CMyFileProperties>(name, kAttrArchive);
      p->SetSize(i * 1000);
      file->SetProperties(std::move(p));
      folder->AppendChild(file);
    }
  }
  return root;
}

void BM_RunSearch(benchmark::State& state, const char16_t* pattern, uint32_t enabled) {
  // Built once and shared by all three captures, so the million-node build is left out of the
  // timings.
  static auto root = MillionFiles();
  size_t found = 0;
  for (auto _ : state) {
    SearchCriteria c;
    c.namePattern = pattern;
    c.enabled = enabled;
    c.type = u"*.jpg;*.jpeg";
    c.sizeMode = kSizeBiggerThan;
    // Only pictures with i from 110 to 990 exceed 100000 bytes, which is 89 per folder.
    c.sizeBytes = 100000;
    found = RunSearch(c, *root).files.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["found"] = static_cast<double>(found);
  // The 1000 folders plus the 1,000,000 files they hold.
  state.SetItemsProcessed(state.iterations() * 1001000);
}
BENCHMARK_CAPTURE(BM_RunSearch, all_names, u"", 0u)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RunSearch, part_of_name, u"IMG_0", 0u)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RunSearch, type_and_size, u"*", kSearchByType | kSearchBySize)->Unit(benchmark::kMillisecond);

void BM_HostilePattern(benchmark::State& state) {
  std::u16string pattern;
  while (pattern.size() + 2 < 255) pattern += u"*a";
  pattern += u"*b";
  const NameMatcher m = BuildNameMatcher(pattern, false);
  const std::u16string name(255, u'a');
  for (auto _ : state) benchmark::DoNotOptimize(m.Matches(name));
}
BENCHMARK(BM_HostilePattern)->Unit(benchmark::kMicrosecond);

// An extension list of many wildcard items, none of which the name ends with.
void BM_HostileTypeList(benchmark::State& state) {
  std::u16string list;
  // Eight items of 27 characters, each ending in 'c', tested against a name of 255 'a's.
  for (int i = 0; i < 8; ++i) list += u"*?**?**?*a*?*?**?*a*?**?*c;";
  const NameMatcher m = BuildTypeMatcher(list);
  const std::u16string name(255, u'a');
  for (auto _ : state) benchmark::DoNotOptimize(m.Matches(name));
}
BENCHMARK(BM_HostileTypeList)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
