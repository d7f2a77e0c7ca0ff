// Names and labels from a disk reach the terminal as visible escapes, never
// as control or bidi characters, and are saved under the same names.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fixtures/NtfsImage.h"
#include "fixtures/TestSupport.h"

namespace zida {
namespace {

namespace fs = std::filesystem;
using test::RunCli;
using test::TempDir;

// The first control or bidi character in UTF-8 `text` (line ends allowed),
// described; "" when there is none.
std::string FirstRawControl(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // The scan works on raw bytes, so multi-byte UTF-8 forms are matched by their lead byte and
    // the bytes after it; past the end those read as 0.
    const auto b = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    const auto third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
    // C0 controls other than newline, plus DEL.
    const bool c0 = (b < 0x20 && b != '\n') || b == 0x7F;
    // U+0080 to U+009F are encoded in UTF-8 as C2 80 to C2 9F.
    const bool c1 = b == 0xC2 && next >= 0x80 && next <= 0x9F;
    // E2 80 AA to AE are U+202A to U+202E, and E2 81 A6 to A9 are U+2066 to U+2069.
    const bool bidi = b == 0xE2 && ((next == 0x80 && third >= 0xAA && third <= 0xAE) ||
                                    (next == 0x81 && third >= 0xA6 && third <= 0xA9));
    if (c0 || c1 || bidi) return "byte " + std::to_string(b) + " at " + std::to_string(i);
  }
  return {};
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes one byte past each hit, so overlapping occurrences are counted too.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(CliHostileNames, ListScanAndRecoverShowAndSaveEscapedNames) {
  if (const std::string missing = test::NtfsToolsMissing(); !missing.empty()) GTEST_FAIL() << missing;
  TempDir dir;
  // The volume label itself carries an ESC sequence, which the scan output must escape.
  test::NtfsVolumeImage ntfs(dir.File("ntfs.img"), 16 << 20, 4096, "lab\x1b[2Jel");
  ASSERT_TRUE(ntfs.ok()) << ntfs.error();
  ASSERT_TRUE(ntfs.Mount()) << ntfs.error();
  // 251 letters plus ".txt" make a 255-character name.
  const std::string long255 = std::string(251, 'L') + ".txt";
  const std::vector<std::string> names = {
      "\x1b]0;owned\x07.txt",                // sets the terminal's title
      "\x1b[2J\x1b[H",                       // clears the screen
      "line\n         1  -  forged.txt",     // would forge a line of the listing
      "evil\xE2\x80\xAEtxt.exe",             // U+202E
      "\xC2\x9B" "31mred",                   // C1: CSI
      "<img src=&#47;dev&#47;zero>.jpg",     // markup stays plain text
      "50% off.txt",
      long255,
  };
  ASSERT_TRUE(ntfs.MakeDirs("dir\x1b[31m"));
  for (const std::string& name : names) ASSERT_TRUE(ntfs.Write("dir\x1b[31m/" + name, "data of " + name)) << name;
  ASSERT_TRUE(ntfs.Unmount());

  auto r = RunCli(dir, {"list", "ntfs.img", "--no-raw"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(FirstRawControl(r.out), "") << r.out;
  // The plain listing shows each control byte as %XX in uppercase hex, while a "%" already in a
  // name stays as it is.
  const std::string folder = "1 NTFS/dir%1B[31m";
  const std::vector<std::string> shown = {"%1B]0;owned%07.txt",
                                          "%1B[2J%1B[H",
                                          "line%0A         1  -  forged.txt",
                                          "evil%E2%80%AEtxt.exe",
                                          "%C2%9B31mred",
                                          "<img src=&#47;dev&#47;zero>.jpg",
                                          "50% off.txt",
                                          long255};
  // Each entry must appear exactly once, on a line of its own; a raw newline in a name would split
  // one entry over two lines.
  EXPECT_EQ(Count(r.out, folder + "/\n"), 1u) << r.out;
  for (const std::string& name : shown) EXPECT_EQ(Count(r.out, folder + "/" + name + "\n"), 1u) << name << "\n" << r.out;
  EXPECT_EQ(Count(r.out, "forged"), 1u);  // on the one line of its file

  r = RunCli(dir, {"list", "ntfs.img", "--no-raw", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(FirstRawControl(r.out), "") << r.out;
  for (const char* escaped : {"dir\\u001b[31m/\\u001b]0;owned\\u0007.txt", "line\\n         1", "evil\\u202etxt.exe",
                              "\\u009b31mred", "<img src=&#47;dev&#47;zero>.jpg"})
    EXPECT_NE(r.out.find(escaped), std::string::npos) << escaped << "\n" << r.out;

  r = RunCli(dir, {"scan", "ntfs.img"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(FirstRawControl(r.out), "") << r.out;
  EXPECT_NE(r.out.find("lab%1B[2Jel"), std::string::npos) << r.out;
  r = RunCli(dir, {"scan", "ntfs.img", "--json"});
  EXPECT_NE(r.out.find("\"lab\\u001b[2Jel\""), std::string::npos) << r.out;

  r = RunCli(dir, {"recover", "ntfs.img", "--no-raw", "--to", "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(FirstRawControl(r.out + r.err), "") << r.out << r.err;
  std::set<std::string> saved;
  const std::string savedFolder = dir.File("out/1 NTFS/dir%1B[31m");
  for (const auto& e : fs::directory_iterator(savedFolder)) saved.insert(e.path().filename().string());
  // The saved names match the displayed ones, so what a user sees in the listing is what lies on
  // disk.
  EXPECT_EQ(saved, std::set<std::string>(shown.begin(), shown.end()));
  // Only the name is escaped; the file's content keeps the raw bytes of the original name.
  EXPECT_EQ(test::ReadFile(savedFolder + "/evil%E2%80%AEtxt.exe"), "data of evil\xE2\x80\xAEtxt.exe");
}

}  // namespace
}  // namespace zida
