#include "score/mus_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "app/folder_tree.h"
#include "app/read_ahead.h"
#include "app/score_folder.h"
#include "fixtures/finale_fixture.h"
#include "platform/folder.h"
#include "platform/native_name.h"
#include "platform/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_order.h"

namespace clefdex {
namespace {

namespace fx = fixtures;
using Bytes = std::vector<unsigned char>;

// Copies by iterator, so zero bytes inside the string survive. A literal that contains a zero must
// reach here as a std::string built with an explicit length, or it would end at that zero.
Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// --- The signature test ---------------------------------------------------

struct SignatureCase {
  // Becomes the last part of the GoogleTest name, so it must be unique within its table and
  // consist of letters, digits or underscores.
  const char* name;
  Bytes bytes;
  bool isFinale;
};

// The signature is 18 characters long, so the first byte of the tail lands at offset 18, the byte
// that decides between a match and a near miss.
Bytes SignatureThen(const std::string& tail) {
  return ToBytes(std::string("ENIGMA BINARY FILE") + tail);
}

class SignatureTest : public ::testing::TestWithParam<SignatureCase> {};

// The bytes alone (as the output's check has them, however few) and a file
// made of them tell the same.
TEST_P(SignatureTest, RecognisesOnlyTheExactSignature) {
  const SignatureCase& c = GetParam();
  EXPECT_EQ(HasFinaleSignature(c.bytes), c.isFinale);
  EXPECT_EQ(TMusFile("x.mus", c.bytes).IsFinaleFile(), c.isFinale);
}

// The signature counts when a zero byte follows it. The bare signature passes too, because the
// constructor zeroes the header past the 18 bytes given. The lengths 5 and 19 keep the leading
// zeros in their strings: 19 is one zero plus the 18 characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignatureTest,
    ::testing::ValuesIn(std::vector<SignatureCase>{
        {"OnlyTheSignature", SignatureThen(""), true},
        {"ZeroAfterSignature", SignatureThen(std::string("\0rest", 5)), true},
        {"FullScore", fx::FinaleScore({.title = "T"}), true},
        {"BlankAfterSignature", SignatureThen(" "), false},
        {"LetterAfterSignature", SignatureThen("X"), false},
        {"LowerCase", ToBytes("enigma binary file"), false},
        {"DoubleBlank", ToBytes("ENIGMA  BINARY FILE"), false},
        {"CutShort", ToBytes("ENIGMA BINARY FIL"), false},
        {"Empty", Bytes{}, false},
        {"LeadingZero", ToBytes(std::string("\0ENIGMA BINARY FILE", 19)), false},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// --- Fields and templates -------------------------------------------------

struct EntryCase {
  const char* name;
  Bytes header;
  std::string templ;
  std::string entry;
};

// Every field has its own text, so a code that read the wrong field would change the expected
// line.
const Bytes kSong = fx::FinaleScore({.title = "Andante",
                                     .composer = "Anna Berg",
                                     .copyright = "(c) 2026",
                                     .description = "For piano",
                                     .createdBy = "AB",
                                     .modifiedBy = "CD"});

// A header whose every byte from `offset` to the end is `fill`, no zero.
Bytes FilledFrom(std::size_t offset, char fill) {
  // With no zero byte after the offset, a string read from there can end only at its field's limit
  // or at the end of the header, which is what the cut cases measure.
  Bytes bytes = fx::FinaleScore({});
  for (std::size_t i = offset; i < bytes.size(); ++i) bytes[i] = fill;
  return bytes;
}

class FormatEntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(FormatEntryTest, ExpandsTheTemplate) {
  const EntryCase& c = GetParam();
  EXPECT_EQ(TMusFile("Song.mus", c.header).FormatEntry(c.templ).line, c.entry);
}

// A code that is not known is copied with its caret, a doubled caret gives one caret, and a caret
// at the end stands for itself. The description has no limit of its own: its 648 letters run from
// byte 376 to byte 1024. In the short file 34 of the 40 title letters are left, since the title
// starts at byte 216 and the file ends at 250; the fields behind it read as empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatEntryTest,
    ::testing::ValuesIn(std::vector<EntryCase>{
        {"DefaultTemplate", kSong, "^f^i^t", "Song.mus\tAndante"},
        {"EveryCode", kSong, "^t|^c|^p|^d|^r|^m",
         "Andante|Anna Berg|(c) 2026|For piano|AB|CD"},
        {"RepeatedCode", kSong, "^t^t", "AndanteAndante"},
        {"TextAroundCodes", kSong, "[^f] - ^t.", "[Song.mus] - Andante."},
        {"NoCaret", kSong, "same for all", "same for all"},
        {"Empty", kSong, "", ""},
        {"DoubleCaret", kSong, "a^^b", "a^b"},
        {"UnknownCode", kSong, "^x", "^x"},
        {"CapitalCode", kSong, "^T", "^T"},
        {"TrailingCaret", kSong, "^t^", "Andante^"},
        {"LoneCaret", kSong, "^", "^"},
        {"EmptyFields", fx::FinaleScore({}), "^f^i^t^c^p^d^r^m", "Song.mus\t"},
        {"TitleCutAt64", FilledFrom(fx::kTitleOffset, 'T'), "^t",
         std::string(64, 'T')},
        {"ComposerCutAt32", FilledFrom(fx::kComposerOffset, 'C'), "^c",
         std::string(32, 'C')},
        {"CopyrightCutAt64", FilledFrom(fx::kCopyrightOffset, 'P'), "^p",
         std::string(64, 'P')},
        {"CreatedByCutAt3", fx::FinaleScore({.createdBy = "ABCDE"}), "^r",
         "ABC"},
        {"ModifiedByCutAt3", fx::FinaleScore({.modifiedBy = "WXYZ"}), "^m",
         "WXY"},
        {"DescriptionToEndOfHeader", FilledFrom(fx::kDescriptionOffset, 'D'),
         "^d", std::string(648, 'D')},
        {"BytesPassUnchanged",
         fx::FinaleScore({.title = "Gymnop\xE9" "die\x01\x1B[31m"}), "^t",
         "Gymnop\xE9" "die\x01\x1B[31m"},
        {"ShortFileTitle",
         fx::FinaleScore({.title = std::string(40, 't'), .composer = "C"}, 250),
         "^t|^c|^d", std::string(34, 't') + "||"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// The lead bytes of code page 932 (Shift JIS), where the second byte of a
// character may be "^" (0x5E): "データ" is 83 66 81 5B 83 5E.
platform::LeadBytes ShiftJisLeadBytes() {
  platform::LeadBytes leads;
  for (unsigned byte = 0x81; byte <= 0xFC; ++byte) {
    // Lead bytes are 0x81 to 0x9F and 0xE0 to 0xFC. The bytes between, 0xA0 to 0xDF, stand alone,
    // which the case with 0xB1 and 0xDF relies on.
    leads[byte] = byte <= 0x9F || byte >= 0xE0;
  }
  return leads;
}

struct DoubleByteCase {
  const char* name;
  std::string templ;
  std::string entry;
};

class DoubleByteTemplateTest
    : public ::testing::TestWithParam<DoubleByteCase> {};

TEST_P(DoubleByteTemplateTest, WalksTheTemplateByCharacter) {
  const DoubleByteCase& c = GetParam();
  EXPECT_EQ(
      TMusFile("Song.mus", kSong).FormatEntry(c.templ, ShiftJisLeadBytes()).line,
      c.entry);
}

// A lead byte takes the next byte with it, even a caret. In 83 5E 74 5E 5E the first two bytes are
// one character, the t is plain text and the last two give one caret. After a caret, the pair 83
// 5E is an unknown code, so the caret and both bytes are copied and the t that follows is plain
// text again.
INSTANTIATE_TEST_SUITE_P(
    Cases, DoubleByteTemplateTest,
    ::testing::ValuesIn(std::vector<DoubleByteCase>{
        {"TrailCaretBelongsToItsCharacter",
         "^f\x83\x66\x81\x5B\x83\x5E^i^t",
         "Song.mus\x83\x66\x81\x5B\x83\x5E\tAndante"},
        {"TrailCaretTakesNoCode", "\x83^t^^", "\x83^t^"},
        {"CharacterAfterACaretIsAnUnknownCode", "^\x83^t", "^\x83^t"},
        {"LeadByteAtTheEndIsCopied", "^t\x83", "Andante\x83"},
        {"CaretThenLeadByteAtTheEnd", "^t^\x83", "Andante^\x83"},
        {"SingleBytesBetween", "\xB1^c\xDF", "\xB1" "Anna Berg\xDF"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// Where no byte leads, the same template is walked byte by byte, as on
// every single-byte code page: there 0x5E is a caret wherever it stands.
TEST(DoubleByteTemplateTest, WithoutLeadBytesEveryByteIsACharacter) {
  // Here the trail byte 5E meets the caret of "^i" and the two collapse into one caret, which
  // leaves the i as plain text instead of a tab.
  EXPECT_EQ(TMusFile("Song.mus", kSong)
                .FormatEntry("^f\x83\x66\x81\x5B\x83\x5E^i^t")
                .line,
            "Song.mus\x83\x66\x81\x5B\x83^iAndante");
  EXPECT_EQ(TMusFile("Song.mus", kSong).FormatEntry("\x83^t").line,
            "\x83" "Andante");
}

// A limit of 0 means no limit but a zero byte or the header's end. From 1000 that leaves 1024 -
// 1000 = 24 letters, and from 1023 one letter although five are allowed. A start at or past 1024
// gives an empty string.
TEST(ReadStringTest, StopsAtTheEndOfTheHeader) {
  TMusFile file("x.mus", FilledFrom(1000, 'z'));
  EXPECT_EQ(file.ReadString(1000, 0), std::string(24, 'z'));
  EXPECT_EQ(file.ReadString(1023, 5), "z");
  EXPECT_EQ(file.ReadString(1024, 0), "");
  EXPECT_EQ(file.ReadString(5000, 3), "");
}

TEST(EntryFieldsTest, RecordsWhereEachHeaderFieldWent) {
  // The ranges follow the order of the codes in the template, not that of the header. The name,
  // the tab, the doubled caret and the unknown code add text but no range, so ten codes leave six
  // ranges.
  const Entry entry =
      TMusFile("Song.mus", kSong).FormatEntry("^f: ^t^c ^^^r^p^m^i^d^x");
  EXPECT_EQ(entry.line, "Song.mus: AndanteAnna Berg ^AB(c) 2026CD\tFor piano^x");
  const std::vector<FieldRange>& fields = entry.fields;
  // Must stop the test on a mismatch, because the loop below indexes the six expected texts by the
  // number of ranges.
  ASSERT_EQ(fields.size(), 6u);
  const char* expected[] = {"Andante", "Anna Berg", "AB", "(c) 2026", "CD",
                            "For piano"};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(entry.line.substr(fields[i].offset, fields[i].length),
              expected[i]);
    EXPECT_FALSE(fields[i].atLimit) << expected[i];
  }
  const Entry empty = TMusFile("B.mus", Bytes{}).FormatEntry("^f^t");
  // An empty field still gets a range, of length 0 at the place where its text would stand: offset
  // 5, just after "B.mus".
  ASSERT_EQ(empty.fields.size(), 1u);
  EXPECT_EQ(empty.fields[0].offset, 5u);
  EXPECT_EQ(empty.fields[0].length, 0u);
  EXPECT_FALSE(empty.fields[0].atLimit);
}

// A field that fills its room may end in a character cut short there.
TEST(EntryFieldsTest, MarksTheFieldsThatFillTheirRoom) {
  const std::vector<FieldRange> fields =
      TMusFile("x.mus", FilledFrom(fx::kComposerOffset, 'C'))
          .FormatEntry("^t^c^p^d^r^m")
          .fields;
  ASSERT_EQ(fields.size(), 6u);
  // The title stops at a zero byte; the others fill their room, the
  // description up to the end of the header.
  const bool atLimit[] = {false, true, true, true, false, false};
  // The last two fields stay empty because they lie before the composer in the header, outside the
  // filled part.
  const std::size_t lengths[] = {0, 32, 64, 648, 0, 0};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(fields[i].atLimit, atLimit[i]) << i;
    EXPECT_EQ(fields[i].length, lengths[i]) << i;
  }
}

// An entry built in the storage of an earlier one keeps nothing of it.
TEST(EntryFieldsTest, AReusedEntryHoldsOnlyItsOwnTextAndFields) {
  // The range 99, 99 lies outside both lines built below, so it would be noticed if it were
  // carried over.
  Entry entry{"stale text from an earlier, longer entry", {{99, 99}}};
  // The old entry is moved in and the result assigned back. "Andante" takes offsets 0 to 6 and the
  // tab 7, so the second field starts at 8.
  entry = TMusFile("Song.mus", kSong).FormatEntry("^t^i^m", {}, std::move(entry));
  EXPECT_EQ(entry.line, "Andante\tCD");
  ASSERT_EQ(entry.fields.size(), 2u);
  EXPECT_EQ(entry.fields[0].offset, 0u);
  EXPECT_EQ(entry.fields[1].offset, 8u);
  entry = TMusFile("B.mus", Bytes{}).FormatEntry("^f", {}, std::move(entry));
  EXPECT_EQ(entry.line, "B.mus");
  EXPECT_TRUE(entry.fields.empty());
}

// A template taken apart once serves every file of a run, each entry built
// in the last one's storage, as it would be from the template's text.
TEST(EntryFieldsTest, ATemplateTakenApartOnceServesEveryFile) {
  const std::string templ = "^f: ^t^c ^^^r^p^m^i^d^x^";
  const EntryTemplate taken(templ);
  Entry entry{"stale text from an earlier, longer entry", {{99, 99}}};
  for (const TMusFile& file :
       {TMusFile("Song.mus", kSong), TMusFile("B.mus", Bytes{}),
        TMusFile("Song.mus", kSong)}) {
    file.FormatEntry(taken, entry);
    const Entry expected = file.FormatEntry(templ);
    EXPECT_EQ(entry.line, expected.line);
    ASSERT_EQ(entry.fields.size(), expected.fields.size());
    for (std::size_t i = 0; i < entry.fields.size(); ++i) {
      EXPECT_EQ(entry.fields[i].offset, expected.fields[i].offset) << i;
      EXPECT_EQ(entry.fields[i].length, expected.fields[i].length) << i;
      EXPECT_EQ(entry.fields[i].atLimit, expected.fields[i].atLimit) << i;
    }
  }
}

// Builds a TMusFile in storage that is full of non-zero bytes, so that any
// header byte its constructor leaves unset shows as 0xAA, not as a lucky 0.
class DirtyStorage {
 public:
  DirtyStorage() { std::memset(storage_, 0xAA, sizeof storage_); }
  template <typename... Args>
  const TMusFile& Make(Args&&... args) {
    // Constructs in place without allocating. Call this once per DirtyStorage: a second call would
    // build over a live object whose destructor has not run.
    file_ = new (storage_) TMusFile(std::forward<Args>(args)...);
    return *file_;
  }
  ~DirtyStorage() {
    // The pointer is set after the constructor returns, so if that throws, nothing is destroyed
    // here.
    if (file_) file_->~TMusFile();
  }

 private:
  // An array of unsigned char has no alignment of its own to speak of, so alignas is needed before
  // a TMusFile may be built in it.
  alignas(TMusFile) unsigned char storage_[sizeof(TMusFile)];
  TMusFile* file_ = nullptr;
};

// The header as the file's text fields show it: a one-character text at
// each offset is that byte, an empty one a zero byte.
std::array<unsigned char, 1024> HeaderOf(const TMusFile& file) {
  std::array<unsigned char, 1024> header{};
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string byte = file.ReadString(i, 1);
    header[i] = byte.empty() ? 0 : static_cast<unsigned char>(byte[0]);
  }
  return header;
}

// The expected header: the given bytes, then zeros. The copy has no bound of its own, so pass at
// most 1024 bytes.
std::array<unsigned char, 1024> HeaderOf(const Bytes& first) {
  std::array<unsigned char, 1024> header{};
  std::copy(first.begin(), first.end(), header.begin());
  return header;
}

// With 250 bytes given, the other 774 must read as zero and not as the 0xAA already in the
// storage.
TEST(TMusFileTest, ZeroesEveryHeaderByteThatWasNotGiven) {
  const Bytes shortScore = fx::FinaleScore({.title = "Short"}, 250);
  DirtyStorage storage;
  EXPECT_EQ(HeaderOf(storage.Make("x.mus", shortScore)), HeaderOf(shortScore));
}

// No byte is zero, so the length of the unlimited string is that of the header itself.
TEST(TMusFileTest, KeepsOnlyTheFirstHeaderSizeBytes) {
  Bytes bytes(2000, 'a');
  TMusFile file("x.mus", bytes);
  EXPECT_EQ(file.ReadString(0, 0), std::string(1024, 'a'));
}

// --- A match of the folder's search ---------------------------------------

// The storage a match's bytes were read into is taken as it is: zeros after
// them, nothing past the header.
TEST(TMusFileTest, TakesTheStorageOfTheBytesReadAsItsHeader) {
  const Bytes shortScore = fx::FinaleScore({.title = "Short"}, 250);
  DirtyStorage storage;
  EXPECT_EQ(HeaderOf(storage.Make("x.mus", Bytes(shortScore))),
            HeaderOf(shortScore));
  const TMusFile whole("y.mus", Bytes(2000, 'a'));
  EXPECT_EQ(whole.ReadString(0, 0), std::string(1024, 'a'));
}

// Each test runs with the reads one at a time and with the reads ahead
// from the first match: both give the same matches, bytes and failures.
class ScoreFolderReadTest : public ::testing::TestWithParam<ReadMode> {
 protected:
  // The match `name` of a search of the folder, read as the run reads it.
  ScoreMatch& FindMatch(ScoreFolder& folder,
                                  const std::string& name) {
    while (folder.NextMatch(match_) && match_.name != name) {
    }
    EXPECT_EQ(match_.name, name);
    return match_;
  }

  // The test's folder as the system takes it.
  platform::NativeName Folder() const {
    return platform::NativeNameOf(dir_.path().string());
  }

  testing::TempDir dir_;
  ScoreMatch match_;
};

TEST_P(ScoreFolderReadTest, ReadsTheFirstKilobyteOfAFile) {
  Bytes bytes = fx::FinaleScore({.title = "Largo"}, 4096);
  bytes[1023] = 'L';
  bytes[1024] = 'X';
  fx::WriteBytes(dir_.path() / "Largo.mus", bytes);
  ScoreFolder folder(Folder(), TMusFile::HeaderSize, GetParam());
  ScoreMatch& match = FindMatch(folder, "Largo.mus");
  TMusFile file(std::move(match.name), std::move(match.firstBytes));
  EXPECT_TRUE(file.IsFinaleFile());
  EXPECT_EQ(file.FormatEntry("^f^i^t").line, "Largo.mus\tLargo");
  EXPECT_EQ(file.ReadString(1023, 0), "L");
}

TEST_P(ScoreFolderReadTest, AShortFileGivesAShortHeaderZeroedPastItsEnd) {
  const Bytes shortScore = fx::FinaleScore({.title = "Short"}, 250);
  fx::WriteBytes(dir_.path() / "Short.mus", shortScore);
  ScoreFolder folder(Folder(), TMusFile::HeaderSize, GetParam());
  ScoreMatch& match = FindMatch(folder, "Short.mus");
  EXPECT_EQ(match.firstBytes.size(), shortScore.size());
  EXPECT_FALSE(match.failure);
  DirtyStorage storage;
  EXPECT_EQ(HeaderOf(storage.Make(std::move(match.name),
                                  std::move(match.firstBytes))),
            HeaderOf(shortScore));
}

// Whatever a score before it left in the match's storage, a failed read
// brings no bytes.
TEST_P(ScoreFolderReadTest, ADirectoryNamedLikeAScoreIsAFailedRead) {
  std::filesystem::create_directory(dir_.path() / "Old.mus");
  fx::WriteBytes(dir_.path() / "Song.mus", fx::FinaleScore({.title = "A"}));
  ScoreFolder folder(Folder(), TMusFile::HeaderSize, GetParam());
  std::size_t matches = 0;
  while (folder.NextMatch(match_)) {
    ++matches;
    if (match_.name != "Old.mus") continue;
    ASSERT_TRUE(match_.failure);
    EXPECT_STREQ(match_.failure->what(), "File access denied");
    EXPECT_TRUE(match_.firstBytes.empty());
  }
  EXPECT_EQ(matches, 2u);
}

// More matches than the window holds, of every size up to past the header
// and some folders among them: the reads ahead hand out each one in the
// listing's order with its own bytes, as one read at a time does.
TEST_P(ScoreFolderReadTest, EveryMatchComesInTheListingsOrderWithItsBytes) {
  constexpr std::size_t kSongs = ReadAhead::kWindow + ReadAhead::kWindow / 2;
  // Steps of 13 bytes cross the header size between song 63, with 1019 bytes, and song 64, with
  // 1032. The remainder caps the size at 200 + 13 * 149 = 2137.
  auto sizeOf = [](std::size_t song) { return 200 + 13 * (song % 150); };
  for (std::size_t i = 0; i < kSongs; ++i) {
    const std::string name = "Song" + std::to_string(i) + ".mus";
    // Songs 0, 17, 34 and so on become folders, so failed reads are scattered among the good ones.
    if (i % 17 == 0) {
      std::filesystem::create_directory(dir_.path() / name);
    } else {
      fx::WriteBytes(dir_.path() / name,
                     fx::FinaleScore({.title = name}, sizeOf(i)));
    }
  }
  // Keeps copies, since match_ is reused for the next match. The defaulted comparison lets two
  // whole searches be compared, order included.
  struct Seen {
    std::string name;
    Bytes bytes;
    bool failed;
    bool operator==(const Seen&) const = default;
  };
  auto search = [&](ReadMode mode) {
    std::vector<Seen> seen;
    ScoreFolder folder(Folder(), TMusFile::HeaderSize, mode);
    while (folder.NextMatch(match_)) {
      seen.push_back({match_.name, match_.firstBytes, match_.failure.has_value()});
    }
    return seen;
  };
  // Serves as the reference for the mode under test, so its own bytes are first checked against
  // the fixture.
  const std::vector<Seen> oneAtATime = search(ReadMode::OneAtATime);
  ASSERT_EQ(oneAtATime.size(), kSongs);
  for (const Seen& match : oneAtATime) {
    // A folder has no bytes to check here; its failure is compared with the other search at the
    // end.
    if (match.failed) continue;
    // The listing's order need not be that of creation, so the song's number comes from its name:
    // from "Song64.mus" the text after four letters is "64.mus", and stoul stops at the dot.
    const Bytes whole = fx::FinaleScore(
        {.title = match.name}, sizeOf(std::stoul(match.name.substr(4))));
    EXPECT_EQ(match.bytes, Bytes(whole.begin(), whole.begin() +
                                 std::min<std::size_t>(whole.size(), 1024)))
        << match.name;
  }
  // For the one-at-a-time parameter this repeats the same search, which shows that the listing's
  // order is stable enough to compare.
  EXPECT_EQ(search(GetParam()), oneAtATime);
}

// A tree wider than the listers' window, deeper than a few levels, with a
// folder of more matches than a lister keeps: listed ahead (with workers
// from the first match) or by the walk alone, its matches come out in the
// walk's order, each named from the top with its own bytes, as the walk
// alone gives them.
TEST_P(ScoreFolderReadTest, EveryMatchOfATreeComesInTheWalksOrder) {
  std::vector<std::string> folders = {""};
  for (std::size_t i = 0; i < FolderTree::kFoldersAhead + 40; ++i) {
    folders.push_back(folders[i / 3] + "F" + std::to_string(i) + "/");
    std::filesystem::create_directory(dir_.path() / folders.back());
  }
  std::map<std::string, std::string> titles;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const std::size_t scores = i == 3 ? FolderTree::kEntriesAhead + 10 : i % 3;
    for (std::size_t j = 0; j < scores; ++j) {
      std::string path = folders[i] + "S" + std::to_string(j) + ".mus";
      fx::WriteBytes(dir_.path() / path,
                     fx::FinaleScore({.title = std::to_string(titles.size())}));
      std::ranges::replace(path, '/', testing::kSeparator[0]);
      titles[path] = std::to_string(titles.size());
    }
  }
  auto search = [&](ReadMode mode) {
    std::vector<std::string> seen;
    ScoreFolder folder(Folder(), TMusFile::HeaderSize, mode, SearchDepth::Tree);
    while (folder.NextMatch(match_)) {
      TMusFile file(std::move(match_.name), std::move(match_.firstBytes));
      seen.push_back(file.FormatEntry("^f ^t").line);
      std::move(file).ReleaseInto(match_.name, match_.firstBytes);
    }
    return seen;
  };
  std::vector<std::string> expected;
  for (const testing::TreeMatch& match : testing::TreeMatches(dir_.path())) {
    expected.push_back(match.path + " " + titles[match.path]);
  }
  const std::vector<std::string> walked = search(ReadMode::OneAtATime);
  EXPECT_TRUE(walked == expected) << "the walk alone is out of order";
  const std::vector<std::string> ahead = search(GetParam());
  const auto differ = std::ranges::mismatch(ahead, walked);
  EXPECT_TRUE(ahead == walked)
      << ahead.size() << " matches, not " << walked.size() << "; first apart: "
      << (differ.in1 == ahead.end() ? "(none)" : *differ.in1) << " for "
      << (differ.in2 == walked.end() ? "(none)" : *differ.in2);
  EXPECT_EQ(expected.size(), titles.size());
}

INSTANTIATE_TEST_SUITE_P(ReadModes, ScoreFolderReadTest,
                         ::testing::Values(ReadMode::OneAtATime,
                                           ReadMode::WorkersFromTheFirstMatch),
                         [](const auto& info) {
                           return info.param == ReadMode::WorkersFromTheFirstMatch
                                      ? std::string("WorkersFromTheFirstMatch")
                                      : std::string("OneAtATime");
                         });

}  // namespace
}  // namespace clefdex
