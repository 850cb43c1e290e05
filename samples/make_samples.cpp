// Writes the sample scores shipped in samples/: a few small files in the
// Finale binary format, made up for the project, plus two that are not
// scores. Usage: make_samples DIR

#include <cstdio>
#include <filesystem>
#include <vector>

#include "fixtures/finale_fixture.h"

namespace fx = clefdex::fixtures;

namespace {

// A score's file goes on past its header; the body here is filler.
std::vector<unsigned char> WithBody(std::vector<unsigned char> header,
                                    std::size_t size) {
  for (std::size_t i = header.size(); i < size; ++i) {
    header.push_back(static_cast<unsigned char>(i * 7));
  }
  return header;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_samples DIR\n", stderr);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);

  fx::WriteBytes(dir / "Sonata.mus",
                 WithBody(fx::FinaleScore({.title = "Sonata in C major",
                                           .composer = "Clara Weiss",
                                           .copyright = "(c) 2026 Clara Weiss",
                                           .description = "Three movements",
                                           .createdBy = "CW",
                                           .modifiedBy = "JK"}),
                          3000));
  fx::WriteBytes(dir / "NOCTURNE.MUS",
                 WithBody(fx::FinaleScore({.title = "Nocturne for strings",
                                           .composer = "Jonas Keller",
                                           .copyright = "Public domain",
                                           .description = "Slow, muted",
                                           .createdBy = "JK",
                                           .modifiedBy = "JK"}),
                          2048));
  // The title is Latin-1: "Gymnopedie" with e acute (0xE9).
  fx::WriteBytes(dir / "Gymnopedie.mus",
                 WithBody(fx::FinaleScore({.title = "Gymnop\xE9" "die No. 1",
                                           .composer = "Marie Dubois",
                                           .copyright = "",
                                           .description = "Lent et douloureux",
                                           .createdBy = "MD",
                                           .modifiedBy = "CW"}),
                          1500));
  // Written by a program of today: the composer in UTF-8 ("Antonin Dvorak"
  // with i acute and r caron), the copyright in Windows-1252 (the copyright
  // sign, 0xA9), and a vertical tab (0x0B) in the description, as an older
  // program ended its lines.
  fx::WriteBytes(dir / "Humoresque.mus",
                 WithBody(fx::FinaleScore({.title = "Humoresque",
                                           .composer = "Anton\xC3\xADn "
                                                       "Dvo\xC5\x99\xC3\xA1k",
                                           .copyright = "\xA9 1894",
                                           .description = "Op. 101\x0BNo. 7",
                                           .createdBy = "AD",
                                           .modifiedBy = "CW"}),
                          1800));
  // A short score: its file ends inside the header.
  fx::WriteBytes(dir / "Prelude.mus",
                 fx::FinaleScore({.title = "Prelude", .createdBy = "CW"}, 250));
  // Not scores: a .mus file without the signature, and a file of another
  // extension.
  fx::WriteText(dir / "notes.mus", "Rehearsal notes, not a Finale file.\n");
  fx::WriteText(dir / "LinerNotes.txt",
                "Sample scores made by make_samples for clefdex.\n");
  return 0;
}
