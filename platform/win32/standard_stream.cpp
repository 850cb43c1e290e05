// Standard output and standard error on Windows, and what the system tells
// of an open file to know it by.

#include "platform/win32/win32.h"

#include <algorithm>
#include <optional>

#include "platform/output.h"
#include "platform/windows_path.h"

namespace clefdex::platform {

using namespace win32;

namespace {

HANDLE StandardHandle(StandardStream stream) {
  return GetStdHandle(stream == StandardStream::Output ? STD_OUTPUT_HANDLE
                                                       : STD_ERROR_HANDLE);
}

// The final path of the file that `handle` is open on, normalized, with its
// drive letter; empty where the system does not say.
std::wstring FinalPathOf(HANDLE handle) {
  return GrownPath([&](wchar_t* buffer, DWORD size) {
    return GetFinalPathNameByHandleW(handle, buffer, size,
                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  });
}

// The volume and the file's id on it: the 128-bit FileIdInfo (Windows 8 on),
// unique on ReFS too, else the 64-bit file index. A file whose id is 0 (some
// WebDAV and SMB servers) is known by its final path instead.
bool IdentityOf(HANDLE handle, FileIdentity& identity) {
  FILE_ID_INFO info;
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &info, sizeof info)) {
    identity.volume = info.VolumeSerialNumber;
    std::copy_n(info.FileId.Identifier, 16, identity.id.begin());
  } else {
    BY_HANDLE_FILE_INFORMATION old;
    if (!GetFileInformationByHandle(handle, &old)) return false;
    identity.volume = old.dwVolumeSerialNumber;
    std::memcpy(identity.id.data(), &old.nFileIndexLow, 4);
    std::memcpy(identity.id.data() + 4, &old.nFileIndexHigh, 4);
  }
  if (HasNoId(identity)) identity.finalPath = FinalPathOf(handle);
  return true;
}

// The stream that `handle` is open on, by its file's name; nullopt where
// the system does not say.
std::optional<std::wstring> StreamOfHandle(HANDLE handle) {
  constexpr DWORD kNameBytes = 2 * 32768;
  std::string buffer(sizeof(FILE_NAME_INFO) + kNameBytes, '\0');
  auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
  if (!GetFileInformationByHandleEx(handle, FileNameInfo, info,
                                    static_cast<DWORD>(buffer.size()))) {
    return std::nullopt;
  }
  return StreamOf({info->FileName, info->FileNameLength / sizeof(WCHAR)});
}

// One file (all its streams share its id) and one stream: `file` was
// opened on `fileStream`, `other` tells its stream by its name. Where that
// name cannot be read the files decide: two handles that unknowingly write
// one stream lose bytes, a table sent through standard output loses none.
bool SameFileAndStream(HANDLE file, const std::wstring& fileStream,
                       HANDLE other) {
  FileIdentity a, b;
  if (!IdentityOf(file, a) || !IdentityOf(other, b) || !IsSameFile(a, b)) {
    return false;
  }
  const std::optional<std::wstring> otherStream = StreamOfHandle(other);
  return !otherStream || *otherStream == fileStream;
}

// A handle that only reads the very file that `file` writes, or an invalid
// one. ReOpenFile asks for a new access to the same open file; where that
// is refused, the file's final path is opened, if it leads to that file.
HANDLE ReopenForReading(HANDLE file) {
  HANDLE reader = ReOpenFile(file, GENERIC_READ, kShareAll, 0);
  if (reader != INVALID_HANDLE_VALUE) return reader;
  const std::wstring path = FinalPathOf(file);
  if (path.empty()) return INVALID_HANDLE_VALUE;
  UniqueHandle byPath(
      OpenOutsideName(path.c_str(), GENERIC_READ, kShareAll, OPEN_EXISTING));
  if (!byPath.IsOpen() ||
      !SameFileAndStream(byPath.Get(), StreamOf(path), file)) {
    return INVALID_HANDLE_VALUE;
  }
  return byPath.Release();
}

// The access `handle` was granted (FileAccessInformation, which only
// NtQueryInformationFile answers); 0 where the system does not say.
ACCESS_MASK GrantedAccess(HANDLE handle) {
  using QueryInformationFile =
      LONG(WINAPI*)(HANDLE, void* ioStatus, void* information, ULONG length,
                    int informationClass);
  constexpr int kFileAccessInformation = 8;
  static const auto query = reinterpret_cast<QueryInformationFile>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"),
                                             "NtQueryInformationFile")));
  if (!query) return 0;
  ULONG_PTR ioStatus[2] = {};
  ACCESS_MASK access = 0;
  return query(handle, ioStatus, &access, sizeof access,
               kFileAccessInformation) >= 0
             ? access
             : 0;
}

// The file of which the stream `stream` is a named stream, found by the
// handle's final path: one that cannot be found so leaves a doubt, and is
// refused. None for a file's own stream.
std::optional<FileFacts> FileOfStream(HANDLE stream) {
  const std::optional<std::wstring> name = StreamOfHandle(stream);
  if (!name || name->empty()) return std::nullopt;
  try {
    const std::wstring path = FinalPathOf(stream);
    std::optional<FileFacts> file =
        path.empty() ? std::nullopt : FactsOfFileToCheck(WithoutStream(path));
    if (!file) throw EInOutError(io_code::AccessDenied);
    return file;
  } catch (const EInOutError& failure) {
    return FileFacts{.failure = failure};
  }
}

}  // namespace

// A standard stream as handed over. A disk file is read through a handle
// of its own, never through the stream's, whose position is where the run
// writes. It writes at the end where its position is past the start (">>")
// or where it may only append: such a handle starts at 0, and SetEndOfFile
// could not empty it anyway.
ExaminedOutput win32::ExamineStandardStream(StandardStream stream) {
  ExaminedOutput examined;
  examined.held.place = stream == StandardStream::Output
                            ? OutputPlace::Kind::StandardOutput
                            : OutputPlace::Kind::StandardError;
  const HANDLE handle = StandardHandle(stream);
  examined.held.handle =
      HeldHandle(reinterpret_cast<std::intptr_t>(handle), false);
  FileFacts& facts = examined.facts.opened;
  facts.kind = FileFacts::Kind::Stream;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      FileTypeOf(handle) != FILE_TYPE_DISK) {
    return examined;
  }
  LARGE_INTEGER position{};
  if (!SetFilePointerEx(handle, LARGE_INTEGER{}, &position, FILE_CURRENT)) {
    throw LastError();
  }
  examined.facts.writesAtEnd = position.QuadPart > 0 || AppendsOnly(handle);
  const UniqueHandle reader(ReopenForReading(handle));
  facts.kind = reader.IsOpen() ? FileFacts::Kind::File
                               : FileFacts::Kind::WriteOnlyFile;
  examined.facts.sharesStandardOutput = IsStandardOutputHandle(
      handle, StreamOfHandle(handle).value_or(std::wstring()));
  examined.facts.fileOfStream = FileOfStream(handle);
  try {
    facts.size = SizeOf(handle);
    if (reader.IsOpen()) facts.startCount = ReadOnce(reader.Get(), facts.start);
  } catch (const EInOutError& failure) {
    facts.failure = failure;
  }
  return examined;
}

namespace win32 {

bool AppendsOnly(HANDLE handle) noexcept {
  const ACCESS_MASK access = GrantedAccess(handle);
  return (access & FILE_APPEND_DATA) != 0 && (access & FILE_WRITE_DATA) == 0;
}

bool SameFile(HANDLE file, const std::wstring& fileStream, HANDLE other) {
  return SameFileAndStream(file, fileStream, other);
}

bool IsStandardOutputHandle(HANDLE file, const std::wstring& stream) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  return out != nullptr && out != INVALID_HANDLE_VALUE &&
         GetFileType(out) == FILE_TYPE_DISK &&
         SameFileAndStream(file, stream, out);
}

}  // namespace win32

std::unique_ptr<Device> StandardOutput() {
  return std::make_unique<HandleDevice>(GetStdHandle(STD_OUTPUT_HANDLE), false);
}

std::unique_ptr<Device> StandardError() {
  return std::make_unique<HandleDevice>(GetStdHandle(STD_ERROR_HANDLE), false);
}

DirectStream::DirectStream(StandardStream stream) noexcept
    : Device(HandleDevice::FactsOf(StandardHandle(stream))) {}

std::size_t DirectStream::Write(const char* data, std::size_t size) {
  const HANDLE handle = reinterpret_cast<HANDLE>(Facts().handle);
  return WriteToHandle(handle, IsTerminal(), WritePlaceOf(handle), data, size);
}

// A pipe whose reader has closed it fails a write with ERROR_NO_DATA ("The
// pipe is being closed"), or ERROR_BROKEN_PIPE once it is gone.
bool IsClosedPipe(int code) {
  return code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE;
}

}  // namespace clefdex::platform
