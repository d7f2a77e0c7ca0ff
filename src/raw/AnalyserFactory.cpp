#include <algorithm>
#include <initializer_list>
#include <vector>

#include "raw/RawFileAnalyser.h"
#include "raw/analysers/GraphicsAnalysers.h"

namespace zida {

namespace {

using Maker = std::unique_ptr<IRawFileAnalyser> (*)(uint32_t typeId);

template <typename T>
std::unique_ptr<IRawFileAnalyser> Make(uint32_t) {
  return std::make_unique<T>();
}

std::unique_ptr<IRawFileAnalyser> MakeTiffFiles(uint32_t typeId) { return std::make_unique<TiffFiles>(typeId); }

struct FactoryRow {
  std::vector<uint32_t> typeIds;
  std::vector<Maker> makers;  // created and appended in this order
};

// The one table of which analysers serve which type ids. The families of the
// document, archive, mail, database, audio and video groups add their rows
// here as they are written.
const std::vector<FactoryRow>& FactoryTable() {
  static const std::vector<FactoryRow> table = {
      {{8}, {Make<FileBMPAnalyser>}},
      {{15}, {Make<FileCRWAnalyser>}},
      {{21}, {Make<FileDWGAnalyser>}},
      {{22}, {Make<FileDXFAnalyser>}},
      {{23}, {Make<FileEMFAnalyser>}},
      {{24}, {Make<FileEPSAnalyser>}},
      {{26}, {Make<FileFH11Analyser>}},
      {{27}, {Make<FileGIFAnalyser>}},
      {{31}, {Make<FileICOAnalyser>}},
      {{32}, {Make<FileJPGAnalyser>}},
      {{46}, {Make<FilePNGAnalyser>}},
      {{49}, {Make<FilePSDAnalyser>}},
      {{59}, {Make<FileTIFAnalyser>}},
      {{69, 70, 71, 72}, {MakeTiffFiles}},
      {{83}, {Make<FileAnalyser_dpx>}},
  };
  return table;
}

struct CoverRow {
  int ownId;
  std::initializer_list<uint32_t> covers;
};

// Analysers that serve several type ids; any other analyser covers its own id only.
constexpr CoverRow kCovers[] = {
    {43, {2, 20, 34, 38, 42, 43, 47, 48, 52, 56, 61, 63, 64, 66}},  // compound documents
    {45, {45, 4}},                                                  // PDF, and Illustrator inside it
    {74, {74, 75, 76}},                                             // Ogg
    {77, {77, 78, 79}},                                             // Matroska
};

bool Covers(int ownId, uint32_t typeId) {
  for (const CoverRow& row : kCovers) {
    if (row.ownId == ownId) return std::find(row.covers.begin(), row.covers.end(), typeId) != row.covers.end();
  }
  return ownId >= 0 && static_cast<uint32_t>(ownId) == typeId;
}

}  // namespace

void AddAnalysersForType(uint32_t typeId, AnalyserList& list) {
  for (const auto& a : list) {
    if (Covers(a->typeId, typeId)) return;
  }
  for (const FactoryRow& row : FactoryTable()) {
    if (std::find(row.typeIds.begin(), row.typeIds.end(), typeId) == row.typeIds.end()) continue;
    for (Maker make : row.makers) list.push_back(make(typeId));
    return;
  }
}

void BuildAnalyserList(const std::vector<uint32_t>& chosenTypes, AnalyserList& list) {
  list.clear();
  for (uint32_t id : chosenTypes) AddAnalysersForType(id, list);
}

}  // namespace zida
