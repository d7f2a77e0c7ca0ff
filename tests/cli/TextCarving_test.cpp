// zida-cli list and recover --text: plain text on a disk without a file
// system is carved only when asked for, and saved byte for byte.

#include <gtest/gtest.h>

#include <string>

#include "fixtures/TestSupport.h"

namespace zida {
namespace {

using test::RunCli;
using test::TempDir;

TEST(CliTextCarving, OnlyWithTextAndSavedWhole) {
  TempDir dir;
  // The sentence is repeated past 2000 characters and then cut, so the note is exactly 2000 bytes
  // of text.
  std::string note;
  while (note.size() < 2000) note += "Meeting notes: bring the card reader, the backup is on the blue disk.\n";
  note.resize(2000);
  std::string image(1 << 20, '\0');
  // The note starts at sector 100 (byte 51200) of a 1 MiB image that is otherwise zero and has no
  // file system.
  image.replace(100 * 512, note.size(), note);
  test::WriteFile(dir.File("card.img"), image);

  // Without --text the note is not carved, so list reports nothing and exits 1.
  auto r = RunCli(dir, {"list", "card.img"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("No files found"), std::string::npos) << r.err;

  r = RunCli(dir, {"list", "card.img", "--text"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The carved file is listed under the Raw Files tree with its size of 2000 bytes.
  EXPECT_NE(r.out.find("Raw Files/Plain text file(.txt)/FILE001.TXT"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2000"), std::string::npos) << r.out;

  r = RunCli(dir, {"recover", "card.img", "--text", "--to", "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The recovered file must equal the note byte for byte, which shows the carver found the exact
  // end of the text.
  EXPECT_EQ(test::ReadFile(dir.File("out/Raw Files/Plain text file(.txt)/FILE001.TXT")), note);

  // --text asks for raw carving while --no-raw turns it off, so the pair is a usage error (status
  // 2) that names --no-raw.
  r = RunCli(dir, {"list", "card.img", "--text", "--no-raw"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--no-raw"), std::string::npos) << r.err;

  r = RunCli(dir, {"list", "--help"});
  EXPECT_NE(r.out.find("--text"), std::string::npos);
  EXPECT_NE(r.out.find("many small"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace zida
