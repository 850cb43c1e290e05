// The table's output on Windows: the one open of its name, as a file, a
// named stream of a file, the console or another device.

#include "platform/win32/win32.h"

#include "platform/folder.h"
#include "platform/output.h"
#include "platform/windows_path.h"

namespace clefdex::platform {

using namespace win32;

namespace {

// The output is opened as a file, shared for reading only, so that nobody
// else writes into the table while it is made.
HANDLE CreateOutput(const std::wstring& name, DWORD access) {
  return CreateFileW(name.c_str(), access, FILE_SHARE_READ, nullptr,
                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A device (a printer, a named pipe) may have other users that write to it
// as well, and one that keeps track of its handles refuses an open that
// would keep them out: it is opened again sharing writing too, as an
// existing device, and kept only if the handle is no disk file. A file
// opened so is closed unwritten; nothing was made or changed.
HANDLE OpenSharedDevice(const std::wstring& name) {
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
  UniqueHandle device(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  kShare, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!device.IsOpen() && GetLastError() == ERROR_ACCESS_DENIED) {
    device.Reset(CreateFileW(name.c_str(), GENERIC_WRITE, kShare, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  if (!device.IsOpen() || GetFileType(device.Get()) == FILE_TYPE_DISK) {
    return INVALID_HANDLE_VALUE;
  }
  return device.Release();
}

// A communications resource allows one handle alone and cannot be made:
// it is opened with no sharing and OPEN_EXISTING, as CreateFile
// (Communications Resources) requires, and for writing only.
HANDLE OpenCommPort(const std::wstring& name) {
  return CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The console's screen buffer. The CreateFile documentation (Consoles)
// requires FILE_SHARE_READ | FILE_SHARE_WRITE and OPEN_EXISTING for
// "CONOUT$": the console host refuses, with a sharing violation, an open
// that would keep out the writers its screen buffer always has. Read access
// lets GetConsoleMode tell it for the console it is.
HANDLE OpenConsoleOutput() {
  return CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Standard output's own file: the handle that writes it allows no second
// writer, so it is looked at through a handle that only reads.
HANDLE OpenToReadOnly(const std::wstring& name) {
  return CreateFileW(name.c_str(), GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The output as opened, with what GetFileType of its handle said it is, and
// the stream its name opened (see StreamOf).
class HandleOpenedOutput : public OpenedOutput {
 public:
  enum class Access { ReadWrite, WriteOnly, ReadOnly };

  HandleOpenedOutput(UniqueHandle& handle, Access access,
                     std::wstring stream = {},
                     std::unique_ptr<OpenedOutput> fileOfStream = nullptr)
      : file_(handle.Release()),
        stream_(std::move(stream)),
        fileOfStream_(std::move(fileOfStream)) {
    SetLastError(NO_ERROR);
    DWORD type = GetFileType(file_.Get());
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
      throw LastError();
    }
    kind_ = type != FILE_TYPE_DISK        ? Kind::Stream
            : access == Access::WriteOnly ? Kind::WriteOnlyFile
                                          : Kind::File;
  }

  Kind WhatOpened() const override { return kind_; }

  bool IsStandardOutputFile() const override {
    return kind_ != Kind::Stream &&
           IsStandardOutputHandle(file_.Get(), stream_);
  }

  // The handle was just opened: it reads from the start.
  std::size_t ReadStart(std::span<unsigned char> buffer) override {
    return ReadOnce(file_.Get(), buffer);
  }

  std::uint64_t Size() override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file_.Get(), &size)) throw LastError();
    return static_cast<std::uint64_t>(size.QuadPart);
  }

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
  Kind kind_;
};

// A named stream that does not exist yet, of a file that may: it holds
// nothing, and is made (CREATE_NEW, so that no stream made meanwhile is
// written over unexamined) only when the table is about to be written, so
// that a stream the check refuses is never made and its file never
// changed.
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
    UniqueHandle stream(CreateFileW(name_.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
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

namespace win32 {

// The file `path` (a file's own stream), opened for its check as the
// output's are: for reading, or where reading is refused (a folder, whose
// streams are named streams too, or a file that denies it) for its
// attributes alone, as one that refused to be read. nullptr where it does
// not exist. Every writer is let in: it is only read.
std::unique_ptr<OpenedOutput> OpenFileToCheck(const std::wstring& path) {
  using Access = HandleOpenedOutput::Access;
  constexpr DWORD kShareAll =
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  UniqueHandle reader(CreateFileW(path.c_str(), GENERIC_READ, kShareAll,
                                  nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (reader.IsOpen()) {
    return std::make_unique<HandleOpenedOutput>(reader, Access::ReadOnly);
  }
  DWORD failure = GetLastError();
  if (failure == ERROR_ACCESS_DENIED) {
    UniqueHandle attributes(CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (attributes.IsOpen()) {
      return std::make_unique<HandleOpenedOutput>(attributes,
                                                  Access::WriteOnly);
    }
    failure = GetLastError();
  }
  if (failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND) {
    return nullptr;
  }
  throw ErrorFromCode(failure);
}

}  // namespace win32

namespace {

// The table's output is a create-or-truncate open, and CreateFile with
// CREATE_ALWAYS refuses (ERROR_ACCESS_DENIED) to empty an existing file
// that is hidden or a system file (FILE_ATTRIBUTE_HIDDEN,
// FILE_ATTRIBUTE_SYSTEM), such as desktop.ini. The open here cannot empty,
// so the refusal is made from the attributes of the handle just opened,
// where `openFailure`, GetLastError of that open, says that the file was
// there before (ERROR_ALREADY_EXISTS). A new file of any name is made, and
// a device has no such attributes.
void RefuseHiddenOrSystemFile(HANDLE file, DWORD openFailure) {
  if (openFailure != ERROR_ALREADY_EXISTS ||
      FileTypeOf(file) != FILE_TYPE_DISK) {
    return;
  }
  FILE_BASIC_INFO info;
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &info, sizeof info)) {
    throw LastError();
  }
  if ((info.FileAttributes &
       (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0) {
    throw EInOutError(io_code::AccessDenied);
  }
}

// One open that empties nothing: never CREATE_ALWAYS. Every name is opened
// as a file first, whatever its form ("\\.\C:\x\toc.txt" is a file, and
// "\\?\NUL" a device); what opened tells a device from a file
// (GetFileType), never the name's prefix. A file that refuses to be read
// (access denied) is opened for writing only, and kept unless it is empty.
// A sharing violation is the file's own failure, with nothing emptied, but
// for a device that others write to (see OpenSharedDevice), and for
// standard output's own file, which the handle that writes it keeps from a
// second writer: that is read through a handle of its own, and the table
// goes through standard output.
std::unique_ptr<OpenedOutput> OpenFileOutput(
    const std::wstring& name, std::unique_ptr<OpenedOutput> fileOfStream) {
  using Access = HandleOpenedOutput::Access;
  const std::wstring stream = StreamOf(name);
  UniqueHandle file(CreateOutput(name, GENERIC_READ | GENERIC_WRITE));
  if (file.IsOpen()) {
    RefuseHiddenOrSystemFile(file.Get(), GetLastError());
    return std::make_unique<HandleOpenedOutput>(
        file, Access::ReadWrite, stream, std::move(fileOfStream));
  }
  const DWORD failure = GetLastError();
  if (failure == ERROR_ACCESS_DENIED) {
    UniqueHandle writeOnly(CreateOutput(name, GENERIC_WRITE));
    if (!writeOnly.IsOpen()) throw LastError();
    RefuseHiddenOrSystemFile(writeOnly.Get(), GetLastError());
    return std::make_unique<HandleOpenedOutput>(
        writeOnly, Access::WriteOnly, stream, std::move(fileOfStream));
  }
  if (failure == ERROR_SHARING_VIOLATION) {
    UniqueHandle device(OpenSharedDevice(name));
    if (device.IsOpen()) {
      return std::make_unique<HandleOpenedOutput>(device, Access::WriteOnly);
    }
    UniqueHandle readOnly(OpenToReadOnly(name));
    if (readOnly.IsOpen() && IsStandardOutputHandle(readOnly.Get(), stream)) {
      return std::make_unique<HandleOpenedOutput>(
          readOnly, Access::ReadOnly, stream, std::move(fileOfStream));
    }
  }
  throw ErrorFromCode(failure);
}

// Whether `name` is there to be opened; where the open fails otherwise
// than with "not found", the output's own open tells why.
bool Exists(const std::wstring& name) {
  UniqueHandle any(CreateFileW(
      name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return any.IsOpen() || GetLastError() != ERROR_FILE_NOT_FOUND;
}

// A named stream ("Song.mus:toc") is written into its file ("There are no
// file times associated with a stream. The file times for a file are
// updated when any stream in a file is updated", File Streams): that
// file's own stream is opened beside it for the check (TakeFileOfStream),
// and a stream that is not there yet is made only once the check let it.
std::unique_ptr<OpenedOutput> OpenNamedOutput(const std::wstring& name) {
  if (StreamOf(name).empty()) return OpenFileOutput(name, nullptr);
  std::unique_ptr<OpenedOutput> file = OpenFileToCheck(WithoutStream(name));
  if (!Exists(name)) {
    return std::make_unique<NewStreamOutput>(name, std::move(file));
  }
  return OpenFileOutput(name, std::move(file));
}

// A name that ends in a separator asks for a folder. Where it names none,
// the folder is what is missing, as Windows says of a missing folder on the
// way (ERROR_PATH_NOT_FOUND); an open would call the name's form invalid
// (ERROR_INVALID_NAME) instead.
void RefuseFolderFormOfNoFolder(const NativeName& output,
                                const std::wstring& name) {
  if ((name.ends_with(L'\\') || name.ends_with(L'/')) &&
      !IsDirectory(output)) {
    throw ErrorFromCode(ERROR_PATH_NOT_FOUND);
  }
}

}  // namespace

// "con" opened by that name would be the console too, but read and write
// access to it is refused by the console (CreateFile, Consoles): it is
// opened as "CONOUT$", which reaches the console's screen even when
// standard output is redirected.
std::unique_ptr<OpenedOutput> OpenConsole() {
  UniqueHandle console(OpenConsoleOutput());
  if (!console.IsOpen()) throw LastError();
  return std::make_unique<HandleOpenedOutput>(
      console, HandleOpenedOutput::Access::ReadWrite);
}

// Each name that the system resolves to a device is opened as that device
// asks: every spelling of the console ("CON:", "con.txt", "CON ",
// "C:\dir\con", "\\.\CON") by the console's own open, which the console
// accepts where it refuses one for reading and writing that may create
// (CreateFile, Consoles); a communications resource alone and only if it
// exists. Every other name is opened as a file is (see OpenFileOutput).
std::unique_ptr<OpenedOutput> OpenOutput(const NativeName& output) {
  const std::wstring name = Wide(output);
  RefuseFolderFormOfNoFolder(output, name);
  switch (DevicePathOf(FullPathOf(name))) {
    case DevicePath::Console:
      return OpenConsole();
    case DevicePath::CommPort: {
      UniqueHandle port(OpenCommPort(name));
      if (!port.IsOpen()) throw LastError();
      return std::make_unique<HandleOpenedOutput>(
          port, HandleOpenedOutput::Access::WriteOnly);
    }
    case DevicePath::None:
      break;
  }
  return OpenNamedOutput(name);
}

}  // namespace clefdex::platform
