// The table's output on Windows: the one open of its name, as a file, a
// named stream of a file, the console or another device.

#include "platform/win32/win32.h"

#include "platform/folder.h"
#include "platform/output.h"
#include "platform/windows_path.h"

namespace clefdex::platform {

using namespace win32;

namespace {

HANDLE OpenExisting(const std::wstring& name, DWORD access, DWORD share,
                    DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  return OpenOutsideName(name.c_str(), access, share, OPEN_EXISTING, flags);
}

// Shared for reading only, so that nobody else writes into the table while
// it is made.
HANDLE CreateOutput(const std::wstring& name, DWORD access) {
  return OpenOutsideName(name.c_str(), access, FILE_SHARE_READ, OPEN_ALWAYS);
}

// A device that others write to (a printer, a named pipe) refuses an open
// that would keep them out: it is opened again sharing writing too, as an
// existing device, and kept only if it is no disk file (which is closed
// unwritten).
HANDLE OpenSharedDevice(const std::wstring& name) {
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
  UniqueHandle device(OpenExisting(name, GENERIC_READ | GENERIC_WRITE, kShare));
  if (!device.IsOpen() && GetLastError() == ERROR_ACCESS_DENIED) {
    device.Reset(OpenExisting(name, GENERIC_WRITE, kShare));
  }
  if (!device.IsOpen() || GetFileType(device.Get()) == FILE_TYPE_DISK) {
    return INVALID_HANDLE_VALUE;
  }
  return device.Release();
}

// "*.mus" as the search (FindFirstFileW) matches a bare name: its last four
// characters, in any letter case.
bool EndsAsScore(std::wstring_view name) {
  if (name.size() < 4) return false;
  const std::wstring_view ext = name.substr(name.size() - 4);
  return ext[0] == L'.' && (ext[1] | 0x20) == L'm' &&
         (ext[2] | 0x20) == L'u' && (ext[3] | 0x20) == L's';
}

std::wstring_view BareNameOf(std::wstring_view path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring_view::npos ? path
                                              : path.substr(separator + 1);
}

bool PathEndsAsScore(const std::wstring& path) {
  return EndsAsScore(BareNameOf(WithoutStream(path)));
}

// The search matches a file by its long name and by the 8.3 short name the
// system made for it ("notes.musx" may be "NOTES~1.MUS"): both are asked of
// the file that was opened, and the name given counts as well.
bool HasScoreNames(HANDLE file, const std::wstring& given) {
  if (PathEndsAsScore(given)) return true;
  const std::wstring final = GrownPath([&](wchar_t* buffer, DWORD size) {
    return GetFinalPathNameByHandleW(file, buffer, size, FILE_NAME_NORMALIZED);
  });
  if (final.empty()) return false;
  if (PathEndsAsScore(final)) return true;
  const std::wstring path = WithoutStream(final);
  return PathEndsAsScore(GrownPath([&](wchar_t* buffer, DWORD size) {
    return GetShortPathNameW(path.c_str(), buffer, size);
  }));
}

// Marks for deletion the file `name` leads to, where it is the file of
// `made`'s volume and index.
void DeleteIfSame(const std::wstring& name,
                  const BY_HANDLE_FILE_INFORMATION& made) {
  UniqueHandle file(OpenExisting(name, DELETE | FILE_READ_ATTRIBUTES,
                                 kShareAll, FILE_FLAG_OPEN_REPARSE_POINT));
  if (!file.IsOpen()) throw LastError();
  BY_HANDLE_FILE_INFORMATION now;
  if (!GetFileInformationByHandle(file.Get(), &now)) throw LastError();
  if (now.dwVolumeSerialNumber != made.dwVolumeSerialNumber ||
      now.nFileIndexHigh != made.nFileIndexHigh ||
      now.nFileIndexLow != made.nFileIndexLow) {
    return;
  }
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (!SetFileInformationByHandle(file.Get(), FileDispositionInfo,
                                  &disposition, sizeof disposition)) {
    throw LastError();
  }
}

// The output as opened, of the kind GetFileType says, on the stream its
// name opened (see StreamOf).
class HandleOpenedOutput : public OpenedOutput {
 public:
  enum class Access { ReadWrite, WriteOnly, ReadOnly };

  // How the open came to the file: its name, and whether the file was
  // there before it.
  struct Found {
    std::wstring name;
    bool existed = true;
    bool hiddenOrSystem = false;
  };

  HandleOpenedOutput(UniqueHandle& handle, Access access,
                     std::wstring stream,
                     std::unique_ptr<OpenedOutput> fileOfStream, Found found)
      : file_(handle.Release()),
        stream_(std::move(stream)),
        fileOfStream_(std::move(fileOfStream)),
        found_(std::move(found)) {
    kind_ = FileTypeOf(file_.Get()) != FILE_TYPE_DISK ? Kind::Stream
            : access == Access::WriteOnly            ? Kind::WriteOnlyFile
                                                     : Kind::File;
  }

  Kind WhatOpened() const override { return kind_; }

  bool IsStandardOutputFile() const override {
    return kind_ != Kind::Stream &&
           IsStandardOutputHandle(file_.Get(), stream_);
  }

  bool IsHiddenOrSystemFile() const override {
    return found_.hiddenOrSystem;
  }

  bool MadeByThisOpen() const override {
    return !found_.existed && kind_ != Kind::Stream;
  }

  bool HasScoreName() const override {
    return kind_ != Kind::Stream && HasScoreNames(file_.Get(), found_.name);
  }

  // The handle, which shares no deletion, is closed first; the name is
  // then opened for deletion, and only the very file made is deleted.
  void RemoveMade() override {
    if (!MadeByThisOpen()) return;
    BY_HANDLE_FILE_INFORMATION made;
    if (!GetFileInformationByHandle(file_.Get(), &made)) throw LastError();
    file_.Reset(INVALID_HANDLE_VALUE);
    found_.existed = true;
    DeleteIfSame(found_.name, made);
  }

  // The handle was just opened: it reads from the start.
  std::size_t ReadStart(std::span<unsigned char> buffer) override {
    return ReadOnce(file_.Get(), buffer);
  }

  std::uint64_t Size() override { return SizeOf(file_.Get()); }

  void Empty() override {
    if (SetFilePointer(file_.Get(), 0, nullptr, FILE_BEGIN) ==
            INVALID_SET_FILE_POINTER ||
        !SetEndOfFile(file_.Get())) {
      throw LastError();
    }
  }

  std::unique_ptr<Device> TakeDevice() override {
    auto device = std::make_unique<HandleDevice>(file_.Get(), true);
    file_.Release();
    return device;
  }

  std::unique_ptr<OpenedOutput> TakeFileOfStream() override {
    return std::move(fileOfStream_);
  }

 private:
  UniqueHandle file_;
  std::wstring stream_;
  std::unique_ptr<OpenedOutput> fileOfStream_;
  Found found_;
  Kind kind_;
};

std::unique_ptr<OpenedOutput> Opened(
    UniqueHandle& handle, HandleOpenedOutput::Access access,
    HandleOpenedOutput::Found found, const std::wstring& stream = {},
    std::unique_ptr<OpenedOutput> fileOfStream = nullptr) {
  return std::make_unique<HandleOpenedOutput>(
      handle, access, stream, std::move(fileOfStream), std::move(found));
}

// A named stream not there yet, of a file that may be: it holds nothing,
// and is made (CREATE_NEW, so that none made meanwhile is written over)
// only when the table is written, so that one the check refuses never
// changes its file.
class NewStreamOutput : public OpenedOutput {
 public:
  NewStreamOutput(std::wstring name, std::unique_ptr<OpenedOutput> file)
      : name_(std::move(name)), file_(std::move(file)) {}

  Kind WhatOpened() const override { return Kind::File; }
  bool IsStandardOutputFile() const override { return false; }
  std::size_t ReadStart(std::span<unsigned char> /*buffer*/) override {
    return 0;
  }
  std::uint64_t Size() override { return 0; }
  void Empty() override {}

  std::unique_ptr<Device> TakeDevice() override {
    UniqueHandle stream(OpenOutsideName(name_.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ, CREATE_NEW));
    if (!stream.IsOpen()) throw LastError();
    return std::make_unique<HandleDevice>(stream.Release(), true);
  }

  std::unique_ptr<OpenedOutput> TakeFileOfStream() override {
    return std::move(file_);
  }

 private:
  std::wstring name_;
  std::unique_ptr<OpenedOutput> file_;
};

}  // namespace

// Opened for reading, or where that is refused (a folder, whose streams are
// named streams too, or a file that denies it) for its attributes alone.
std::unique_ptr<OpenedOutput> win32::OpenFileToCheck(const std::wstring& path) {
  using Access = HandleOpenedOutput::Access;
  UniqueHandle reader(OpenExisting(path, GENERIC_READ, kShareAll));
  if (reader.IsOpen()) return Opened(reader, Access::ReadOnly, {path});
  DWORD failure = GetLastError();
  if (failure == ERROR_ACCESS_DENIED) {
    UniqueHandle attributes(OpenExisting(path, FILE_READ_ATTRIBUTES, kShareAll,
                                         FILE_FLAG_BACKUP_SEMANTICS));
    if (attributes.IsOpen()) {
      return Opened(attributes, Access::WriteOnly, {path});
    }
    failure = GetLastError();
  }
  if (failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND) {
    return nullptr;
  }
  throw ErrorFromCode(failure);
}

namespace {

// Whether the disk file that `file` opened was there before the open and
// is hidden or a system file.
bool IsHiddenOrSystem(HANDLE file, bool existed) {
  if (!existed || FileTypeOf(file) != FILE_TYPE_DISK) return false;
  FILE_BASIC_INFO info;
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &info, sizeof info)) {
    throw LastError();
  }
  return (info.FileAttributes &
          (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
}

// What the create-or-open that just gave `file` found: read from its
// GetLastError, before any other call.
HandleOpenedOutput::Found FoundBy(const UniqueHandle& file,
                                  const std::wstring& name) {
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  return {.name = name,
          .existed = existed,
          .hiddenOrSystem = IsHiddenOrSystem(file.Get(), existed)};
}

// One open that empties nothing, of every name as a file first whatever its
// form ("\\.\C:\x\toc.txt" is a file, "\\?\NUL" a device): what opened
// tells a device from a file, never the name. A file that refuses to be read
// is opened for writing only. A sharing violation fails, but for a device
// that others write to and for standard output's own file, which is read
// through a handle of its own and written through standard output.
std::unique_ptr<OpenedOutput> OpenFileOutput(
    const std::wstring& name, std::unique_ptr<OpenedOutput> fileOfStream) {
  using Access = HandleOpenedOutput::Access;
  const std::wstring stream = StreamOf(name);
  UniqueHandle file(CreateOutput(name, GENERIC_READ | GENERIC_WRITE));
  if (file.IsOpen()) {
    return Opened(file, Access::ReadWrite, FoundBy(file, name), stream,
                  std::move(fileOfStream));
  }
  const DWORD failure = GetLastError();
  if (failure == ERROR_ACCESS_DENIED) {
    UniqueHandle writeOnly(CreateOutput(name, GENERIC_WRITE));
    if (!writeOnly.IsOpen()) throw LastError();
    return Opened(writeOnly, Access::WriteOnly, FoundBy(writeOnly, name),
                  stream, std::move(fileOfStream));
  }
  if (failure == ERROR_SHARING_VIOLATION) {
    UniqueHandle device(OpenSharedDevice(name));
    if (device.IsOpen()) return Opened(device, Access::WriteOnly, {name});
    UniqueHandle readOnly(OpenExisting(name, GENERIC_READ, kShareAll));
    if (readOnly.IsOpen() && IsStandardOutputHandle(readOnly.Get(), stream)) {
      return Opened(readOnly, Access::ReadOnly, {name}, stream,
                    std::move(fileOfStream));
    }
  }
  throw ErrorFromCode(failure);
}

// Whether `name` is there; an open that fails otherwise than with "not
// found" is left for the output's own open to report.
bool Exists(const std::wstring& name) {
  UniqueHandle any(
      OpenExisting(name, 0, kShareAll, FILE_FLAG_BACKUP_SEMANTICS));
  return any.IsOpen() || GetLastError() != ERROR_FILE_NOT_FOUND;
}

// Writing a named stream ("Song.mus:toc") changes its file, the file's
// times included: that file's own stream is opened beside it for the check,
// and a stream not there yet is made only once the check let it.
std::unique_ptr<OpenedOutput> OpenNamedOutput(const std::wstring& name) {
  if (StreamOf(name).empty()) return OpenFileOutput(name, nullptr);
  std::unique_ptr<OpenedOutput> file = OpenFileToCheck(WithoutStream(name));
  if (!Exists(name)) {
    return std::make_unique<NewStreamOutput>(name, std::move(file));
  }
  return OpenFileOutput(name, std::move(file));
}

// A name that ends in a separator and names no folder fails as a missing
// folder (an open would call its form invalid).
void RefuseFolderFormOfNoFolder(const NativeName& output,
                                const std::wstring& name) {
  if ((name.ends_with(L'\\') || name.ends_with(L'/')) &&
      !IsDirectory(output)) {
    throw ErrorFromCode(ERROR_PATH_NOT_FOUND);
  }
}

}  // namespace

bool ConsoleIsStandardOutput() { return false; }

// "CONOUT$", with the sharing and OPEN_EXISTING that the console requires
// (an open of "con" for reading and writing is refused), reaches the
// console's screen even when standard output is redirected. Read access
// lets GetConsoleMode tell it for the console.
std::unique_ptr<OpenedOutput> OpenConsole() {
  UniqueHandle console(CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                   nullptr));
  if (!console.IsOpen()) throw LastError();
  return Opened(console, HandleOpenedOutput::Access::ReadWrite, {});
}

// A name the system resolves to a device is opened as that device asks:
// every spelling of the console ("CON:", "con.txt", "\\.\CON") as the
// console; a communications resource, which allows one handle alone and
// cannot be made, unshared, existing and for writing only. Every other name
// is opened as a file is.
std::unique_ptr<OpenedOutput> OpenOutput(const NativeName& output) {
  const std::wstring name = Wide(output);
  RefuseFolderFormOfNoFolder(output, name);
  switch (DevicePathOf(FullPathOf(name))) {
    case DevicePath::Console:
      return OpenConsole();
    case DevicePath::CommPort: {
      UniqueHandle port(OpenExisting(name, GENERIC_WRITE, 0));
      if (!port.IsOpen()) throw LastError();
      return Opened(port, HandleOpenedOutput::Access::WriteOnly, {name});
    }
    case DevicePath::None:
      break;
  }
  return OpenNamedOutput(name);
}

}  // namespace clefdex::platform
