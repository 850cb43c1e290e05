// Makes a folder of synthetic Finale scores for the benchmark:
//   bench_make_folder DIR [COUNT [FOLDERS [empty]]]
// COUNT entries (default 20000), the same ones every time for the same COUNT:
// about 90% Finale scores of a few KiB with all header fields set to texts of
// varied length (some names in upper case, ".MUS"; a few scores end inside
// their title), about 5% ".mus" files that are no Finale score, and about
// 5% other files that do not match.
// With FOLDERS, the same entries are dealt in turn into that many folders
// of DIR ("folder-000000" on), a tree of one level; with "empty" every
// entry is an empty score file, for runs that count entries, not bytes.
// DIR is created if missing and must not hold entries of its own.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "fixtures/finale_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace fx = clefdex::fixtures;

// A small fixed-seed generator, so the folder is the same on every machine.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  std::size_t Below(std::size_t limit) { return Next() % limit; }

 private:
  std::uint64_t state_;
};

const std::vector<std::string> kWords = {
    "Sonata", "Prelude", "Fugue", "in", "D", "minor", "Allegro", "ma",
    "non", "troppo", "Nocturne", "Op.", "9", "No.", "2", "Etude", "for",
    "Piano", "Strings", "Quartet", "Adagio", "Cantabile", "Rondo", "Finale",
    "Variations", "on", "a", "Theme", "by", "Handel", "Suite", "Bourree",
};

const std::vector<std::string> kNames = {
    "J. S. Bach", "Frederic Chopin", "Erik Satie", "Clara Schumann",
    "Ludwig van Beethoven", "Fanny Mendelssohn Hensel", "Anon.", "Hildegard",
};

// Words joined by blanks until the text has about `length` characters.
std::string Words(Random& random, std::size_t length) {
  std::string text;
  while (text.size() < length) {
    if (!text.empty()) text += ' ';
    text += kWords[random.Below(kWords.size())];
  }
  return text.substr(0, length);
}

std::string Initials(Random& random) {
  std::string text;
  std::size_t count = 1 + random.Below(3);
  for (std::size_t i = 0; i < count; ++i) {
    text += static_cast<char>('A' + random.Below(26));
  }
  return text;
}

fx::ScoreFields Fields(Random& random) {
  fx::ScoreFields fields;
  // Some titles fill their 64 characters and run on into the composer's
  // place, as the tool must cut them.
  fields.title = Words(random, 1 + random.Below(random.Below(8) == 0 ? 80 : 60));
  fields.composer = kNames[random.Below(kNames.size())];
  fields.copyright = "(c) " + std::to_string(1700 + random.Below(326)) + " " +
                     Words(random, random.Below(50));
  fields.description = Words(random, random.Below(400));
  fields.createdBy = Initials(random);
  fields.modifiedBy = Initials(random);
  return fields;
}

std::string Number(std::size_t i) {
  std::string digits = std::to_string(i);
  return std::string(digits.size() < 6 ? 6 - digits.size() : 0, '0') + digits;
}

void WriteEntry(const fs::path& dir, std::size_t i, Random& random) {
  std::size_t kind = random.Below(100);
  std::string stem = Words(random, 4 + random.Below(20)) + " " + Number(i);
  if (kind < 5) {
    // A .mus file of another program: no Finale signature, or one that
    // lacks only the zero byte after it.
    std::string start = random.Below(2) ? "ENIGMA BINARY FILE!" : "";
    fx::WriteText(dir / (stem + ".mus"),
                  start + std::string(200 + random.Below(4000), 'x'));
  } else if (kind < 10) {
    const char* other = random.Below(2) ? ".txt" : ".musx";
    fx::WriteText(dir / (stem + other), "liner notes " + stem + "\n");
  } else {
    const char* extension = kind < 20 ? ".MUS" : ".mus";
    // One score in a hundred is cut short inside its title.
    std::size_t size = kind == 99 ? 217 + random.Below(80)
                                  : 2048 + random.Below(6 * 1024);
    fx::WriteBytes(dir / (stem + extension), fx::FinaleScore(Fields(random), size));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 5) {
    std::cerr << "usage: bench_make_folder DIR [COUNT [FOLDERS [empty]]]\n";
    return 2;
  }
  const bool empty = argc == 5 && std::string(argv[4]) == "empty";
  fs::path dir = argv[1];
  std::size_t count = argc >= 3 ? std::strtoul(argv[2], nullptr, 10) : 20000;
  std::size_t folders = argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 0;
  fs::create_directories(dir);
  if (!fs::is_empty(dir)) {
    std::cerr << "bench_make_folder: " << dir << " is not empty\n";
    return 2;
  }
  std::vector<fs::path> targets;
  for (std::size_t f = 0; f < folders; ++f) {
    targets.push_back(dir / ("folder-" + Number(f)));
    fs::create_directory(targets.back());
  }
  if (targets.empty()) targets.push_back(dir);
  Random random(0x9E3779B97F4A7C15ull);
  for (std::size_t i = 0; i < count; ++i) {
    const fs::path& target = targets[i % targets.size()];
    if (empty) {
      fx::WriteText(target / ("Score " + Number(i) + ".mus"), "");
    } else {
      WriteEntry(target, i, random);
    }
  }
  return 0;
}
