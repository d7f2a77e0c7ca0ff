/*
 * Holds the program's built-in texts in a constant table keyed by number, whose strictly ascending
 * order is checked at compile time, and finds them by binary search. One lookup returns a view
 * into the table. An overload copies a text and puts a value in place of its first %s or %d. A
 * third function lists every number in table order.
 */
#include "core/Strings.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace zida {

namespace {

// The text views refer to string literals with static storage, so a view returned from the lookup
// stays valid for the whole run.
struct TextRow {
  uint32_t number;
  std::u16string_view text;
};

// Sorted by number.
constexpr TextRow kTexts[] = {
    {103, u"Back to the previous step."},
    {104, u"Continue to the next step."},
    {106, u"No files found"},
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
    {179, u"Disk %d"},
    {180, u"Drive %c:"},
    {181, u"Size: "},
    {185, u"Do you want to stop scanning?"},
    {186, u"Scanning in progress"},
    {187, u"Cancelling..."},
    {189, u"Label"},
    {190, u"Are you sure you want to leave this interface? You'll need to do the scan again. "},
    {197, u"Modified"},
    {198, u"Created"},
    {199, u"Accessed"},
    {200, u"Search files"},
    {201, u"No files found matching your criteria."},
    {202, u"Smaller than"},
    {203, u"Bigger than"},
    {204, u"(All Files)"},
    {205, u"File"},
    {206, u"Unknown Type Name"},
    {208, u"The current results will not be saved. Do you wish to continue? "},
    {209, u"Root"},
    {225, u"Blue text represent Compressed file"},
    {227, u"Green text represent Encrypted file"},
    {229, u"Please check the files that you want to save"},
    {230, u"Locate in the main list"},
    {236, u"Name"},
    {237, u"Size"},
    {238, u"File Type"},
    {239, u"Modification Time"},
    {240, u"Files Count"},
    {241, u"Create Time"},
    {242, u"Last Access Time"},
    {243, u"Double click on the file to preview; select files to recover"},
    {245, u"Generate a list of files matching specific criteria."},
    {249, u"Toggle files list in Thumbnail mode."},
    {250, u"Move up to the parent folder (Backspace)."},
    {254, u"Recover"},
    {255, u"Check the files you want to recover and click to save."},
    {258, u" Text "},
    {259, u" Hex "},
    {260, u" Picture "},
    {261, u"  OFFSET"},
    {283, u"Drive"},
    {284, u"Capacity"},
    {285, u"Information"},
    {292, u"Select partitions that may contain your data."},
    {295, u"Select partitions(place a check mark) that may contain your data and click this to prepare a list of files on them."},
    {296, u"Partition"},
    {297, u"Start LBA"},
    {298, u"Size"},
    {299, u"Suggested"},
    {300, u"Options"},
    {301, u"Files Match"},
    {302, u"Folders Match"},
    {303, u"Please check the partitions you want to recover."},
    {304, u"Please select no more than %d partitions."},
    {311, u"This program is already running!"},
    {314, u"Next"},
    {315, u"Back"},
    {318, u"Calculating..."},
    {319, u"Rank: %.2f%%"},
    {320, u"Partitions layout on the disk \"%s\":"},
    {321, u"Partitions layout on the partition \"%s\":"},
    {324, u"(Anywhere)"},
    {325, u"Search Files (%s) "},
    {326, u"Search Files (%.26s...)"},
    {327, u"Total %s in %d files, "},
    {330, u"File Preview - "},
    {331, u"Can not find any files on this device."},
    {332, u"You must have administrator rights to run this program."},
    {334, u"Partition %d %s"},
    {348, u"Selected %s in %d files."},
    {350, u"Quillmarsh Pro"},
    {352, u"Select All"},
    {353, u"Deselect All"},
    {376, u"Show More"},
    {384, u"SCAN"},
    {385, u"Search for newly connected device"},
    {386, u"Operation"},
    {387, u"Please unlock this BitLocker drive and then click the \"Refresh\" button before scanning."},
    {388, u"This disk contains a BitLocker drive. Scanning the entire disk will not recover the data in the BitLocker drive. To recover the data in the BitLocker drive, please scan the drive individually."},
    {398, u"File list by its path"},
    {399, u"File list by its type"},
    {507, u"Recover 300+ file types from the local or external hard drives (USB devices) that are formatted, crashed, repartitioned, MBR corrupted, damaged, etc."},
    {508, u"Zida Zirir Adadidur"},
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
    {9001, u"Open disk image..."},
    {9002, u"Rate us"},
    {9003, u"More"},
    {9004, u"Online help"},
    {9005, u"Contact us"},
    {9006, u"Check for update"},
    {9007, u"Homepage"},
    {9008, u"Disk images (*.img *.dd *.raw *.bin *.iso *.001 *.E01 *.e01 *.vhd *.vhdx *.vmdk *.qcow2 *.qcow)"},
    {9009, u"All files (*)"},
    {9010, u"Language"},
    {9011, u"Set locale failed."},
    {9012, u"Loading drives ... \n Please wait for 1 minitues."},
    {9013, u"Scan a disk image file"},
    {9020, u"Full Scan"},
    {9021, u"Elapsed Time:"},
    {9022, u"Estimated Time Left:"},
    {9023, u"&Cancel"},
    {9024, u"Building directory tree"},
    {9025, u"Abort building?"},
    {9030, u"$MFT Only"},
    {9031, u"FAT1"},
    {9032, u"FAT2"},
    {9080, u"File Name, part of file name or file mask:"},
    {9081, u"Auto select files"},
    {9082, u"Search location:"},
    {9083, u"Type"},
    {9084, u"Date"},
    {9085, u"Other Parameters:"},
    {9086, u"in last"},
    {9087, u"month."},
    {9088, u"days."},
    {9089, u"from"},
    {9090, u"up to"},
    {9091, u"Case sensitive"},
    {9092, u"Saving files"},
    {9093, u"Saved data size:"},
    {9094, u"Destination folder:"},
    {9095, u"Saving file name:"},
    {9096, u"Quit Saving?"},
    {9097, u"You have %s selected in %d files"},
    {9098, u"Required Space: %s     Free Space:%s     Total Space:%s"},
    {9099, u"Files that could not be saved:"},
    {9130, u"No disk in the drive!"},
    {9131, u"The specified drive does not exist!"},
    {9132, u"The drive is not formatted!"},
    {9133, u"Invalid path!"},
    {9134, u"The drive is RAM disk!"},
    {9135, u"The drive is not ready!"},
    {9136, u"The drive is not writable!"},
    {9137, u"Invalid parameter!"},
    {9138, u"Invalid symbol!"},
    {9139, u"Path is too long!"},
    {9140, u"Please select a folder to recover!"},
    {9141, u"Unknown error!"},
    {9142,
     u"The destination path you have selected is on the source partition/disk. We strongly suggest you use another "
     u"drive.\n Do you want to continue?"},
    {9143, u"Encrypted file must be recovered on an NTFS partition,\nplease assign it to other drives."},
    {9144,
     u"The file system of the destination volume is FAT, \n FAT format can't support single file larger than 4GB, "
     u"\nPlease save on the NTFS volume or other volumes that support single file larger than 4GB."},
    {9145, u"The free space is not enough, please select other drives!"},
    {9146, u"Save is cancelled."},
    {9147, u"Saving is completed."},
    {9148, u"%d files have already been recovered."},
    {9149, u"Total recovered size %s."},
    {9150, u"Files are saved in: %s"},
};

// Checks each neighbouring pair for a strictly increasing number, so a duplicate number fails just
// as an out-of-order row does.
constexpr bool SortedByNumber() {
  for (size_t i = 1; i < std::size(kTexts); ++i) {
    if (kTexts[i - 1].number >= kTexts[i].number) return false;
  }
  return true;
}
// Adding a row out of order or reusing a number stops the build here, instead of making lookups
// miss.
static_assert(SortedByNumber(), "the lookup is a binary search");

}  // namespace

std::u16string_view BuiltInText(uint32_t number) {
  // lower_bound finds the first row whose number is not less than the one sought. For 105, which
  // is not in the table, it lands on 106.
  const auto* it = std::lower_bound(std::begin(kTexts), std::end(kTexts), number,
                                    [](const TextRow& row, uint32_t n) { return row.number < n; });
  // Past the end or on a different number, the result is an empty view, so an unknown number reads
  // as an empty text.
  if (it == std::end(kTexts) || it->number != number) return {};
  return it->text;
}

// Copies the text for text.number, then puts text.value in place of the first "%s" or "%d" only.
// "Disk %d" with value "2" gives "Disk 2". "Partition %d %s" keeps its "%s". "%.26s", "%c" and
// "%.2f" are never matched, because the '%' must be directly followed by 's' or 'd'. An unknown
// number gives an empty string.
std::u16string BuiltInText(const NumberedText& text) {
  std::u16string out(BuiltInText(text.number));
  // The bound i + 1 < size leaves a following character to test, and an empty text skips the loop.
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] == u'%' && (out[i + 1] == u's' || out[i + 1] == u'd')) return out.replace(i, 2, text.value);
  }
  return out;
}

// The numbers come out in table order, which the compile-time check keeps strictly ascending.
std::vector<uint32_t> BuiltInTextNumbers() {
  std::vector<uint32_t> numbers;
  numbers.reserve(std::size(kTexts));
  for (const TextRow& row : kTexts) numbers.push_back(row.number);
  return numbers;
}

}  // namespace zida
