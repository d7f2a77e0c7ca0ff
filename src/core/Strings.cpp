#include "core/Strings.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace zida {

namespace {

struct TextRow {
  uint32_t number;
  std::u16string_view text;
};

// Sorted by number.
constexpr TextRow kTexts[] = {
    {110, u"3GP Multimedia file(.3gp)"},
    {111, u"Audio Streaming Format file(.asf)"},
    {112, u"AU file(.au)"},
    {113, u"Audio Video Interleave file(.avi)"},
    {114, u"Musical Instrument Digital Interface file(.mid)"},
    {115, u"MOV Multimedia file(.mov)"},
    {116, u"MP3 Music file(.mp3)"},
    {117, u"MP4 Multimedia file(.mp4)"},
    {118, u"ShockWave Flash file(.swf)"},
    {119, u"WAVE Multimedia file(.wav)"},
    {121, u"3d Studio Max file(.max)"},
    {123, u"Adobe Illustrator file(.ai)"},
    {124, u"Bitmap file(.bmp)"},
    {125, u"COREL Draw file(.cdr)"},
    {127, u"Corel Draw Vector Image file(.cmx)"},
    {128, u"Canon Raw graphics file(.crw)"},
    {130, u"AutoCAD Drawing file(.dwg)"},
    {131, u"AutoCad DX File(.dxf)"},
    {132, u"Enhanced Metafile(.emf)"},
    {133, u"Encapsulated Postscript file(.eps)"},
    {134, u"Freehand 10 file(.fh11)"},
    {135, u"GIF graphics file(.gif)"},
    {136, u"Icon file(.ico)"},
    {137, u"JPEG Graphics file(.jpg.jpeg)"},
    {138, u"Portable Network Graphic file(.png)"},
    {139, u"Adobe Photoshop file(.psd)"},
    {143, u"Tagged Image File(.tif)"},
    {144, u"Microsoft Word Document(.doc)"},
    {146, u"HTML Documents file(.htm/.html)"},
    {148, u"Microsoft Project file(.mpp)"},
    {149, u"Microsoft OneNote file(.one)"},
    {150, u"Adobe Portable Document(.pdf)"},
    {151, u"Microsoft PowerPoint Presentation file(.ppt)"},
    {152, u"Microsoft Publisher Document(.pub)"},
    {153, u"Rich Text Document(.rtf)"},
    {155, u"Microsoft Visio Drawing(.vsd)"},
    {158, u"Microsoft Excel XML Documents(.xls)"},
    {160, u"Cabinet file(.cab)"},
    {161, u"CHM file(.chm)"},
    {163, u"GZIP compression file(.gz)"},
    {165, u"RAR compression file(.rar)"},
    {166, u"TAR archive file(.tar)"},
    {167, u"Zip compression file(.zip)"},
    {168, u"Outlook Express Email file(.dbx)"},
    {169, u"Outlook Email file(.pst)"},
    {170, u"Access Project file(.adp)"},
    {171, u"Access Database file(.mdb)"},
    {173, u"Graphics"},
    {174, u"Documents"},
    {175, u"Archives"},
    {176, u"Multimedia"},
    {177, u"Email"},
    {178, u"Databases and Financials"},
    {209, u"Root"},
    {1501, u"Dispose RAW files..."},
    {1502, u"Raw Files"},
    {1601, u"Reading partition information..."},
    {1602, u"Building FAT directory tree..."},
    {1604, u"Building files to directory..."},
    {1607, u"Reading FAT partition parameters..."},
    {1610, u"Get NTFS file properties..."},
    {1702, u"Building NTFS directory tree..."},
    {1703, u"Reading NTFS meta information..."},
    {1705, u"LostFiles"},
};

constexpr bool SortedByNumber() {
  for (size_t i = 1; i < std::size(kTexts); ++i) {
    if (kTexts[i - 1].number >= kTexts[i].number) return false;
  }
  return true;
}
static_assert(SortedByNumber(), "the lookup is a binary search");

}  // namespace

std::u16string_view BuiltInText(uint32_t number) {
  const auto* it = std::lower_bound(std::begin(kTexts), std::end(kTexts), number,
                                    [](const TextRow& row, uint32_t n) { return row.number < n; });
  if (it == std::end(kTexts) || it->number != number) return {};
  return it->text;
}

}  // namespace zida
