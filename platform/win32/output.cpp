// The table's output on Windows: the one look at its name, as a file, a
// named stream of a file, the console or another device, and the open for
// writing that follows where the run lets it.

#include "platform/win32/win32.h"

#include "platform/folder.h"
#include "platform/score_name.h"
#include "platform/output.h"
#include "platform/windows_path.h"

namespace clefdex::platform {

using namespace win32;

namespace {

HANDLE OpenExisting(const std::wstring& name, DWORD access, DWORD share,
                    DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  return OpenOutsideName(name.c_str(), access, share, OPEN_EXISTING, flags);
}

// What the table is written through: GENERIC_WRITE, and the attributes,
// which a look at the open file needs (FileBasicInfo, the file's id);
// shared for reading only, so that nobody else writes into the table while
// it is made.
constexpr DWORD kWriteAccess = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
constexpr DWORD kWriteShare = FILE_SHARE_READ;

// A device that others write to (a printer, a named pipe) refuses an open
// that would keep them out: it is opened again sharing writing too, and
// kept only if it is no disk file (which is closed unwritten).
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

// A device found by the look is opened for writing as a table always was,
// shared for reading; one that others write to, shared for writing too.
HANDLE OpenDevice(const std::wstring& name) {
  UniqueHandle device(OpenExisting(name, GENERIC_READ | GENERIC_WRITE,
                                   kWriteShare));
  if (device.IsOpen() && GetFileType(device.Get()) != FILE_TYPE_DISK) {
    return device.Release();
  }
  const DWORD failure = device.IsOpen() ? ERROR_ACCESS_DENIED : GetLastError();
  if (failure == ERROR_SHARING_VIOLATION || failure == ERROR_ACCESS_DENIED) {
    UniqueHandle shared(OpenSharedDevice(name));
    if (shared.IsOpen()) return shared.Release();
  }
  throw ErrorFromCode(failure);
}

std::wstring_view BareNameOf(std::wstring_view path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring_view::npos ? path
                                              : path.substr(separator + 1);
}

bool PathEndsAsScore(const std::wstring& path) {
  return IsScoreName(BareNameOf(WithoutStream(path)));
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

// Whether the disk file that `file` opened is hidden or a system file.
bool IsHiddenOrSystem(HANDLE file) {
  FILE_BASIC_INFO info;
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &info, sizeof info)) {
    throw LastError();
  }
  return (info.FileAttributes &
          (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
}

void Keep(ExaminedOutput& examined, UniqueHandle& handle) {
  examined.held.handle =
      HeldHandle(reinterpret_cast<std::intptr_t>(handle.Release()), true);
}

HANDLE Held(const ExaminedOutput& examined) {
  return reinterpret_cast<HANDLE>(examined.held.handle.Get());
}

// One look at every name as a file first whatever its form
// ("\\.\C:\x\toc.txt" is a file, "\\?\NUL" a device), for reading and
// sharing everything, so that nothing is written or kept out by it: what
// opened tells a device from a file, never the name. A file that refuses
// to be read is looked at for its attributes alone. Nothing there is left
// Missing; a device is opened for writing at once.
void ExamineFileOutput(const std::wstring& name, ExaminedOutput& examined) {
  const std::wstring stream = StreamOf(name);
  FileFacts& facts = examined.facts.opened;
  UniqueHandle look(OpenExisting(name, GENERIC_READ, kShareAll));
  DWORD failure = look.IsOpen() ? NO_ERROR : GetLastError();
  if (failure == ERROR_ACCESS_DENIED) {
    look.Reset(OpenExisting(name, FILE_READ_ATTRIBUTES, kShareAll));
    failure = look.IsOpen() ? NO_ERROR : GetLastError();
    facts.kind = FileFacts::Kind::WriteOnlyFile;
  } else {
    facts.kind = FileFacts::Kind::File;
  }
  if (failure == ERROR_FILE_NOT_FOUND) {
    facts.kind = FileFacts::Kind::Missing;
    return;
  }
  if (failure == ERROR_SHARING_VIOLATION) {
    UniqueHandle device(OpenSharedDevice(name));
    if (!device.IsOpen()) throw ErrorFromCode(failure);
    look.Reset(device.Release());
  } else if (failure != NO_ERROR) {
    throw ErrorFromCode(failure);
  }
  if (FileTypeOf(look.Get()) != FILE_TYPE_DISK) {
    facts.kind = FileFacts::Kind::Stream;
    if (failure == NO_ERROR) look.Reset(OpenDevice(name));
    Keep(examined, look);
    return;
  }
  examined.facts.hiddenOrSystem = IsHiddenOrSystem(look.Get());
  facts.hasScoreName = HasScoreNames(look.Get(), name);
  ReadFileFacts(look.Get(), facts);
  examined.facts.sharesStandardOutput =
      IsStandardOutputHandle(look.Get(), stream);
  Keep(examined, look);
}

ExaminedOutput ExaminedDevice(UniqueHandle& device) {
  ExaminedOutput examined;
  examined.facts.opened.kind = FileFacts::Kind::Stream;
  Keep(examined, device);
  return examined;
}

// "CONOUT$", with the sharing and OPEN_EXISTING that the console requires
// (an open of "con" for reading and writing is refused), reaches the
// console's screen even when standard output is redirected. Read access
// lets GetConsoleMode tell it for the console.
ExaminedOutput ExamineConsole() {
  UniqueHandle console(CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                   nullptr));
  if (!console.IsOpen()) throw LastError();
  ExaminedOutput examined;
  examined.held.place = OutputPlace::Kind::Console;
  examined.facts.opened.kind = FileFacts::Kind::Stream;
  Keep(examined, console);
  return examined;
}

// A name that ends in a separator, as a folder's does, and names no folder
// is not looked at further (an open would call its form invalid). A name
// the system resolves to a device is examined as that device asks:
// every spelling of the console ("CON:", "con.txt", "\\.\CON") as the
// console; a communications resource, which allows one handle alone and
// cannot be made, unshared, existing and for writing only; a named pipe,
// whose one connection a look would take, as a device at once. Writing a named
// stream ("Song.mus:toc") changes its file, the file's times included:
// that file's own stream is examined beside it.
ExaminedOutput ExamineName(const NativeName& output) {
  const std::wstring name = Wide(output);
  if ((name.ends_with(L'\\') || name.ends_with(L'/')) &&
      !IsDirectory(output)) {
    ExaminedOutput folderForm;
    folderForm.facts.folderFormOfNoFolder = true;
    return folderForm;
  }
  switch (DevicePathOf(FullPathOf(name))) {
    case DevicePath::Console:
      return ExamineConsole();
    case DevicePath::CommPort: {
      UniqueHandle port(OpenExisting(name, GENERIC_WRITE, 0));
      if (!port.IsOpen()) throw LastError();
      return ExaminedDevice(port);
    }
    case DevicePath::Pipe: {
      UniqueHandle pipe(OpenDevice(name));
      return ExaminedDevice(pipe);
    }
    case DevicePath::None:
      break;
  }
  ExaminedOutput examined;
  examined.held.name = output;
  if (!StreamOf(name).empty()) {
    examined.facts.fileOfStream = FactsOfFileToCheck(WithoutStream(name));
  }
  ExamineFileOutput(name, examined);
  return examined;
}

// A name with nothing behind it at the look is made new, so that a file
// made meanwhile is not written over; one there by then was never examined
// and is taken only as an empty disk file, which holds nothing to lose.
std::unique_ptr<Device> CreateOutput(const std::wstring& name) {
  UniqueHandle made(OpenOutsideName(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    kWriteShare, CREATE_NEW));
  if (!made.IsOpen()) {
    if (GetLastError() != ERROR_FILE_EXISTS) throw LastError();
    made.Reset(OpenExisting(name, kWriteAccess, kWriteShare));
    if (!made.IsOpen()) throw LastError();
    if (FileTypeOf(made.Get()) != FILE_TYPE_DISK || SizeOf(made.Get()) != 0) {
      throw EInOutError(io_code::AccessDenied);
    }
  }
  auto device = std::make_unique<HandleDevice>(made.Get(), true);
  made.Release();
  return device;
}

// The file that was looked at is opened for writing through the look's own
// handle (ReOpenFile), or where the system refuses that, by its name; it is
// taken only where it is that very file, as large as it was where it could
// not be read.
std::unique_ptr<Device> OpenExaminedFile(const ExaminedOutput& examined) {
  const HANDLE look = Held(examined);
  UniqueHandle writer(ReOpenFile(look, kWriteAccess, kWriteShare, 0));
  if (!writer.IsOpen()) {
    writer.Reset(OpenExisting(Wide(examined.held.name), kWriteAccess,
                              kWriteShare));
    if (!writer.IsOpen()) throw LastError();
  }
  const bool unread =
      examined.facts.opened.kind == FileFacts::Kind::WriteOnlyFile;
  if (!SameFile(look, StreamOf(Wide(examined.held.name)), writer.Get()) ||
      (unread && SizeOf(writer.Get()) != examined.facts.opened.size)) {
    throw EInOutError(io_code::AccessDenied);
  }
  auto device = std::make_unique<HandleDevice>(writer.Get(), true);
  writer.Release();
  return device;
}

}  // namespace

// Opened for reading, or where that is refused (a folder, whose streams are
// named streams too, or a file that denies it) for its attributes alone.
std::optional<FileFacts> win32::FactsOfFileToCheck(const std::wstring& path) {
  FileFacts facts{.kind = FileFacts::Kind::File};
  UniqueHandle file(OpenExisting(path, GENERIC_READ, kShareAll));
  DWORD failure = file.IsOpen() ? NO_ERROR : GetLastError();
  if (failure == ERROR_ACCESS_DENIED) {
    file.Reset(OpenExisting(path, FILE_READ_ATTRIBUTES, kShareAll,
                            FILE_FLAG_BACKUP_SEMANTICS));
    failure = file.IsOpen() ? NO_ERROR : GetLastError();
    facts.kind = FileFacts::Kind::WriteOnlyFile;
  }
  if (failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND) {
    return std::nullopt;
  }
  if (failure != NO_ERROR) throw ErrorFromCode(failure);
  if (FileTypeOf(file.Get()) != FILE_TYPE_DISK) {
    facts.kind = FileFacts::Kind::Stream;
    return facts;
  }
  facts.hasScoreName = HasScoreNames(file.Get(), path);
  ReadFileFacts(file.Get(), facts);
  return facts;
}

void HeldHandle::Close() noexcept {
  if (owned_ && value_ != DeviceFacts::kNoHandle) {
    CloseHandle(reinterpret_cast<HANDLE>(Release()));
  }
}

ExaminedOutput ExamineOutput(const OutputPlace& place) {
  switch (place.kind) {
    case OutputPlace::Kind::Name: return ExamineName(place.name);
    case OutputPlace::Kind::Console: return ExamineConsole();
    case OutputPlace::Kind::StandardOutput:
      return ExamineStandardStream(StandardStream::Output);
    case OutputPlace::Kind::StandardError: break;
  }
  return ExamineStandardStream(StandardStream::Error);
}

// The handle that looked is closed once the writer is open.
std::unique_ptr<Device> OpenForWriting(ExaminedOutput&& examined) {
  ExaminedOutput taken = std::move(examined);
  const bool owned = taken.held.handle.Owned();
  if (taken.held.place != OutputPlace::Kind::Name ||
      taken.facts.opened.kind == FileFacts::Kind::Stream) {
    auto device = std::make_unique<HandleDevice>(Held(taken), owned);
    if (owned) taken.held.handle.Release();
    return device;
  }
  if (taken.facts.opened.kind == FileFacts::Kind::Missing) {
    return CreateOutput(Wide(taken.held.name));
  }
  return OpenExaminedFile(taken);
}

void Empty(const DeviceFacts& device) {
  const HANDLE file = reinterpret_cast<HANDLE>(device.handle);
  if (!SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_BEGIN) ||
      !SetEndOfFile(file)) {
    throw LastError();
  }
}

}  // namespace clefdex::platform
