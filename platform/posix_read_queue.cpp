// The queue of reads on Linux, through io_uring (liburing): the matches are
// opened, read and closed by the kernel, many at once, while the process's
// one thread waits for the oldest. A match the listing reported as a
// regular file is opened with kListedFileOpenFlags, checked, read and
// closed in one chain of linked operations on a descriptor of the ring's
// own, which the kernel runs with no step of the process's in between; a
// FIFO in its place is told apart by the kernel's refusal to advise on it
// (ESPIPE), linked before the read, so that the read never runs on it:
// io_uring, unlike pread, reads a FIFO at any offset. Any other match, and
// a link found in a regular file's place, is opened as one of the process's
// descriptors and told apart by fstat, as one read at a time does.

#include <fcntl.h>
#include <liburing.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/read_queue.h"

namespace clefdex::platform {

namespace {

// Descriptors kept free beside the queue's files: the ring's own, and one
// for whatever the run opens meanwhile.
constexpr std::size_t kSpareDescriptors = 2;

// How many of the `wanted` descriptors the queue may hold: those free
// between the directory's and the process's limit, as one poll of them
// tells (a closed one answers POLLNVAL). Descriptors are handed out lowest
// first, so the queue's files take these; any held by the process above
// the directory's, as one inherited from its parent, is left out.
std::size_t FreeDescriptors(int dirFd, std::size_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const std::size_t first = static_cast<std::size_t>(dirFd) + 1;
  std::size_t end = first + wanted;
  if (limit.rlim_cur != RLIM_INFINITY) {
    end = std::min(end, static_cast<std::size_t>(limit.rlim_cur));
  }
  if (end <= first) return 0;
  std::vector<pollfd> probes(end - first);
  for (std::size_t i = 0; i < probes.size(); ++i) {
    probes[i] = {static_cast<int>(first + i), 0, 0};
  }
  if (poll(probes.data(), probes.size(), 0) < 0) return 0;
  std::size_t free = 0;
  for (const pollfd& probe : probes) {
    if (probe.revents & POLLNVAL) ++free;
  }
  return free;
}

// The operations of a read: a kernel without any of them has no queue.
bool Supports(io_uring& ring) {
  io_uring_probe* probe = io_uring_get_probe_ring(&ring);
  if (!probe) return false;
  const bool all = io_uring_opcode_supported(probe, IORING_OP_OPENAT) &&
                   io_uring_opcode_supported(probe, IORING_OP_FADVISE) &&
                   io_uring_opcode_supported(probe, IORING_OP_READ) &&
                   io_uring_opcode_supported(probe, IORING_OP_CLOSE);
  io_uring_free_probe(probe);
  return all;
}

class UringReadQueue : public ReadQueue {
 public:
  UringReadQueue(int dirFd, std::size_t readSize, std::size_t depth)
      : dirFd_(dirFd),
        readSize_(readSize),
        slots_(depth),
        bytes_(depth * readSize) {}

  // The ring is set up by Start; a queue that did not start has none. A
  // slot has a chain of four operations in flight at most, so a ring four
  // times as deep as the queue always has entries for them.
  //
  // The kernel is asked not to interrupt the process with each completion
  // (IORING_SETUP_COOP_TASKRUN): the process takes them when it next
  // enters the ring. A kernel older than that (5.19) refuses the flag
  // (EINVAL), and the ring is then set up without it. Each slot has a
  // descriptor of the ring's own, by its index, where the kernel offers
  // them: a chain then opens, reads and closes a file with no step of the
  // process's in between.
  bool Start() {
    const unsigned entries =
        static_cast<unsigned>(kChainLength * slots_.size());
    int status =
        io_uring_queue_init(entries, &ring_, IORING_SETUP_COOP_TASKRUN);
    if (status == -EINVAL) status = io_uring_queue_init(entries, &ring_, 0);
    if (status != 0) return false;
    started_ = true;
    chains_ = io_uring_register_files_sparse(
                  &ring_, static_cast<unsigned>(slots_.size())) == 0;
    return Supports(ring_);
  }

  // Every read in flight is waited for: the kernel writes into this
  // object's buffers until its read completes.
  ~UringReadQueue() override {
    if (!started_) return;
    while (inFlight_ > 0 && WaitAndHandle()) {
    }
    for (Slot& slot : slots_) {
      if (slot.fd >= 0) close(slot.fd);
    }
    io_uring_queue_exit(&ring_);
  }

  bool HasRoom() const override { return pending_ < slots_.size(); }
  bool HasPending() const override { return pending_ > 0; }

  void Add(const char* name, bool listedAsFile) override {
    Slot& slot = slots_[(oldest_ + pending_) % slots_.size()];
    ++pending_;
    slot.name.assign(name);
    slot.listedAsFile = listedAsFile;
    slot.read = {};
    slot.count = 0;
    slot.done = false;
    slot.direct = chains_ && listedAsFile;
    if (slot.direct) return OpenReadAndClose(slot);
    OpenFile(slot);
  }

  bool TakeOldest(std::string& name, std::span<const unsigned char>& bytes,
                  FileRead& read) override {
    // The completions already there are read from the ring's memory, with
    // no system call: each moves its match on at once.
    HandleReady();
    Slot& slot = slots_[oldest_];
    while (!slot.done) {
      if (!WaitAndHandle()) return false;
    }
    // What the reads handed back meanwhile led to goes out before the
    // caller's work on this match.
    if (io_uring_sq_ready(&ring_) > 0 && !Submit()) return false;
    name.swap(slot.name);
    bytes = std::span<const unsigned char>(BytesOf(slot), slot.count);
    read = slot.read;
    oldest_ = (oldest_ + 1) % slots_.size();
    --pending_;
    return true;
  }

 private:
  enum class Stage {
    Chained,  // opening, checking, reading and closing, linked in the kernel
    Opening,
    Reading,
    Unchecked,  // the check failed otherwise: its read was cancelled
    Passing,    // no regular file: its read was cancelled
    Closing,
    Reopening,  // the ring's descriptor closing, to be opened as the process's
  };

  // A completion's user data: the slot's index in its low 32 bits, this
  // bit for a check, or for a chain's step that bit and the step above it.
  static constexpr __u64 kSlotMask = 0xffffffffu;
  static constexpr __u64 kCheckBit = __u64{1} << 32;
  // A chain's operations: open, check, read, close.
  static constexpr unsigned kChainLength = 4;
  enum ChainStep : __u64 { kChainOpen, kChainCheck, kChainRead, kChainClose };
  static constexpr int kChainShift = 33;
  static constexpr __u64 kChainStepMask = 3;
  static constexpr __u64 kChainBit = __u64{1} << 40;

  struct Slot {
    std::string name;
    bool listedAsFile = false;  // opened with kListedFileOpenFlags
    int openFlags = 0;          // what its last open asked for
    Stage stage = Stage::Opening;
    int fd = -1;
    std::size_t count = 0;
    FileRead read;
    bool done = false;  // opened, read and closed: ready to be taken
    // Opened as the ring's descriptor of the slot's index, not as one of
    // the process's.
    bool direct = false;
    // A chain's completions still to come, and what each step came to.
    unsigned chainLeft = 0;
    int chainResults[kChainLength] = {};
  };

  unsigned IndexOf(const Slot& slot) const {
    return static_cast<unsigned>(&slot - slots_.data());
  }

  unsigned char* BytesOf(const Slot& slot) {
    return bytes_.data() + IndexOf(slot) * readSize_;
  }

  // Linked operations must go out in one submission, so the ring is
  // emptied first where it has no room for both.
  template <typename Prep>
  void Prepare(Slot& slot, Prep prep, __u64 tag = 0, unsigned room = 1) {
    if (io_uring_sq_space_left(&ring_) < room) Submit();
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    prep(sqe);
    io_uring_sqe_set_data64(sqe, IndexOf(slot) | tag);
    ++inFlight_;
  }

  bool Submit() {
    for (;;) {
      const int submitted = io_uring_submit(&ring_);
      if (submitted >= 0) return true;
      if (submitted != -EINTR && submitted != -EAGAIN) {
        errno = -submitted;
        return false;
      }
    }
  }

  // Sends what is prepared, waits for one completion at least, and handles
  // every completion there is.
  bool WaitAndHandle() {
    for (;;) {
      const int waited = io_uring_submit_and_wait(&ring_, 1);
      if (waited >= 0) break;
      if (waited != -EINTR && waited != -EAGAIN) {
        errno = -waited;
        return false;
      }
    }
    HandleReady();
    return true;
  }

  void HandleReady() {
    io_uring_cqe* cqe = nullptr;
    unsigned head = 0;
    unsigned seen = 0;
    io_uring_for_each_cqe(&ring_, head, cqe) {
      ++seen;
      --inFlight_;
      const __u64 data = io_uring_cqe_get_data64(cqe);
      Slot& slot = slots_[data & kSlotMask];
      if (data & kChainBit) {
        ChainStepDone(slot, (data >> kChainShift) & kChainStepMask, cqe->res);
      } else if (data & kCheckBit) {
        Checked(slot, cqe->res);
      } else {
        Handle(slot, cqe->res);
      }
    }
    io_uring_cq_advance(&ring_, seen);
  }

  void Handle(Slot& slot, int result) {
    switch (slot.stage) {
      case Stage::Opening: return Opened(slot, result);
      case Stage::Reading: return ReadSome(slot, result);
      case Stage::Unchecked: return ReadNext(slot);
      case Stage::Passing: return CloseFile(slot);
      case Stage::Closing:
        // Read-only: nothing is lost if closing fails.
        slot.fd = -1;
        slot.done = true;
        return;
      case Stage::Reopening: return OpenAsProcessFile(slot);
      case Stage::Chained: return;  // its steps are ChainStepDone's
    }
  }

  // A match the listing reported as a regular file: one chain of four
  // linked operations on the slot's own descriptor of the ring. The kernel
  // runs each after the one before it has succeeded and cancels the rest
  // once one fails, or once the read brings fewer bytes than asked for.
  void OpenReadAndClose(Slot& slot) {
    slot.stage = Stage::Chained;
    slot.chainLeft = kChainLength;
    const unsigned index = IndexOf(slot);
    if (io_uring_sq_space_left(&ring_) < kChainLength) Submit();
    io_uring_sqe* sqe = ChainSqe(slot, kChainOpen);
    // A descriptor of the ring's own is never one of the process's, and
    // the kernel refuses O_CLOEXEC for it.
    slot.openFlags = openMode_.Flags(kListedFileOpenFlags & ~O_CLOEXEC);
    io_uring_prep_openat_direct(sqe, dirFd_, slot.name.c_str(),
                                slot.openFlags, 0, index);
    sqe->flags |= IOSQE_IO_LINK;
    sqe = ChainSqe(slot, kChainCheck);
    io_uring_prep_fadvise(sqe, static_cast<int>(index), 0, 0,
                          POSIX_FADV_NORMAL);
    sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_LINK;
    sqe = ChainSqe(slot, kChainRead);
    io_uring_prep_read(sqe, static_cast<int>(index), BytesOf(slot),
                       static_cast<unsigned>(readSize_), 0);
    sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_LINK | IOSQE_ASYNC;
    sqe = ChainSqe(slot, kChainClose);
    io_uring_prep_close_direct(sqe, index);
  }

  io_uring_sqe* ChainSqe(Slot& slot, __u64 step) {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    io_uring_sqe_set_data64(
        sqe, IndexOf(slot) | kChainBit | (step << kChainShift));
    ++inFlight_;
    return sqe;
  }

  // A chain is judged once all of its steps have completed, cancelled
  // ones too.
  void ChainStepDone(Slot& slot, __u64 step, int result) {
    slot.chainResults[step] = result;
    if (--slot.chainLeft == 0) ChainDone(slot);
  }

  // What the chain's steps came to, and what is left to do: a link in the
  // regular file's place, or a read that would have waited, is opened
  // again as one of the process's descriptors (see Opened and ReadSome); a
  // FIFO is passed over; a short read goes on where it stopped.
  void ChainDone(Slot& slot) {
    const int opened = slot.chainResults[kChainOpen];
    const int checked = slot.chainResults[kChainCheck];
    const int read = slot.chainResults[kChainRead];
    if (opened == -ELOOP) return OpenAsProcessFile(slot);
    if (opened < 0 && openMode_.RetryWithoutFlag(slot.openFlags, -opened)) {
      return OpenReadAndClose(slot);
    }
    if (opened < 0) return OpenFailed(slot, -opened);
    if (checked == -ESPIPE) {
      slot.read = {.result = FileRead::Result::NotAFile};
      return CloseFile(slot);
    }
    if (checked < 0) return ReadNext(slot);
    if (read == static_cast<int>(readSize_)) {
      slot.count = readSize_;
      slot.read = {.result = FileRead::Result::Read, .count = slot.count};
      slot.done = true;
      return;
    }
    // The chain's close was cancelled: the read goes on, or fails, or is
    // made again through the process's descriptor, as any read's result.
    ReadSome(slot, read);
  }

  // A match that could not be opened is ready, with the open's failure.
  void OpenFailed(Slot& slot, int error) {
    slot.read = OpenFailure(error);
    slot.done = true;
  }

  // The match opened again, carefully, as one of the process's own
  // descriptors, and read from its start.
  void OpenAsProcessFile(Slot& slot) {
    slot.direct = false;
    slot.listedAsFile = false;
    slot.count = 0;
    OpenFile(slot);
  }

  // The same, once the ring's descriptor is closed.
  void CloseAndReopen(Slot& slot) {
    slot.stage = Stage::Reopening;
    Prepare(slot, [this, &slot](io_uring_sqe* sqe) {
      io_uring_prep_close_direct(sqe, IndexOf(slot));
    });
  }

  void OpenFile(Slot& slot) {
    slot.openFlags = openMode_.Flags(slot.listedAsFile ? kListedFileOpenFlags
                                                       : kScoreOpenFlags);
    slot.stage = Stage::Opening;
    Prepare(slot, [this, &slot](io_uring_sqe* sqe) {
      io_uring_prep_openat(sqe, dirFd_, slot.name.c_str(), slot.openFlags, 0);
    });
  }

  // A link found in a regular file's place is opened again, carefully.
  void Opened(Slot& slot, int result) {
    if (result == -ELOOP && slot.listedAsFile) {
      slot.listedAsFile = false;
      return OpenFile(slot);
    }
    if (result < 0 && openMode_.RetryWithoutFlag(slot.openFlags, -result)) {
      return OpenFile(slot);
    }
    if (result < 0) return OpenFailed(slot, -result);
    slot.fd = result;
    if (slot.listedAsFile) return CheckAndRead(slot);
    if (!IsRegularMatch(slot.fd, slot.read)) return CloseFile(slot);
    ReadNext(slot);
  }

  // The check is advice that changes nothing (POSIX_FADV_NORMAL, the
  // default, done at once), linked to the read: a FIFO refuses it with
  // ESPIPE, and the kernel then cancels the read. A file system that
  // refuses it otherwise still has its file read.
  void CheckAndRead(Slot& slot) {
    Prepare(
        slot,
        [&slot](io_uring_sqe* sqe) {
          io_uring_prep_fadvise(sqe, slot.fd, 0, 0, POSIX_FADV_NORMAL);
          sqe->flags |= IOSQE_IO_LINK;
        },
        kCheckBit, 2);
    ReadNext(slot);
  }

  void Checked(Slot& slot, int result) {
    if (result == -ESPIPE) {
      slot.read = {.result = FileRead::Result::NotAFile};
      slot.stage = Stage::Passing;
    } else if (result < 0) {
      slot.stage = Stage::Unchecked;
    }
  }

  // A read that gives fewer bytes than asked for is not taken for the end
  // of the file (a network or FUSE file system may do that in its middle):
  // the next read starts where it stopped, until one gives 0 bytes.
  void ReadSome(Slot& slot, int result) {
    if (result == -EAGAIN) {
      return slot.direct ? CloseAndReopen(slot) : ReadWaiting(slot);
    }
    if (result < 0) {
      slot.read = ReadFailure(-result);
      return CloseFile(slot);
    }
    slot.count += static_cast<std::size_t>(result);
    if (result == 0 || slot.count == readSize_) {
      slot.read = {.result = FileRead::Result::Read, .count = slot.count};
      return CloseFile(slot);
    }
    ReadNext(slot);
  }

  // A file opened without waiting may refuse a read from the kernel's side
  // that would wait for its device; it is read here instead, waiting, as a
  // read one at a time does (a regular file takes no notice of O_NONBLOCK).
  void ReadWaiting(Slot& slot) {
    std::size_t count = 0;
    const bool read =
        ReadStartOf(slot.fd, {BytesOf(slot), readSize_}, count);
    slot.count = read ? count : 0;
    slot.read = read ? FileRead{.result = FileRead::Result::Read,
                                .count = count}
                     : ReadFailure(errno);
    CloseFile(slot);
  }

  // The read goes straight to the kernel's workers (IOSQE_ASYNC), where a
  // page that is not cached is read waiting, many files at once. Tried
  // first without waiting, a read of a cold disk is finished through the
  // process's own thread, and a cold run then takes far longer (see
  // bench/NOTES.md). The queue runs only where reads are slow, so the
  // hand-over to a worker costs nothing that shows.
  void ReadNext(Slot& slot) {
    slot.stage = Stage::Reading;
    Prepare(slot, [this, &slot](io_uring_sqe* sqe) {
      io_uring_prep_read(sqe, FileOf(slot), BytesOf(slot) + slot.count,
                         static_cast<unsigned>(readSize_ - slot.count),
                         slot.count);
      sqe->flags |= IOSQE_ASYNC | (slot.direct ? IOSQE_FIXED_FILE : 0);
    });
  }

  void CloseFile(Slot& slot) {
    if (slot.read.result != FileRead::Result::Read) slot.count = 0;
    slot.stage = Stage::Closing;
    Prepare(slot, [this, &slot](io_uring_sqe* sqe) {
      if (slot.direct) {
        io_uring_prep_close_direct(sqe, IndexOf(slot));
      } else {
        io_uring_prep_close(sqe, slot.fd);
      }
    });
  }

  // The descriptor a slot's read goes to: the ring's own, by the slot's
  // index, or the process's.
  int FileOf(const Slot& slot) const {
    return slot.direct ? static_cast<int>(IndexOf(slot)) : slot.fd;
  }

  int dirFd_;
  std::size_t readSize_;
  io_uring ring_{};
  bool started_ = false;
  bool chains_ = false;  // the ring has a descriptor for each slot
  OpenMode openMode_;
  std::vector<Slot> slots_;
  std::vector<unsigned char> bytes_;
  std::size_t oldest_ = 0;   // the slot of the oldest match not taken
  std::size_t pending_ = 0;  // matches added and not taken back
  std::size_t inFlight_ = 0; // operations submitted or prepared
};

}  // namespace

std::unique_ptr<ReadQueue> MakeReadQueue(int dirFd, std::size_t readSize,
                                         std::size_t depth) {
  const std::size_t free = FreeDescriptors(dirFd, depth + kSpareDescriptors);
  if (free <= kSpareDescriptors + 1) return nullptr;
  depth = std::min(depth, free - kSpareDescriptors);
  auto queue = std::make_unique<UringReadQueue>(dirFd, readSize, depth);
  if (!queue->Start()) return nullptr;
  return queue;
}

}  // namespace clefdex::platform
