/*
 * Tests the partition layout: PlaceBlock's pixel arithmetic, which fields Matches compares, and a
 * CPartitionLayoutFrame with its caption, geometry and panel. Blocks that overlap go to new rows,
 * and emptied rows are removed. Selection is cleared when its block goes, a click between blocks
 * selects nothing, and a zero-sector device paints without blocks. FormatText's placeholder
 * filling is tested too.
 */
#include "app/PartitionLayout.h"

#include <gtest/gtest.h>

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "AppTestSupport.h"

namespace zida::app {
namespace {

// Builds block info whose name follows the row, with rank 0.5 and FAT32 unless given.
PartitionBlockInfo Block(uint64_t start, uint64_t end, int row = 0, double rank = 0.5, int fs = kFsFat32) {
  PartitionBlockInfo info;
  info.name = QStringLiteral("Partition %1 FAT32").arg(row + 1);
  info.fileSystem = fs;
  info.start = start;
  info.end = end;
  info.rank = rank;
  info.rowIndex = row;
  return info;
}

TEST(PartitionLayout, PlacementRules) {
  struct Case {
    const char* what;
    uint64_t total, start, end;
    int left, right;  // right exclusive, relative to the row's left edge
  };
  // Worked case with a 600-pixel row and 1000 sectors: 100 maps to 60 and 600 to 360, so after
  // shrinking one pixel on each side the block runs from 61 to 359. 500000 of 1000000 maps to 300
  // and is kept 1 pixel wide.
  const Case cases[] = {
      {"proportional, shrunk by one pixel each side", 1000, 100, 600, 61, 359},
      {"the whole device", 1000, 0, 1000, 1, 599},
      {"too short for a pixel: 1 wide, not shrunk", 1000000, 500000, 500001, 300, 301},
      {"zero length: 1 wide", 1000, 500, 500, 300, 301},
      {"3 pixels wide: not shrunk", 1000, 0, 5, 0, 3},
      {"ends past the device: cut at the row's end", 1000, 900, 5000, 541, 599},
      {"starts past the device: one pixel at the end", 1000, 2000, 3000, 599, 600},
      {"huge numbers do not wrap", UINT64_MAX, UINT64_MAX / 2, UINT64_MAX, 301, 599},
  };
  const QRect row(50, 200, 600, CPartitionLayoutView::kRowHeight);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QRect r = PlaceBlock(row, c.total, c.start, c.end);
    EXPECT_EQ(r.left() - row.left(), c.left);
    EXPECT_EQ(r.left() + r.width() - row.left(), c.right);
    // Blocks leave 3 pixels above and below inside their row.
    EXPECT_EQ(r.top(), row.top() + 3);
    EXPECT_EQ(r.top() + r.height(), row.top() + row.height() - 3);
    EXPECT_LE(r.right(), row.right());
  }
  // A device of no sectors draws nothing.
  EXPECT_TRUE(PlaceBlock(row, 0, 0, 100).isNull());
}

TEST(PartitionLayout, MatchIgnoresNameAndRow) {
  // Differ only in name and rowIndex, which Matches does not compare.
  PartitionBlockInfo a = Block(10, 20, 0), b = Block(10, 20, 5);
  b.name = QStringLiteral("other");
  EXPECT_TRUE(a.Matches(b));
  // A change to start, end, rank or file system alone breaks the match.
  for (auto change : std::initializer_list<void (*)(PartitionBlockInfo&)>{
           [](PartitionBlockInfo& x) { x.start = 11; }, [](PartitionBlockInfo& x) { x.end = 21; },
           [](PartitionBlockInfo& x) { x.rank = 0.6; }, [](PartitionBlockInfo& x) { x.fileSystem = kFsNtfs; }}) {
    PartitionBlockInfo c = a;
    change(c);
    EXPECT_FALSE(a.Matches(c));
  }
}

class Layout : public ::testing::Test {
 protected:
  void SetUp() override {
    test::App();
    frame_ = std::make_unique<CPartitionLayoutFrame>(nullptr);
    frame_->resize(694, 102);
    LayoutDevice device;
    device.name = QStringLiteral("Test Disk");
    device.sectors = 1000;
    device.kind = 0;
    device.number = 1;
    frame_->SetLayoutDevice(device);
    frame_->show();
    QCoreApplication::processEvents();
  }
  CPartitionLayoutView& View() { return frame_->View(); }
  CDiskBlock& Panel() { return frame_->Panel(); }
  std::unique_ptr<CPartitionLayoutFrame> frame_;
};

TEST_F(Layout, CaptionAndGeometry) {
  EXPECT_EQ(frame_->Caption(), QStringLiteral("Partitions layout on the disk \"Test Disk\":"));
  LayoutDevice volume;
  volume.name = QStringLiteral("/mnt/d: Data (NTFS)");
  volume.kind = 2;
  EXPECT_EQ(LayoutCaption(volume), QStringLiteral("Partitions layout on the partition \"/mnt/d: Data (NTFS)\":"));
  // The view starts 90 pixels into the panel (margin 4) and ends 4 before the edge.
  EXPECT_EQ(View().Rect().left(), 94);
  EXPECT_EQ(View().Rect().left() + View().Rect().width(), Panel().viewport()->width() - 4);
  EXPECT_EQ(View().Rect().top(), 25);
}

TEST_F(Layout, OverlappingCandidatesTakeRowsThatComeAndGo) {
  const int width = View().Rect().width();
  View().AddBlock(Block(100, 600, 0));
  ASSERT_EQ(View().Rows().size(), 1u);
  const QRect first = View().Rows()[0].Blocks()[0].rect;
  // Left edge = 94 + truncated 100/1000 of the width + 1 for the shrink.
  EXPECT_EQ(first.left(), 94 + static_cast<int>(100.0 / 1000 * width) + 1);
  // One 73-pixel row plus 29.
  EXPECT_EQ(Panel().ContentHeight(), 73 + 29);
  EXPECT_EQ(Panel().verticalScrollBar()->maximum(), 0);  // one row fits: no scroll bar

  View().AddBlock(Block(700, 900, 1));  // room in the first row
  // 300–800 overlaps both 100–600 and 700–900, so it opens a second row.
  View().AddBlock(Block(300, 800, 2));  // overlaps both: a second row
  // The zero-length block at 650 falls in the gap between 600 and 700, so it stays in the first
  // row.
  View().AddBlock(Block(650, 650, 3));  // zero length: overlaps nothing, first row
  ASSERT_EQ(View().Rows().size(), 2u);
  EXPECT_EQ(View().Rows()[0].Blocks().size(), 3u);
  EXPECT_EQ(View().Rows()[1].Blocks().size(), 1u);
  // Second row top = 25 + 73, plus the 3-pixel inset.
  EXPECT_EQ(View().Rows()[1].Blocks()[0].rect.top(), 25 + 73 + 3);
  EXPECT_EQ(Panel().ContentHeight(), 2 * 73 + 29);
  EXPECT_EQ(Panel().PanelRect().height(), 2 * 73);
  // Two rows no longer fit in 102 pixels: the panel scrolls.
  EXPECT_GT(Panel().verticalScrollBar()->maximum(), 0);
  QCoreApplication::processEvents();
  EXPECT_TRUE(Panel().verticalScrollBar()->isVisible());

  // Selected and removed: nothing stays selected; the emptied row goes.
  const PartitionBlockInfo second = Block(300, 800, 2);
  // The block is selected by its info; removing that block must clear the selection and drop the
  // emptied second row.
  Panel().Select(&second);
  ASSERT_TRUE(Panel().Selected().has_value());
  View().RemoveBlock(second);
  EXPECT_FALSE(Panel().Selected().has_value());
  EXPECT_EQ(View().Rows().size(), 1u);
  EXPECT_EQ(Panel().ContentHeight(), 73 + 29);
  EXPECT_EQ(Panel().verticalScrollBar()->maximum(), 0);
  QCoreApplication::processEvents();
  EXPECT_FALSE(Panel().verticalScrollBar()->isVisible());
  EXPECT_EQ(View().FindBlock(second), nullptr);
  ASSERT_NE(View().FindBlock(Block(700, 900)), nullptr);
  // The surviving 700–900 block keeps the rowIndex it was added with.
  EXPECT_EQ(View().FindBlock(Block(700, 900))->info.rowIndex, 1);

  // After clearing and relaying out, the content height falls back to a single row's.
  View().ClearRows();
  View().RelayoutRows();
  EXPECT_TRUE(View().Rows().empty());
  EXPECT_EQ(Panel().ContentHeight(), 73 + 29);
}

// The two blocks match each other, since Matches ignores rowIndex, yet removing by rowIndex 7 must
// leave the block from row 4.
TEST_F(Layout, TwoMatchingCandidatesEachRemoveTheirOwnBlock) {
  View().AddBlock(Block(100, 200, 4));
  View().AddBlock(Block(100, 200, 7));
  ASSERT_EQ(View().Rows().size(), 2u);
  View().RemoveBlock(Block(100, 200, 7));
  ASSERT_EQ(View().Rows().size(), 1u);
  EXPECT_EQ(View().Rows()[0].Blocks()[0].info.rowIndex, 4);
}

TEST_F(Layout, ClickSelectsABlockAndNothingBetweenBlocks) {
  View().AddBlock(Block(100, 300, 0));
  View().AddBlock(Block(600, 900, 3));
  QSignalSpy clicked(&Panel(), &CDiskBlock::BlockClicked);
  // Blocks()[1] is the 600–900 block, in the first row beside 100–300.
  const QRect target = View().Rows()[0].Blocks()[1].rect;
  QTest::mouseClick(Panel().viewport(), Qt::LeftButton, {},
                    QPoint(94 + View().Rect().width() / 2, target.center().y()));
  EXPECT_EQ(clicked.count(), 0);  // between the blocks
  EXPECT_FALSE(Panel().Selected().has_value());
  QTest::mouseClick(Panel().viewport(), Qt::LeftButton, {}, target.center());
  ASSERT_EQ(clicked.count(), 1);
  // The signal carries the clicked block's info.
  EXPECT_EQ(clicked.at(0).at(0).value<PartitionBlockInfo>().rowIndex, 3);
  ASSERT_TRUE(Panel().Selected().has_value());
  EXPECT_EQ(Panel().Selected()->rowIndex, 3);
  // The blocks' labels are told to assistive technology.
  EXPECT_TRUE(Panel().accessibleDescription().contains(QStringLiteral("Partition 4 FAT32: ")));
  EXPECT_TRUE(Panel().accessibleDescription().contains(QStringLiteral("Rank: 50.00%")));
  test::SaveScreenshot(*frame_, QStringLiteral("partition_layout"));
}

TEST(PartitionLayoutEmpty, ZeroSizeDeviceDrawsNothing) {
  test::App();
  CPartitionLayoutFrame frame(nullptr);
  frame.resize(600, 102);
  // Zero sectors: the block must get a null rect.
  frame.SetLayoutDevice(LayoutDevice{QStringLiteral("empty.img"), 0, 1, -1, {}});
  frame.View().AddBlock(Block(0, 100));
  ASSERT_EQ(frame.View().Rows().size(), 1u);
  EXPECT_TRUE(frame.View().Rows()[0].Blocks()[0].rect.isNull());
  EXPECT_FALSE(frame.grab().isNull());  // paints without dividing by zero
}

TEST(FormatText, PlaceholdersInOrder) {
  // Placeholders are filled in order, and "%%" becomes "%".
  EXPECT_EQ(FormatText(QStringLiteral("Rank: %.2f%%"), {QStringLiteral("78.20")}), QStringLiteral("Rank: 78.20%"));
  EXPECT_EQ(FormatText(QStringLiteral("Partition %d %s"), {QStringLiteral("2"), QStringLiteral("NTFS")}),
            QStringLiteral("Partition 2 NTFS"));
  // A pack with more placeholders than values, or a trailing "%", stays harmless.
  EXPECT_EQ(FormatText(QStringLiteral("%s and %s"), {QStringLiteral("a")}), QStringLiteral("a and "));
  EXPECT_EQ(FormatText(QStringLiteral("100%"), {}), QStringLiteral("100%"));
}

}  // namespace
}  // namespace zida::app
