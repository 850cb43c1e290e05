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

// The output as opened, of the kind GetFileType says, on the stream its
// name opened (see StreamOf).
class HandleOpenedOutput : public OpenedOutput {
 public:
  enum class Access { ReadWrite, WriteOnly, ReadOnly };

  HandleOpenedOutput(UniqueHandle& handle, Access access,
                     std::wstring stream,
                     std::unique_ptr<OpenedOutput> fileOfStream,
                     bool hiddenOrSystem)
      : file_(handle.Release()),
        stream_(std::move(stream)),
        fileOfStream_(std::move(fileOfStream)),
        hiddenOrSystem_(hiddenOrSystem) {
    kind_ = FileTypeOf(file_.Get()) != FILE_TYPE_DISK ? Kind::Stream
            : access == Access::WriteOnly            ? Kind::WriteOnlyFile
                                                     : Kind::File;
  }

  Kind WhatOpened() const override { return kind_; }

  bool IsStandardOutputFile() const override {
    return kind_ != Kind::Stream &&
           IsStandardOutputHandle(file_.Get(), stream_);
  }

  bool IsHiddenOrSystemFile() const override { return hiddenOrSystem_; }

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
  bool hiddenOrSystem_;
  Kind kind_;
};

std::unique_ptr<OpenedOutput> Opened(
    UniqueHandle& handle, HandleOpenedOutput::Access access,
    const std::wstring& stream = {},
    std::unique_ptr<OpenedOutput> fileOfStream = nullptr,
    bool hiddenOrSystem = false) {
  return std::make_unique<HandleOpenedOutput>(
      handle, access, stream, std::move(fileOfStream), hiddenOrSystem);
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
  if (reader.IsOpen()) return Opened(reader, Access::ReadOnly);
  DWORD failure = GetLastError();
  if (failure == ERROR_ACCESS_DENIED) {
    UniqueHandle attributes(OpenExisting(path, FILE_READ_ATTRIBUTES, kShareAll,
                                         FILE_FLAG_BACKUP_SEMANTICS));
    if (attributes.IsOpen()) return Opened(attributes, Access::WriteOnly);
    failure = GetLastError();
  }
  if (failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND) {
    return nullptr;
  }
  throw ErrorFromCode(failure);
}

namespace {

// Whether the disk file that `file` opened was there before the open
// (`openFailure`, the open's GetLastError, is ERROR_ALREADY_EXISTS) and is
// hidden or a system file.
bool IsHiddenOrSystem(HANDLE file, DWORD openFailure) {
  if (openFailure != ERROR_ALREADY_EXISTS ||
      FileTypeOf(file) != FILE_TYPE_DISK) {
    return false;
  }
  FILE_BASIC_INFO info;
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &info, sizeof info)) {
    throw LastError();
  }
  return (info.FileAttributes &
          (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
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
    const bool hidden = IsHiddenOrSystem(file.Get(), GetLastError());
    return Opened(file, Access::ReadWrite, stream, std::move(fileOfStream),
                  hidden);
  }
  const DWORD failure = GetLastError();
  if (failure == ERROR_ACCESS_DENIED) {
    UniqueHandle writeOnly(CreateOutput(name, GENERIC_WRITE));
    if (!writeOnly.IsOpen()) throw LastError();
    const bool hidden = IsHiddenOrSystem(writeOnly.Get(), GetLastError());
    return Opened(writeOnly, Access::WriteOnly, stream,
                  std::move(fileOfStream), hidden);
  }
  if (failure == ERROR_SHARING_VIOLATION) {
    UniqueHandle device(OpenSharedDevice(name));
    if (device.IsOpen()) return Opened(device, Access::WriteOnly);
    UniqueHandle readOnly(OpenExisting(name, GENERIC_READ, kShareAll));
    if (readOnly.IsOpen() && IsStandardOutputHandle(readOnly.Get(), stream)) {
      return Opened(readOnly, Access::ReadOnly, stream,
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
  return Opened(console, HandleOpenedOutput::Access::ReadWrite);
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
      return Opened(port, HandleOpenedOutput::Access::WriteOnly);
    }
    case DevicePath::None:
      break;
  }
  return OpenNamedOutput(name);
}

}  // namespace clefdex::platform
