// The application manifest embedded in clefdex.exe, read back from the
// built program's resources as Windows reads it when it starts the program.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace clefdex {
namespace {

// The manifest of the executable at `path`: resource 1 of type
// RT_MANIFEST, as the loader looks for it. Empty when there is none.
std::string ManifestOf(const char* path) {
  HMODULE module = LoadLibraryExA(
      path, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) return "";
  std::string manifest;
  HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(1),
                                 MAKEINTRESOURCEA(24));  // RT_MANIFEST
  HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
  if (const void* bytes = loaded ? LockResource(loaded) : nullptr) {
    manifest.assign(static_cast<const char*>(bytes),
                    SizeofResource(module, resource));
  }
  FreeLibrary(module);
  return manifest;
}

bool Holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(ManifestTest, TheProgramRunsAsItsInvokerOnWindows7To11WithLongPaths) {
  const std::string manifest = ManifestOf(CLEFDEX_EXE);
  ASSERT_FALSE(manifest.empty()) << "no manifest in " << CLEFDEX_EXE;
  EXPECT_TRUE(Holds(manifest, "<requestedExecutionLevel level=\"asInvoker\""));
  for (const char* windows : {
           "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // 7
           "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // 8
           "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // 8.1
           "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // 10 and 11
       }) {
    EXPECT_TRUE(Holds(manifest, std::string("<supportedOS Id=\"") + windows +
                                    "\"/>"))
        << windows;
  }
  EXPECT_TRUE(Holds(
      manifest,
      "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/"
      "WindowsSettings\">true</longPathAware>"));
  // The ANSI code page stays the system's.
  EXPECT_FALSE(Holds(manifest, "<activeCodePage"));
}

}  // namespace
}  // namespace clefdex
