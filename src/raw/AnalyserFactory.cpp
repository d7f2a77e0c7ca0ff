/*
 * Maps scan type ids to the analysers that recognise them and builds the analyser list for a set
 * of chosen types. FactoryTable pairs lists of ids with maker functions. AddAnalysersForType first
 * asks Covers whether an analyser already in the list serves the id, using kCovers for analysers
 * that serve several ids. If none does, it appends the makers of the first row that lists the id.
 * BuildAnalyserList clears the list and runs this for each chosen id in turn, so the order of the
 * chosen ids sets the order of the analysers.
 */
#include <algorithm>
#include <initializer_list>
#include <vector>

#include "raw/RawFileAnalyser.h"
#include "raw/analysers/DocumentAnalysers.h"
#include "raw/analysers/GraphicsAnalysers.h"
#include "raw/analysers/MediaAnalysers.h"

namespace zida {

namespace {

using Maker = std::unique_ptr<IRawFileAnalyser> (*)(uint32_t typeId);

// Maker for analysers built without arguments; the requested type id is dropped.
template <typename T>
std::unique_ptr<IRawFileAnalyser> Make(uint32_t) {
  return std::make_unique<T>();
}

// The one maker that passes the requested id on, so each of 69, 70, 71 and 72 gets a TiffFiles
// built for that id.
std::unique_ptr<IRawFileAnalyser> MakeTiffFiles(uint32_t typeId) { return std::make_unique<TiffFiles>(typeId); }

// A row serves every id in typeIds with every maker in makers.
struct FactoryRow {
  std::vector<uint32_t> typeIds;
  std::vector<Maker> makers;  // created and appended in this order
};

// The one table of which analysers serve which type ids. The families of the
// document, archive, mail, database, audio and video groups add their rows
// here as they are written.
const std::vector<FactoryRow>& FactoryTable() {
  // Function-local static, built once on the first call; a lookup takes the first row that lists
  // an id.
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
      {{1}, {Make<File3GPAnalyser>}},
      {{2, 44}, {Make<FileONEAnalyser>}},
      {{3, 7, 10, 12, 13, 16, 54, 62}, {Make<FileRIFFAnalyser>}},
      {{4, 45}, {Make<FilePDFAnalyser>}},
      {{5}, {Make<FileASFAnalyser>}},
      {{6}, {Make<FileAUAnalyser>}},
      {{9}, {Make<FileCABAnalyser>}},
      {{11}, {Make<FileCHMAnalyser>}},
      {{18}, {Make<FileDBXAnalyser>}},
      {{20}, {Make<FileOLEAnalyser>, Make<FileLowDocAnalyser>}},
      {{28}, {Make<FileGZAnalyser>}},
      {{30}, {Make<FileHTMAnalyser>, Make<FileUnicodeHTMAnalyser>}},
      {{34, 38, 42, 43, 47, 48, 52, 56, 61, 63, 64, 66}, {Make<FileOLEAnalyser>}},
      {{35}, {Make<FileMIDAnalyser>}},
      {{36}, {Make<FileMDBAnalyser>}},
      {{39}, {Make<FileMOVAnalyser>}},
      {{40}, {Make<FileMP3Analyser>}},
      {{41}, {Make<FileMP4Analyser>}},
      {{51}, {Make<FilePSTAnalyser>}},
      {{53}, {Make<FileRARAnalyser>}},
      {{55}, {Make<FileRTFAnalyser>}},
      {{57}, {Make<FileSWFAnalyser>}},
      {{58}, {Make<FileTARAnalyser>}},
      {{67}, {Make<FileZIPAnalyser>}},
      {{68}, {Make<File7zAnalyser>}},
      {{73}, {Make<FileAnalyser_flv>}},
      {{74, 75, 76}, {Make<FileAnalyser_ogg>}},
      {{77, 78, 79}, {Make<FileAnalyser_mkv>}},
      {{80}, {Make<FileAnalyser_mlv>}},
      {{81}, {Make<FileAnalyser_amr>}},
      {{82}, {Make<FileAnalyser_djv>}},
      {{84}, {Make<FileAnalyser_flp>}},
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

// Whether an analyser whose own id is ownId already serves typeId. For example, ownId 43 and
// typeId 20 give true through the compound-document row, and ownId 5 with typeId 5 gives true by
// plain equality.
bool Covers(int ownId, uint32_t typeId) {
  for (const CoverRow& row : kCovers) {
    // A listed ownId is decided by its cover list alone and never falls through to the equality
    // test below.
    if (row.ownId == ownId) return std::find(row.covers.begin(), row.covers.end(), typeId) != row.covers.end();
  }
  // A negative ownId covers nothing.
  return ownId >= 0 && static_cast<uint32_t>(ownId) == typeId;
}

}  // namespace

// Appends the analysers for typeId unless the list already serves it; an id no row lists adds
// nothing.
void AddAnalysersForType(uint32_t typeId, AnalyserList& list) {
  for (const auto& a : list) {
    // Keeps one analyser per served id: once an analyser with id 45 is in the list, choosing 4
    // adds no second PDF analyser.
    if (Covers(a->typeId, typeId)) return;
  }
  for (const FactoryRow& row : FactoryTable()) {
    if (std::find(row.typeIds.begin(), row.typeIds.end(), typeId) == row.typeIds.end()) continue;
    // Every maker of the matching row runs, appending in row order; type 20, for example, yields
    // two analysers.
    for (Maker make : row.makers) list.push_back(make(typeId));
    return;
  }
}

void BuildAnalyserList(const std::vector<uint32_t>& chosenTypes, AnalyserList& list) {
  // Cleared first so the list holds only the analysers for these chosen ids.
  list.clear();
  for (uint32_t id : chosenTypes) AddAnalysersForType(id, list);
}

}  // namespace zida
