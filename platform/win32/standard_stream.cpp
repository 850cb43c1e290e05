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

// The final path of the file that `handle` is open on
// (GetFinalPathNameByHandleW, normalized, with its drive letter); empty
// where the system does not say.
std::wstring FinalPathOf(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(
        handle, path.data(), static_cast<DWORD>(path.size()),
        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length);
  }
}

// The file's identity: the volume and the file's id on it. The 128-bit id
// (FileIdInfo, Windows 8 and later) is unique on ReFS too, where the 64-bit
// file index of BY_HANDLE_FILE_INFORMATION need not be; older systems
// refuse that class and give the index. Some servers (WebDAV, some SMB
// ones) give every file the id 0, which is no id: the file's final path is
// asked then, to know it by (see IsSameFile).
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

// The stream of the file that `handle` reads or writes, by the name that
// the handle's file has; nullopt where the system does not say.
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

// The same file is the same file (IsSameFile: by its id, or by its final
// path where it has no id) and the same stream: the file's ids are those of
// all its streams ("toc.txt" and "toc.txt:log"). `file` names its stream
// (see StreamOf) as it was opened; `other` is known by its handle alone,
// whose name tells its stream. Where that name cannot be read, the files
// decide: two handles that write one stream unknowingly would lose bytes, a
// table sent through standard output loses none.
bool SameFile(HANDLE file, const std::wstring& fileStream, HANDLE other) {
  FileIdentity a, b;
  if (!IdentityOf(file, a) || !IdentityOf(other, b) || !IsSameFile(a, b)) {
    return false;
  }
  const std::optional<std::wstring> otherStream = StreamOfHandle(other);
  return !otherStream || *otherStream == fileStream;
}

// A handle that only reads the very file that `file` writes to, or an
// invalid one where the system gives none. ReOpenFile asks for a new
// access to the same open file; where that is refused (a handle opened
// without read sharing by another), the file's final path is opened for
// reading, and taken only if it leads to that same file. Every other
// writer is let in: the handle that writes it is one of them.
HANDLE ReopenForReading(HANDLE file) {
  constexpr DWORD kShareAll =
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE reader = ReOpenFile(file, GENERIC_READ, kShareAll, 0);
  if (reader != INVALID_HANDLE_VALUE) return reader;
  const std::wstring path = FinalPathOf(file);
  if (path.empty()) return INVALID_HANDLE_VALUE;
  UniqueHandle byPath(CreateFileW(path.c_str(), GENERIC_READ, kShareAll,
                                  nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!byPath.IsOpen() || !SameFile(byPath.Get(), StreamOf(path), file)) {
    return INVALID_HANDLE_VALUE;
  }
  return byPath.Release();
}

// The access that `handle` was granted when it was opened
// (FileAccessInformation, which NtQueryInformationFile alone answers); 0
// where the system does not say.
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

// A handle that may append but not write over what is there (as
// FILE_APPEND_DATA without FILE_WRITE_DATA, Go's O_APPEND): every write
// goes to the file's end, wherever its position is.
bool AppendsOnly(HANDLE handle) {
  const ACCESS_MASK access = GrantedAccess(handle);
  return (access & FILE_APPEND_DATA) != 0 && (access & FILE_WRITE_DATA) == 0;
}

// Standard output or standard error as the process was handed it. A disk
// file is read through a handle of its own (ReopenForReading), never
// through the stream's handle, whose position is where the run writes. One
// writes after the bytes there where its position is past its start (the
// command prompt's ">>" opens the file and moves to its end) and where it
// may only append: such a handle starts at position 0, and could not be
// emptied anyway (SetEndOfFile needs the right to write over the file).
class StandardStreamOutput : public OpenedOutput {
 public:
  explicit StandardStreamOutput(StandardStream stream)
      : stream_(GetStdHandle(stream == StandardStream::Output
                                 ? STD_OUTPUT_HANDLE
                                 : STD_ERROR_HANDLE)),
        reader_(INVALID_HANDLE_VALUE) {
    if (stream_ == nullptr || stream_ == INVALID_HANDLE_VALUE ||
        FileTypeOf(stream_) != FILE_TYPE_DISK) {
      return;
    }
    LARGE_INTEGER position{};
    if (!SetFilePointerEx(stream_, LARGE_INTEGER{}, &position, FILE_CURRENT)) {
      throw LastError();
    }
    writesAtEnd_ = position.QuadPart > 0 || AppendsOnly(stream_);
    reader_.Reset(ReopenForReading(stream_));
    kind_ = reader_.IsOpen() ? Kind::File : Kind::WriteOnlyFile;
  }

  Kind WhatOpened() const override { return kind_; }

  bool IsStandardOutputFile() const override {
    return kind_ != Kind::Stream &&
           IsStandardOutputHandle(
               stream_, StreamOfHandle(stream_).value_or(std::wstring()));
  }

  bool WritesAtEnd() const override { return writesAtEnd_; }

  std::size_t ReadStart(std::span<unsigned char> buffer) override {
    return ReadOnce(reader_.Get(), buffer);
  }

  std::uint64_t Size() override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(stream_, &size)) throw LastError();
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  // Only a stream at its start is emptied, so its position stays there.
  void Empty() override {
    if (!SetEndOfFile(stream_)) throw LastError();
  }

  std::unique_ptr<Device> TakeDevice() override {
    return std::make_unique<HandleDevice>(stream_, false);
  }

  std::unique_ptr<OpenedOutput> TakeFileOfStream() override;

 private:
  HANDLE stream_;
  UniqueHandle reader_;
  Kind kind_ = Kind::Stream;
  bool writesAtEnd_ = false;
};

}  // namespace

namespace win32 {

// Whether `file`, opened on the stream `stream`, is the disk file that
// standard output writes to.
bool IsStandardOutputHandle(HANDLE file, const std::wstring& stream) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  return out != nullptr && out != INVALID_HANDLE_VALUE &&
         GetFileType(out) == FILE_TYPE_DISK && SameFile(file, stream, out);
}

// One read of the start of a file just opened for reading, whose position
// is its start: what it brings is compared with the file's size, so a read
// that comes short is a doubt rather than a reason to read on.
std::size_t ReadOnce(HANDLE file, std::span<unsigned char> buffer) {
  DWORD count = 0;
  if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &count,
                nullptr)) {
    throw LastError();
  }
  return count;
}

// The kind of file that `handle` is (GetFileType); a failure to tell
// throws.
DWORD FileTypeOf(HANDLE handle) {
  SetLastError(NO_ERROR);
  const DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
    throw LastError();
  }
  return type;
}

}  // namespace win32

// The stream's file is found by the final path of the handle: a stream
// whose file cannot be found so leaves a doubt, and is refused.
std::unique_ptr<OpenedOutput> StandardStreamOutput::TakeFileOfStream() {
  if (kind_ == Kind::Stream) return nullptr;
  const std::optional<std::wstring> stream = StreamOfHandle(stream_);
  if (!stream || stream->empty()) return nullptr;
  const std::wstring path = FinalPathOf(stream_);
  std::unique_ptr<OpenedOutput> file =
      path.empty() ? nullptr : OpenFileToCheck(WithoutStream(path));
  if (!file) throw EInOutError(io_code::AccessDenied);
  return file;
}

std::unique_ptr<Device> StandardOutput() {
  return std::make_unique<HandleDevice>(GetStdHandle(STD_OUTPUT_HANDLE), false);
}

std::unique_ptr<Device> StandardError() {
  return std::make_unique<HandleDevice>(GetStdHandle(STD_ERROR_HANDLE), false);
}

std::unique_ptr<OpenedOutput> OpenStandardStream(StandardStream stream) {
  return std::make_unique<StandardStreamOutput>(stream);
}

void WriteToStream(StandardStream stream, std::string_view bytes) noexcept {
  HANDLE handle = GetStdHandle(stream == StandardStream::Output
                                   ? STD_OUTPUT_HANDLE
                                   : STD_ERROR_HANDLE);
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()),
                   &written, nullptr) ||
        written == 0) {
      return;
    }
    bytes.remove_prefix(written);
  }
}

// A pipe whose reading end was closed fails a write with ERROR_NO_DATA
// ("The pipe is being closed"), or ERROR_BROKEN_PIPE once it is gone.
bool IsClosedPipe(const EInOutError& failure) {
  return failure.Code() == ERROR_NO_DATA || failure.Code() == ERROR_BROKEN_PIPE;
}

}  // namespace clefdex::platform
