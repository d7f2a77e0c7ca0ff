// Audio and video: files made by ffmpeg and sox or taken from the shared
// samples, and small fixtures of the rules, carved from a random disk.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CarveCheck.h"

namespace zida {
namespace {

using test::CarvedFile;
using test::CarveAndCheck;
using test::kAnySize;
using test::kNotRecognised;
using test::MakeWith;
using test::Sample;
using test::TempDir;

std::string Be32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}
std::string Le32(uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}

std::string Ffmpeg(const TempDir& dir, std::vector<std::string> args, const std::string& out) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-v", "error", "-bitexact"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(dir.File(out));
  return MakeWith(dir, argv, out);
}

// The Matroska file with its segment size rewritten as "unknown" (every
// value bit set), as a live recording leaves it.
std::string WithUnknownSegmentSize(std::string mkv) {
  const size_t id = mkv.find("\x18\x53\x80\x67");
  if (id == std::string::npos || id + 5 > mkv.size()) return {};
  const uint8_t first = static_cast<uint8_t>(mkv[id + 4]);
  int n = 1;
  while (n <= 8 && !(first & (0x80 >> (n - 1)))) ++n;
  mkv[id + 4] = static_cast<char>(first | (0xFF >> n));
  for (int i = 1; i < n; ++i) mkv[id + 4 + i] = '\xFF';
  return mkv;
}

TEST(MediaCarve, MoviesAndSoundsMadeByFfmpeg) {
  if (!test::HaveTool("ffmpeg")) GTEST_FAIL() << "ffmpeg is not installed";
  TempDir dir;
  const std::vector<std::string> video = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-t", "1"};
  const std::vector<std::string> sound = {"-f", "lavfi", "-i", "sine=frequency=440:duration=1"};
  auto with = [](std::vector<std::string> a, std::vector<std::string> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::string mp4 = Ffmpeg(dir, with(video, {"-c:v", "mpeg4"}), "a.mp4");
  const std::string mov = Ffmpeg(dir, with(video, {"-c:v", "mpeg4"}), "a.mov");
  const std::string gp3 =
      Ffmpeg(dir, {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=10", "-t", "1", "-c:v", "h263"}, "a.3gp");
  const std::string avi = Ffmpeg(dir, with(video, {"-c:v", "mjpeg"}), "a.avi");
  const std::string mkv = Ffmpeg(dir, with(video, {"-c:v", "mpeg4"}), "a.mkv");
  const std::string webm = Ffmpeg(dir, with(sound, {"-c:a", "libvorbis"}), "a.webm");
  const std::string ogg = Ffmpeg(dir, with(sound, {"-c:a", "libvorbis"}), "a.ogg");
  const std::string ogv = Ffmpeg(dir, with(video, {"-c:v", "libtheora"}), "a.ogv");
  const std::string opus =
      Ffmpeg(dir, {"-f", "lavfi", "-i", "sine=duration=0.02", "-c:a", "libopus", "-f", "ogg"}, "short.ogg");
  const std::string flv = Ffmpeg(dir, with(video, {"-c:v", "flv"}), "a.flv");
  const std::string wmv = Ffmpeg(dir, with(with(video, sound), {"-c:v", "wmv2", "-c:a", "wmav2", "-shortest"}), "a.wmv");
  ASSERT_LT(opus.size(), 3072u);
  const std::string unknownSize = WithUnknownSegmentSize(mkv);
  ASSERT_FALSE(unknownSize.empty());

  CarveAndCheck({
      {"mp4", mp4, 41, mp4.size()},
      {"mov", mov, 39, mov.size()},
      {"3gp", gp3, 1, gp3.size()},
      {"avi", avi, 7, avi.size()},
      {"mkv", mkv, 77, mkv.size()},
      {"mkv of unknown size", unknownSize, 77, 0},
      {"webm", webm, 78, webm.size()},
      {"ogg", ogg, 74, ogg.size()},
      {"theora", ogv, 75, ogv.size()},
      {"short ogg", opus, 74, 0},
      {"flv", flv, 73, flv.size()},
      {"flv before zeros", flv, 73, flv.size(), std::string(1024, '\0')},
      {"wmv", wmv, 5, wmv.size()},
  });
}

// MP3 files end after their last frame and the tags that follow it.
TEST(MediaCarve, Mp3FilesMadeByLameAndFfmpeg) {
  ASSERT_TRUE(test::HaveTool("ffmpeg")) << "ffmpeg is needed";
  ASSERT_TRUE(test::HaveTool("lame")) << "lame is needed";
  TempDir dir;
  const std::vector<std::string> sound = {"-f", "lavfi", "-i", "sine=frequency=440:duration=1"};
  auto ffmpeg = [&](std::vector<std::string> extra, const std::string& out) {
    std::vector<std::string> a = sound;
    a.insert(a.end(), extra.begin(), extra.end());
    return Ffmpeg(dir, a, out);
  };
  const std::string wav = Ffmpeg(dir, {"-f", "lavfi", "-i", "sine=frequency=330:duration=2", "-ac", "2"}, "in.wav");
  auto lame = [&](std::vector<std::string> options, const std::string& out) {
    std::vector<std::string> argv = {"lame", "--quiet"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(dir.File("in.wav"));
    argv.push_back(dir.File(out));
    return MakeWith(dir, argv, out);
  };
  ASSERT_FALSE(wav.empty());
  const std::string lameV1 = lame({"--add-id3v2", "--tt", "title", "--ta", "artist"}, "l1.mp3");
  const std::string lameV2Only = lame({"--id3v2-only", "--tt", "title", "-V", "4"}, "l2.mp3");
  const std::string lameLow = lame({"--id3v2-only", "--tt", "low", "--resample", "16", "-b", "32"}, "l3.mp3");
  const std::string v4 = ffmpeg({"-c:a", "libmp3lame", "-id3v2_version", "4", "-metadata", "title=t"}, "c.mp3");
  // An APEv2 tag (header, one item, footer) between the frames and an ID3v1
  // tag. A tag without its header is not looked for: only its end names it.
  auto ape = [](bool header) {
    const std::string item = std::string("\x05\0\0\0\0\0\0\0Title\0hello", 19);
    auto block = [&](uint32_t flags) {
      std::string b = "APETAGEX" + std::string("\xD0\x07\0\0", 4);
      const uint32_t size = static_cast<uint32_t>(item.size() + 32);
      b += std::string{static_cast<char>(size), static_cast<char>(size >> 8), 0, 0} + std::string("\x01\0\0\0", 4);
      b += std::string{0, 0, 0, static_cast<char>(flags >> 24)} + std::string(8, '\0');
      return b;
    };
    return (header ? block(0xA0000000) : std::string()) + item + block(0x80000000);
  };
  const std::string id3v1 = "TAG" + std::string(125, 'v');
  const std::string plain = ffmpeg({"-c:a", "libmp3lame", "-id3v2_version", "3"}, "a.mp3");
  const std::string withV1 =
      ffmpeg({"-c:a", "libmp3lame", "-id3v2_version", "3", "-write_id3v1", "1", "-metadata", "title=t"}, "b.mp3");
  // MPEG-2 and MPEG-2.5 layer III frames.
  const std::string low = ffmpeg({"-ar", "22050", "-c:a", "libmp3lame"}, "d.mp3");
  const std::string lowest = ffmpeg({"-ar", "11025", "-b:a", "24k", "-c:a", "libmp3lame"}, "e.mp3");
  ASSERT_EQ(v4.substr(0, 4), "ID3\x04");
  ASSERT_EQ(withV1.substr(withV1.size() - 128, 3), "TAG");

  CarveAndCheck({
      {"ffmpeg, ID3v2.3", plain, 40, plain.size()},
      {"ffmpeg, ID3v2.3 and ID3v1", withV1, 40, withV1.size()},
      {"ffmpeg, ID3v2.4", v4, 40, v4.size()},
      {"ffmpeg at 22050 Hz", low, 40, low.size()},
      {"ffmpeg at 11025 Hz", lowest, 40, lowest.size()},
      {"lame with ID3v1", lameV1, 40, lameV1.size()},
      {"lame, ID3v2 only, VBR", lameV2Only, 40, lameV2Only.size()},
      {"lame at 16 kHz", lameLow, 40, lameLow.size()},
      {"APEv2 with header and ID3v1", plain + ape(true) + id3v1, 40, plain.size() + ape(true).size() + 128},
  });
}

TEST(MediaCarve, WaveAndSunAudioMadeBySox) {
  if (!test::HaveTool("sox")) GTEST_FAIL() << "sox is not installed";
  TempDir dir;
  const std::string wav = MakeWith(dir, {"sox", "-n", "-r", "8000", "-c", "1", dir.File("a.wav"), "synth", "0.5", "sine", "300"},
                                   "a.wav");
  const std::string au = MakeWith(dir, {"sox", "-n", "-r", "8000", "-c", "1", dir.File("a.au"), "synth", "0.5", "sine", "300"},
                                  "a.au");
  CarveAndCheck({{"wav", wav, 62, wav.size()}, {"au", au, 6, au.size()}});
  // With AVI chosen before WAV there are two RIFF analysers; the first
  // types every RIFF file, the wave included.
  CarveAndCheck({{"wav", wav, 62, wav.size()}}, {7, 62});
}

// A MIDI file of the given format with tracks of the given event bytes.
std::string Midi(uint16_t format, const std::vector<std::string>& tracks) {
  std::string m = std::string("MThd\0\0\0\6", 8) + static_cast<char>(format >> 8) + static_cast<char>(format) +
                  static_cast<char>(tracks.size() >> 8) + static_cast<char>(tracks.size()) + std::string("\x01\xE0", 2);
  for (const std::string& t : tracks) m += "MTrk" + Be32(static_cast<uint32_t>(t.size())) + t;
  return m;
}

TEST(MediaCarve, SmallFixturesOfTheRules) {
  const std::string endOfTrack("\x00\xFF\x2F\x00", 4);
  const std::string midi = Midi(1, {std::string("\x00\x90\x3C\x40\x60\x80\x3C\x00", 8) + endOfTrack, endOfTrack});
  // A box the walk does not know ("skip") ends an ISO media file.
  const std::string ftyp = Be32(24) + "ftypisom" + std::string(12, '\0');
  const std::string mp4 = ftyp + Be32(16) + "free" + std::string(8, '\0') + Be32(40) + "mdat" + std::string(32, 'm') +
                          Be32(24) + "skip" + std::string(16, 's');
  // A QuickTime "mdat" with a 64-bit size is passed by that size.
  const std::string mov = Be32(20) + "ftypqt  " + std::string(8, '\0') + Be32(1) + "mdat" + std::string(4, '\0') +
                          Be32(4000) + std::string(3984, 'd') + Be32(16) + "moov" + std::string(8, 'v');
  // A 64-bit size of 0 would never move the walk on: it ends there.
  const std::string movZero = Be32(20) + "ftypqt  " + std::string(8, '\0') + Be32(16) + "wide" + std::string(8, '\0') +
                              Be32(1) + "mdat" + std::string(8, '\0') + std::string(64, 'd');
  // Magic Lantern video: blocks named by four letters, then junk.
  std::string mlv = "MLVI" + Le32(64) + std::string(16, '\0') + std::string("\0\0\0\0", 4) + std::string(36, '\0');
  mlv += "VIDF" + Le32(100) + std::string(92, 'v') + "RAWI" + Le32(32) + std::string(24, 'r');
  const std::string flp = std::string("FLhd\x06\0\0\0\0\0\x01\0\x60\0FLdt", 18) + Le32(300) + std::string(300, 'f');
  // AMR: frames of mode 7 (32 bytes), then zeros. Ten frames are too short.
  std::string amrFrame = "\x3C" + std::string(31, 'a');
  std::string amrShort = "#!AMR\n", amrLong = "#!AMR\n";
  for (int i = 0; i < 10; ++i) amrShort += amrFrame;
  for (int i = 0; i < 20; ++i) amrLong += amrFrame;
  // Sun audio with its size unknown (all ones) is refused.
  const std::string auOpen = ".snd" + Be32(24) + Be32(0xFFFFFFFF) + Be32(3) + Be32(8000) + Be32(1) + std::string(100, 'u');
  // A 550 x 400 stage at 12 frames per second, one frame.
  const std::string swf = "FWS\x06" + Le32(3000) + std::string("\x58\x00\x7D\x00\x01\xF4\x00\x00\x0C\x01\x00", 11) +
                          std::string(189, 'w');
  // MPEG-1 layer III frames of 40 kbit/s at 44100 Hz with the padding bit:
  // 131 bytes each; an ID3v1 tag ends the file.
  std::string mp3 = std::string("ID3\x03\0\0\0\0\0\0", 10);
  for (int i = 0; i < 3; ++i) mp3 += std::string("\xFF\xFB\x22\x00", 4) + std::string(127, '\0');
  mp3 += "TAG" + std::string(125, 't');
  // MPEG-1 layer I, 32 kbit/s at 32000 Hz: 48-byte frames (12 four-byte slots).
  std::string layer1 = std::string("ID3\x03\0\0\0\0\0\0", 10);
  for (int i = 0; i < 2; ++i) layer1 += std::string("\xFF\xFF\x18\x00", 4) + std::string(44, '\0');
  layer1 += "TAG" + std::string(125, 't');

  CarveAndCheck({
      {"midi", midi, 35, midi.size()},
      {"midi of format 3", Midi(3, {endOfTrack}), kNotRecognised, 0},
      {"mp4 ending at a skip box", mp4, 41, mp4.size() - 24},
      {"mov with a 64-bit mdat", mov, 39, mov.size()},
      {"mov with a zero 64-bit size", movZero, 39, 20 + 16},
      {"mlv", mlv, 80, 64 + 100 + 32},
      {"flp", flp, 84, flp.size()},
      {"short amr", amrShort, 81, 0, std::string(512, '\0')},
      {"amr", amrLong, 81, amrLong.size(), std::string(512, '\0')},
      {"au of unknown size", auOpen, kNotRecognised, 0},
      {"swf", swf, 57, 3000},
      {"mp3 of padded 40 kbit/s frames", mp3, 40, mp3.size()},
      {"mpeg layer I frames", layer1, 40, layer1.size()},
  });
}

TEST(MediaCarve, SharedSamples) {
  ZIDA_REQUIRE_TESTDATA();
  CarveAndCheck({
      {"3gp", Sample("file-type/fixture.3gp"), 1, 344169},
      // Its major brand is "kddi": only the brand at 4 is compared.
      {"3g2", Sample("mutagen/no-tags.3g2"), kNotRecognised, 0},
      // A "wide" box after "moov" is not one the walk knows: the file ends there.
      {"imovie mp4", Sample("file-type/fixture-imovie.mp4"), 41, 28 + 1247},
      {"mov", Sample("exiftool/QuickTime.mov"), 39, 3871},
      {"mov 2", Sample("file-type/fixture.mov"), 39, 3169},
      {"photo-jpeg mov", Sample("format-corpus/photo-jpeg.mov"), 39, 575929},
      {"asf", Sample("file-type/fixture.asf"), 5, 143037},
      {"wma", Sample("file-type/fixture.wma"), 5, 13418},
      {"wma 2", Sample("mutagen/silence-1.wma"), 5, 35416},
      // This sample is its header object alone: no data object, no size.
      {"wmv", Sample("exiftool/ASF.wmv"), 5, 0},
      {"amr", Sample("file-type/fixture.amr"), 81, 1350, std::string(512, '\0')},
      {"au", Sample("cpython-testsuite/pluck-pcm16.au"), 6, 13252},
      {"au 8", Sample("cpython-testsuite/pluck-pcm8.au"), 6, 6638},
      // The header's size; the sample's movie data is stripped.
      {"avi", Sample("exiftool/RIFF.avi"), 7, 2767806},
      {"flv", Sample("exiftool/Flash.flv"), 73, 1358},
      {"mid", Sample("file-type/fixture.mid"), 35, 248},
      // Both samples are cut short; the size is the one their segment header gives.
      {"mkv", Sample("exiftool/Matroska.mkv"), 77, 24 + 4 + 8 + 17890863},
      {"mkv 2", Sample("file-type/fixture2.mkv"), 77, 24 + 4 + 8 + 112749065},
      {"webm", Sample("file-type/fixture.webm"), 78, 66398},
      {"mp3 2.3", Sample("mutagen/silence-44-s.mp3"), 40, 16384},
      {"mp3 2.3 update", Sample("mutagen/97-unknown-23-update.mp3"), 40, 16384},
      // Cut short inside its first frame: the size is where that frame would end.
      {"mp3 2.2", Sample("exiftool/MP3.mp3"), 40, 680},
      // Cut inside its last page's segment table.
      {"ogg", Sample("exiftool/Vorbis.ogg"), 74, kAnySize},
      {"ogg theora", Sample("mutagen/sample.oggtheora"), 75, 20229},
      // The first 256 bytes of a longer stream.
      {"cut ogv", Sample("file-type/fixture.ogv"), 75, kAnySize},
      {"swf", Sample("exiftool/Flash.swf"), 57, 384},
      {"wav", Sample("cpython-testsuite/pluck-pcm16.wav"), 62, 13370},
      {"wav 2", Sample("file-type/fixture.wav"), 62, 108092},
  });
}

}  // namespace
}  // namespace zida
