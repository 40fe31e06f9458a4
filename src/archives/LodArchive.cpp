#include "archives/LodArchive.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "archives/BmpToPcx.h"
#include "archives/LodDirectoryJournal.h"
#include "platform/Codepage.h"
#include "platform/InstallError.h"
#include "platform/Text.h"

namespace {

bool EndsWith(const std::string& s, const char* tail) {
  const std::size_t n = std::char_traits<char>::length(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

bool IsBmpName(const std::string& upperName) { return upperName.size() >= 4 && EndsWith(upperName, "BMP"); }

void WriteAll(File& file, const void* data, std::size_t count, const std::string& name) {
  if (file.Write(data, count) != count) throw InstallError("Cannot write file " + name + ": disk full");
}

// Data may be appended only where a 32-bit offset and length still reach it.
void CheckGrowth(std::uint64_t position, std::uint64_t count, const std::string& archive) {
  if (position >= LodMaxArchiveSize || count > LodMaxArchiveSize - position)
    throw InstallError("Archive " + archive + " would grow past 4 GiB, more than its 32-bit offsets can address");
}

}  // namespace

std::string LodKeyName(const std::uint8_t* nameField) {
  std::size_t end = 0;
  while (end < LodNameSize && nameField[end] != 0) ++end;
  const auto* first = static_cast<const std::uint8_t*>(std::memchr(nameField, '.', end));
  if (first != nullptr) end = std::min(end, static_cast<std::size_t>(first - nameField) + 4);
  return UpperAscii(std::string(reinterpret_cast<const char*>(nameField), end));
}

std::string LodNameKey(const std::string& upperName, std::size_t slot) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%05u", static_cast<unsigned>(10'001 + slot));
  return upperName + digits;
}

std::string LodMemberName(const std::string& listed) {
  std::string n = UpperAscii(listed);
  if (IsBmpName(n)) n = n.substr(0, n.size() - 4) + ".PCX";
  return n;
}

bool LodStoresUncompressed(const std::string& upperName) {
  return EndsWith(upperName, "V3C") || EndsWith(upperName, "MSK") || EndsWith(upperName, "MSG");
}

// ---- Reading ------------------------------------------------------------------------------------

LodDirectory ReadLodDirectory(File& lod, const std::string& lodPath) {
  LodDirectory d;
  d.fileSize = lod.Size();
  lod.Seek(0);
  if (lod.Read(d.header.data(), d.header.size()) != d.header.size())
    throw InstallError("Damaged LOD archive " + lodPath + ": the header is cut short");
  d.entryCount = GetLE32(d.header.data() + LodEntryCountOffset);
  const std::size_t counted = std::min<std::size_t>(d.entryCount, LodSlots);
  std::vector<std::uint8_t> records(counted * LodEntrySize);
  const std::size_t got = lod.Read(records.data(), records.size());
  const std::size_t slots = got / LodEntrySize;
  d.entries.reserve(slots);
  for (std::size_t i = 0; i < slots; ++i) {
    const std::uint8_t* r = records.data() + i * LodEntrySize;
    LodEntry e;
    e.slot = i;
    e.name = std::string(reinterpret_cast<const char*>(r + LodNameOffset),
                         ::strnlen(reinterpret_cast<const char*>(r + LodNameOffset), LodNameSize));
    e.offset = GetLE32(r + LodOffsetOffset);
    e.size = GetLE32(r + LodSizeOffset);
    e.reserved = GetLE32(r + LodReservedOffset);
    e.storedSize = GetLE32(r + LodStoredSizeOffset);
    d.entries.push_back(std::move(e));
  }
  return d;
}

void ExtractLodMember(File& lod, const std::string& lodPath, const LodEntry& entry, File& out,
                      const std::string& outPath, std::uint8_t* buffer, std::size_t bufferSize) {
  const auto damaged = [&](const std::string& why) {
    return InstallError("Damaged LOD archive " + lodPath + ": " + why);
  };
  const std::uint32_t size = entry.size;
  const std::uint32_t storedSize = entry.storedSize;
  if (std::uint64_t{entry.offset} + entry.StoredSpan() > lod.Size()) throw damaged("an entry lies past the end of the file");
  lod.Seek(entry.offset);

  if (storedSize == 0) {
    std::uint64_t left = size;
    while (left > 0) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, bufferSize));
      if (lod.Read(buffer, want) != want) throw damaged("an entry is cut short");
      if (out.Write(buffer, want) != want) throw InstallError("Cannot write file " + outPath + ": the disk is full");
      left -= want;
    }
    return;
  }

  // The buffer holds the compressed input in front and the inflated output behind it.
  constexpr std::size_t InSize = 256 * 1024;
  std::uint8_t* input = buffer;
  std::uint8_t* output = buffer + InSize;
  const std::size_t OutSize = bufferSize - InSize;

  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) throw InstallError("Cannot start decompression of " + outPath);
  struct End {
    z_stream& s;
    ~End() { inflateEnd(&s); }
  } end{zs};

  std::uint64_t inLeft = storedSize;
  std::uint64_t produced = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (zs.avail_in == 0) {
      if (inLeft == 0) throw damaged("a compressed entry ends early");
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(inLeft, InSize));
      if (lod.Read(input, want) != want) throw damaged("an entry is cut short");
      inLeft -= want;
      zs.next_in = input;
      zs.avail_in = static_cast<uInt>(want);
    }
    zs.next_out = output;
    zs.avail_out = static_cast<uInt>(OutSize);
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) throw damaged("a compressed entry cannot be inflated");
    const std::size_t have = OutSize - zs.avail_out;
    produced += have;
    if (produced > size) throw damaged("a compressed entry is longer than its recorded size");
    if (have > 0 && out.Write(output, have) != have)
      throw InstallError("Cannot write file " + outPath + ": the disk is full");
  }
  if (produced != size) throw damaged("a compressed entry is shorter than its recorded size");
}

// ---- Adding -------------------------------------------------------------------------------------

LodArchive::LodArchive() = default;
LodArchive::~LodArchive() = default;

void LodArchive::CompleteDirectoryWrite(ArchiveWork& work, const std::string& path) {
  // The rebuilt-directory buffer is free until the archive is read.
  CompleteLodDirectoryWrite(work, path, rebuilt_.get());
}

void LodArchive::Open(ArchiveWork& work, const std::string& path) {
  const std::string& A = path;
  file_.reset();
  archiveEnd_ = 0;
  work.CurrentFile = A;
  work.CurrentStep = "Open File";
  auto archive = work.fs.Open(A, OpenMode::ReadWrite);
  work.Log(A + " Size = " + std::to_string(archive->Size()));

  work.CurrentStep = "Read File";
  header_.fill(0);
  std::memset(directory_.get(), 0, LodWorkSlots * LodEntrySize);
  archive->Read(header_.data(), LodHeaderSize);
  archive->Read(directory_.get(), LodDirectorySize);
  work.CurrentStep = "Get File Size";
  archiveEnd_ = archive->Size();
  // Appending to a file shorter than its directory would put data where the directory is
  // written back.
  if (archiveEnd_ < LodDataStart)
    throw InstallError("Archive " + A + " is damaged: it is shorter than its header and directory");
  const std::uint32_t oldCount = EntryCount();
  if (oldCount > LodSlots)
    throw InstallError("Archive " + A + " is damaged: its header counts " + std::to_string(oldCount) +
                       " records, more than the " + std::to_string(LodSlots) + " slots of its directory");

  keys_.clear();
  names_.clear();
  for (std::size_t j = 0; j < oldCount; ++j) {
    std::string name = LodKeyName(Slot(j));
    keys_.push_back(LodNameKey(name, j));
    names_.insert(std::move(name));
  }
  std::sort(keys_.begin(), keys_.end(), [](const std::string& a, const std::string& b) {
    return CompareTextAscii(a, b) < 0;
  });
  path_ = A;
  file_ = std::move(archive);
}

void LodArchive::CheckAdditions(const std::vector<std::string>& listed) {
  const std::string& A = path_;
  for (const std::string& item : listed) {
    const std::string n = LodMemberName(item);
    if (n.empty() || n.size() > LodNameMax || n.find_first_of("\\/:") != std::string::npos || n == "." || n == "..")
      throw InstallError("Cannot add \"" + item + "\" to " + A + ": a member name is a file name of 1 to " +
                         std::to_string(LodNameMax) + " characters");
    // The records as read are keyed by their name up to three characters after its first
    // period; a longer name would not meet the old record of the same name in the rebuild, and
    // both would stay.
    const std::size_t dot = n.find('.');
    if (dot != std::string::npos && n.size() > dot + 4)
      throw InstallError("Cannot add \"" + item + "\" to " + A + ": a member name has at most three characters "
                         "after its first period");
    names_.insert(n);
  }
  if (EntryCount() + listed.size() > LodWorkSlots || names_.size() > LodSlots)
    throw InstallError("Cannot add " + std::to_string(listed.size()) + " files to " + A + ": its " +
                       std::to_string(LodSlots) + " directory slots would not hold the records");
}

std::string LodArchive::AddMember(ArchiveWork& work, const std::string& folder, const std::string& listed) {
  if (!file_) throw InstallError("Cannot add " + listed + ": no LOD archive is open");
  const std::size_t s = keys_.size();
  const std::string N = StartRecord(work, folder, listed, s);
  AppendFile(work, folder, N, s);
  return FinishRecord(work, folder + N, N, s);
}

std::string LodArchive::StartRecord(ArchiveWork& work, const std::string& folder, const std::string& listed,
                                    std::size_t s) {
  std::string N = UpperAscii(listed);
  if (IsBmpName(N)) {
    BmpToPcx(work, folder, N);
    N = N.substr(0, N.size() - 4) + ".PCX";
  }
  if (s >= LodWorkSlots) throw InstallError("Archive " + path_ + ": directory overflow");
  std::uint8_t* record = Slot(s);
  std::memset(record, 0, LodEntrySize);
  std::memcpy(record + LodNameOffset, N.data(), std::min(N.size(), LodNameMax));
  return N;
}

void LodArchive::AppendFile(ArchiveWork& work, const std::string& folder, const std::string& N, std::size_t s) {
  const std::string& A = path_;
  File& archive = *file_;
  std::uint8_t* record = Slot(s);
  currentSlot_ = s;
  const std::string P = folder + N;
  work.CurrentFile = P;
  work.CurrentStep = "Create file";
  std::uint64_t length = 0;
  {
    auto file = work.fs.Open(P, OpenMode::Read);
    const std::uint64_t offset = archiveEnd_;
    CheckGrowth(offset, 0, A);
    PutLE32(record + LodOffsetOffset, static_cast<std::uint32_t>(offset));
    work.CurrentStep = "Get File size";
    length = file->Size();
    if (length > 0xFFFF'FFFFULL) throw InstallError("File " + P + " is too large for a LOD archive (more than 4 GiB)");
    archiveEnd_ += length;
    PutLE32(record + LodSizeOffset, static_cast<std::uint32_t>(length));
    work.CurrentStep = "Free pointer file";
    file->Close();
  }
  if (!LodStoresUncompressed(N)) {
    AppendCompressed(work, P);
  } else {
    work.CurrentFile = P;
    work.CurrentStep = "Create File";
    auto file = work.fs.Open(P, OpenMode::Read);
    const std::uint64_t offset = GetLE32(record + LodOffsetOffset);
    CheckGrowth(offset, length, A);
    work.CurrentStep = "Seek file";
    archive.Seek(offset);
    // A member larger than the buffer goes through it in pieces.
    std::uint8_t* buffer = work.Buffer;
    for (std::uint64_t done = 0; done < length;) {
      const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(work.BufferSize, length - done));
      work.CurrentStep = "Read File";
      if (file->Read(buffer, chunk) != chunk)
        throw InstallError("File " + P + " is shorter than its size: it changed while it was added");
      work.CurrentStep = "Write File";
      WriteAll(archive, buffer, chunk, A);
      done += chunk;
    }
    work.CurrentStep = "Free file pointer";
    file->Close();
  }
}

std::string LodArchive::FinishRecord(ArchiveWork& work, const std::string& P, const std::string& N, std::size_t s) {
  std::string key = LodNameKey(N, s);
  keys_.push_back(key);
  SetEntryCount(EntryCount() + 1);
  work.CurrentStep = "Delete File";
  work.fs.DeleteFile(P);
  return key;
}

// ---- Adding on worker threads -------------------------------------------------------------------

// Members read whole and waiting for their turn; their input and output stay under this many
// bytes together. A larger member waits until all before it are in and goes through the transfer
// buffer alone.
constexpr std::uint64_t InFlightBudget = 8 * 1024 * 1024;

struct LodArchive::Pending {
  std::string N;
  std::string P;
  std::size_t slot = 0;
  bool stored = false;
  std::uint64_t length = 0;
  std::uint64_t cost = 0;  // what it counts against the budget
  std::vector<std::uint8_t> input;
  // Written by a worker, read once done is seen under the lock.
  std::vector<std::uint8_t> output;
  bool done = false;
  bool failed = false;
};

namespace {

// Worker threads that turn a member's content into the stream AddMember would write: zlib level 1,
// 15 window bits, memory level 8, default strategy, fed in any pieces the stream is the same.
class Compressors {
 public:
  using Job = LodArchive::Pending;
  Compressors() {
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    try {
      for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { Run(); });
    } catch (...) {
      Stop();
      throw;
    }
  }
  ~Compressors() { Stop(); }
  Compressors(const Compressors&) = delete;
  Compressors& operator=(const Compressors&) = delete;

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    queued_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  void Submit(Job& job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(&job);
    }
    queued_.notify_one();
  }
  void Wait(Job& job) {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return job.done; });
  }

 private:
  void Run() {
    for (;;) {
      Job* job = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        queued_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        job = queue_.front();
        queue_.pop_front();
      }
      const bool ok = Compress(*job);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        job->failed = !ok;
        job->done = true;
      }
      finished_.notify_all();
    }
  }

  static bool Compress(Job& job) {
    z_stream zs{};
    if (deflateInit2(&zs, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    struct End {
      z_stream& zs;
      ~End() { deflateEnd(&zs); }
    } end{zs};
    try {
      job.output.resize(deflateBound(&zs, static_cast<uLong>(job.input.size())));
    } catch (const std::bad_alloc&) {
      return false;
    }
    zs.next_in = job.input.data();
    zs.avail_in = static_cast<uInt>(job.input.size());
    zs.next_out = job.output.data();
    zs.avail_out = static_cast<uInt>(job.output.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) return false;
    job.output.resize(zs.total_out);
    job.input = {};
    return true;
  }

  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable finished_;
  std::deque<Job*> queue_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

namespace {

// Pages of its own for each stream kept: given back to the system when the stream is taken, so
// that what the worker kept never stays in a heap beside what AddMembers holds at its peak.
class PageBuffer {
 public:
  PageBuffer() = default;
  explicit PageBuffer(std::size_t size) : size_(size) {
    if (size == 0) return;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(p);
  }
  ~PageBuffer() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  PageBuffer(PageBuffer&& other) noexcept : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  PageBuffer& operator=(PageBuffer&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

// The worker behind StartPrecompressing. A stream is kept with what the file was when it was read
// (device, inode, size, change time): AddMembers takes it only for that same file unchanged, which
// a rename, a rewrite or a replacement would tell. Offers past the budget are left to AddMembers,
// so the unpacking never waits for it.
class LodPrecompressor {
 public:
  LodPrecompressor() : thread_([this] { Run(); }) {}
  ~LodPrecompressor() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  LodPrecompressor(const LodPrecompressor&) = delete;
  LodPrecompressor& operator=(const LodPrecompressor&) = delete;

  void Offer(const std::string& hostPath) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Made again (a later member of the same name): what was kept of it is stale.
      if (const auto it = done_.find(hostPath); it != done_.end()) {
        held_ -= it->second.output.size();
        done_.erase(it);
      }
      if (finished_ || held_ + MaxMember > Budget || queued_.size() >= MaxQueued || !queued_.insert(hostPath).second)
        return;
      queue_.push_back(hostPath);
    }
    changed_.notify_all();
  }

  // No more files are taken up: what is still waiting is left to the caller. The streams made
  // stay to be taken.
  void Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    queued_.clear();
    queue_.clear();
  }

  void WaitIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return queued_.empty() && busy_.empty(); });
  }

  // The stream made from the file whose status is now, if any; a file still waiting is left to
  // the caller, one being compressed is waited for.
  std::optional<std::vector<std::uint8_t>> Take(const std::string& hostPath, const struct stat& now) {
    std::unique_lock<std::mutex> lock(mutex_);
    queued_.erase(hostPath);  // the worker passes over it
    changed_.wait(lock, [&] { return busy_ != hostPath; });
    const auto it = done_.find(hostPath);
    if (it == done_.end()) return std::nullopt;
    Stream stream = std::move(it->second);
    done_.erase(it);
    held_ -= stream.output.size();
    changed_.notify_all();
    if (stream.device != now.st_dev || stream.inode != now.st_ino || stream.size != now.st_size ||
        stream.changed.tv_sec != now.st_ctim.tv_sec || stream.changed.tv_nsec != now.st_ctim.tv_nsec)
      return std::nullopt;
    lock.unlock();
    return std::vector<std::uint8_t>(stream.output.data(), stream.output.data() + stream.output.size());
  }

  // The bytes of the streams kept.
  std::uint64_t Held() {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
  }

 private:
  // What the streams kept may hold together (beside the 8 MiB AddMembers has in flight, so it
  // adds to the peak memory), and the largest member taken.
  static constexpr std::uint64_t Budget = 4 * 1024 * 1024;
  static constexpr std::uint64_t MaxMember = 1024 * 1024;
  static constexpr std::size_t MaxQueued = 512;

  struct Stream {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec changed{};
    PageBuffer output;
  };

  void Run() {
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> output;
    for (;;) {
      std::string path;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        busy_.clear();
        changed_.notify_all();
        changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        path = std::move(queue_.front());
        queue_.pop_front();
        if (queued_.erase(path) == 0) continue;  // taken back before its turn
        busy_ = path;
      }
      Stream stream;
      if (!Compress(path, stream, input, output)) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      Stream& kept = done_[path];
      held_ -= kept.output.size();
      kept = {};
      if (held_ + stream.output.size() > Budget) {
        done_.erase(path);
        continue;
      }
      held_ += stream.output.size();
      kept = std::move(stream);
    }
  }

  // Reads a regular file of at most MaxMember bytes whole and compresses it as AddMembers would.
  static bool Compress(const std::string& path, Stream& stream, std::vector<std::uint8_t>& input,
                       std::vector<std::uint8_t>& output) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<std::uint64_t>(st.st_size) > MaxMember)
      return false;
    const auto length = static_cast<std::size_t>(st.st_size);
    try {
      input.resize(length);
      output.resize(compressBound(static_cast<uLong>(length)));
    } catch (const std::bad_alloc&) {
      return false;
    }
    for (std::size_t got = 0; got < length;) {
      const ssize_t r = ::read(fd, input.data() + got, length - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    z_stream zs{};
    if (deflateInit2(&zs, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    zs.next_in = input.data();
    zs.avail_in = static_cast<uInt>(length);
    zs.next_out = output.data();
    zs.avail_out = static_cast<uInt>(output.size());
    const bool ok = deflate(&zs, Z_FINISH) == Z_STREAM_END;
    const std::size_t produced = zs.total_out;
    deflateEnd(&zs);
    if (!ok) return false;
    try {
      stream.output = PageBuffer(produced);
    } catch (const std::bad_alloc&) {
      return false;
    }
    std::memcpy(stream.output.data(), output.data(), produced);
    stream.device = st.st_dev;
    stream.inode = st.st_ino;
    stream.size = st.st_size;
    stream.changed = st.st_ctim;
    return true;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  std::unordered_set<std::string> queued_;  // the files of queue_ still to be compressed
  std::string busy_;                        // the file being compressed
  std::unordered_map<std::string, Stream> done_;
  std::uint64_t held_ = 0;
  bool finished_ = false;
  bool stop_ = false;
  std::thread thread_;  // last: started once the rest is made
};

void LodArchive::StartPrecompressing() {
  precompressor_.reset();
  try {
    precompressor_ = std::make_unique<LodPrecompressor>();
  } catch (const std::system_error&) {
    // no thread to be had: AddMembers compresses everything
  }
}

void LodArchive::OfferForPrecompression(const std::string& hostPath) {
  if (precompressor_) precompressor_->Offer(hostPath);
}

void LodArchive::WaitForPrecompression() {
  if (precompressor_) precompressor_->WaitIdle();
}

void LodArchive::StopPrecompressing() { precompressor_.reset(); }

void LodArchive::AddMembers(ArchiveWork& work, const std::string& folder, const std::vector<std::string>& listed,
                            const std::function<void(const std::string& key)>& added) {
  if (!file_) throw InstallError("Cannot add members: no LOD archive is open");
  const int codePage = work.fs.CodePage();
  // Destroyed after the workers have stopped: they may still hold a member.
  std::deque<std::unique_ptr<Pending>> pending;
  std::unordered_set<std::string> pendingNames;  // the files of the pending members, as the file system matches them
  std::uint64_t inFlight = 0;
  Compressors compressors;
  // From here the members' own compression takes over; what was compressed ahead is taken as the
  // members come, and nothing more is made, so that streams kept and members in flight together
  // stay within the budget they had apart.
  if (precompressor_) precompressor_->Finish();
  // The streams still kept count against the budget too. They never hold more than half of it, so
  // that as many members as that always stay in flight.
  const auto ahead = [&]() -> std::uint64_t { return precompressor_ ? precompressor_->Held() : 0; };

  const auto appendOldest = [&] {
    Pending& member = *pending.front();
    if (!member.stored) compressors.Wait(member);
    AppendPending(work, member);
    const std::string key = FinishRecord(work, member.P, member.N, member.slot);
    inFlight -= member.cost;
    pendingNames.erase(UpperAnsi(member.N, codePage));
    pending.pop_front();
    added(key);
  };
  const auto appendAll = [&] {
    while (!pending.empty()) appendOldest();
  };

  for (const std::string& item : listed) {
    // A file a pending member still has (its own, or one a conversion writes) waits for it to be
    // in and deleted, as it would be when added in turn.
    const std::string upper = UpperAnsi(item, codePage);
    std::vector<std::string> touched = {upper};
    if (IsBmpName(UpperAscii(item))) {
      const std::string base = upper.substr(0, upper.size() - 4);
      touched = {base + ".BMP", base + ".TMP", base + ".PCX"};
    }
    if (std::any_of(touched.begin(), touched.end(), [&](const std::string& n) { return pendingNames.count(n) > 0; }))
      appendAll();

    const std::size_t s = keys_.size() + pending.size();
    const std::string fileBefore = work.CurrentFile;
    const std::string stepBefore = work.CurrentStep;
    auto member = std::make_unique<Pending>();
    bool opened = false;
    try {
      member->N = StartRecord(work, folder, item, s);
      member->P = folder + member->N;
      member->slot = s;
      member->stored = LodStoresUncompressed(member->N);
      const std::string& P = member->P;
      work.CurrentFile = P;
      work.CurrentStep = "Create file";
      auto file = work.fs.Open(P, OpenMode::Read);
      opened = true;
      work.CurrentStep = "Get File size";
      const std::uint64_t length = file->Size();
      if (length > 0xFFFF'FFFFULL) throw InstallError("File " + P + " is too large for a LOD archive (more than 4 GiB)");
      member->length = length;
      member->cost = length + (member->stored ? 0 : compressBound(static_cast<uLong>(length)));
      if (member->cost <= InFlightBudget) {
        work.CurrentStep = "Read File";
        if (!member->stored && precompressor_) {
          // The stream made while the file was unpacked, when the file is still that one.
          struct stat now{};
          std::string host;
          try {
            host = work.fs.ToHost(P);
          } catch (const InstallError&) {
            host.clear();
          }
          if (!host.empty() && ::stat(host.c_str(), &now) == 0 && static_cast<std::uint64_t>(now.st_size) == length) {
            if (auto stream = precompressor_->Take(host, now)) {
              member->output = std::move(*stream);
              member->done = true;
            }
          }
        }
      }
      if (member->cost <= InFlightBudget && !member->done) {
        member->input.resize(static_cast<std::size_t>(length));
        if (file->Read(member->input.data(), member->input.size()) != length) {
          // Where the member's own copy would have noticed.
          if (!member->stored) work.CurrentStep = "Write File";
          throw InstallError("File " + P + " is shorter than its size: it changed while it was added");
        }
      }
      work.CurrentStep = "Free pointer file";
      file->Close();
    } catch (...) {
      // The members before this one go in first, and their errors come first, as in turn.
      const std::string file = work.CurrentFile;
      const std::string step = work.CurrentStep;
      appendAll();
      // A text this member had not set yet stays as the members before it left it.
      if (file != fileBefore) work.CurrentFile = file;
      if (opened) {
        // In turn, the archive's growth was checked right after the file opened.
        work.CurrentStep = "Create file";
        CheckGrowth(archiveEnd_, 0, path_);
      }
      if (opened || step != stepBefore) work.CurrentStep = step;
      throw;
    }

    if (member->cost > InFlightBudget) {
      appendAll();
      AppendFile(work, folder, member->N, s);
      added(FinishRecord(work, member->P, member->N, s));
      continue;
    }
    while (!pending.empty() && inFlight + member->cost + ahead() > InFlightBudget) appendOldest();
    inFlight += member->cost;
    pendingNames.insert(UpperAnsi(member->N, codePage));
    if (member->stored) member->done = true;
    else if (!member->done) compressors.Submit(*member);
    pending.push_back(std::move(member));
  }
  appendAll();
  // The members' buffers, freed in the heaps of several threads, go back to the system: kept
  // there, the streams compressed ahead for the next archive would add to them.
  ::malloc_trim(0);
}

void LodArchive::AppendPending(ArchiveWork& work, Pending& member) {
  const std::string& A = path_;
  const std::string& P = member.P;
  File& archive = *file_;
  std::uint8_t* record = Slot(member.slot);
  currentSlot_ = member.slot;
  const std::uint64_t offset = archiveEnd_;
  work.CurrentFile = P;
  work.CurrentStep = "Create file";
  CheckGrowth(offset, 0, A);
  PutLE32(record + LodOffsetOffset, static_cast<std::uint32_t>(offset));
  if (member.stored) {
    const std::uint64_t length = member.length;
    PutLE32(record + LodSizeOffset, static_cast<std::uint32_t>(length));
    work.CurrentStep = "Create File";
    CheckGrowth(offset, length, A);
    work.CurrentStep = "Seek file";
    archive.Seek(offset);
    work.CurrentStep = "Write File";
    WriteAll(archive, member.input.data(), member.input.size(), A);
    archiveEnd_ = offset + length;
    work.CurrentStep = "Free file pointer";
    return;
  }
  work.CurrentStep = "Seek file";
  archive.Seek(offset);
  work.CurrentStep = "Write File";
  if (member.failed) throw InstallError("Cannot compress file " + P);
  CheckGrowth(offset, member.output.size(), A);
  WriteAll(archive, member.output.data(), member.output.size(), A);
  archiveEnd_ = offset + member.output.size();
  PutLE32(record + LodStoredSizeOffset, static_cast<std::uint32_t>(member.output.size()));
  PutLE32(record + LodSizeOffset, static_cast<std::uint32_t>(member.length));
  work.CurrentStep = "Free file pointer";
}

// The record, the archive and the folder come out as if filePath were compressed into a file of
// its own and that file copied in, without writing, renaming and reading every member twice.
void LodArchive::AppendCompressed(ArchiveWork& work, const std::string& filePath) {
  const std::string& P = filePath;
  if (!file_) throw InstallError("Cannot compress " + P + ": no LOD archive is open");
  File& archive = *file_;
  std::uint8_t* record = Slot(currentSlot_);
  const std::uint64_t offset = GetLE32(record + LodOffsetOffset);
  work.CurrentFile = P;
  auto source = work.fs.Open(P, OpenMode::Read);
  const std::uint64_t length = source->Size();

  // The buffer holds an input piece and the compressed output.
  constexpr std::size_t inputSize = 512 * 1024;
  std::uint8_t* in = work.Buffer;
  std::uint8_t* out = in + inputSize;
  const std::size_t outputSize = work.BufferSize - inputSize;

  z_stream zs{};
  if (deflateInit2(&zs, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw InstallError("Cannot compress file " + P + ": out of memory");
  struct End {
    z_stream& zs;
    ~End() { deflateEnd(&zs); }
  } end{zs};
  work.CurrentStep = "Seek file";
  archive.Seek(offset);
  std::uint64_t read = 0;
  std::uint64_t stored = 0;
  int flush = Z_NO_FLUSH;
  do {
    work.CurrentStep = "Read File";
    const std::size_t got =
        source->Read(in, static_cast<std::size_t>(std::min<std::uint64_t>(inputSize, length - read)));
    read += got;
    flush = (read >= length || got == 0) ? Z_FINISH : Z_NO_FLUSH;
    zs.next_in = in;
    zs.avail_in = static_cast<uInt>(got);
    int rc = Z_OK;
    do {
      zs.next_out = out;
      zs.avail_out = static_cast<uInt>(outputSize);
      rc = deflate(&zs, flush);
      if (rc == Z_STREAM_ERROR) throw InstallError("Cannot compress file " + P);
      const std::size_t produced = outputSize - zs.avail_out;
      work.CurrentStep = "Write File";
      CheckGrowth(offset + stored, produced, path_);
      WriteAll(archive, out, produced, path_);
      stored += produced;
    } while (zs.avail_out == 0);
    if (flush == Z_FINISH && rc != Z_STREAM_END) throw InstallError("Cannot compress file " + P);
  } while (flush != Z_FINISH);
  if (read != length) throw InstallError("File " + P + " is shorter than its size: it changed while it was added");

  PutLE32(record + LodStoredSizeOffset, static_cast<std::uint32_t>(stored));
  work.CurrentStep = "Get file size";
  archiveEnd_ = archiveEnd_ + stored - length;
  work.CurrentStep = "Free file pointer";
  PutLE32(record + LodSizeOffset, static_cast<std::uint32_t>(length));
  source->Close();
}

void LodArchive::WriteDirectory(ArchiveWork& work) {
  if (!file_) throw InstallError("Cannot write a LOD directory: no LOD archive is open");
  const std::string& A = path_;
  File& archive = *file_;
  // Keys in order; of equal names only the last, the most recently added, stays. Keys of one name
  // are not always neighbours: a name that goes on with digits can sort between them ("A10001" <
  // "A1000010002" < "A10003"), so each name's last slot is found first.
  std::vector<std::string> sorted = keys_;
  std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
    return CompareTextAscii(a, b) < 0;
  });
  const auto slotOf = [](const std::string& key) { return std::stoul(key.substr(key.size() - 5)) - 10'001; };
  std::unordered_map<std::string, std::size_t> lastSlot;  // upper-case name -> its highest slot
  for (const std::string& key : sorted) {
    std::size_t& last = lastSlot[UpperAscii(std::string_view(key).substr(0, key.size() - 5))];
    last = std::max<std::size_t>(last, slotOf(key));
  }
  std::uint8_t* const directory = rebuilt_.get() + LodHeaderSize;
  std::size_t kept = 0;
  for (const std::string& key : sorted) {
    const std::size_t slot = slotOf(key);
    if (lastSlot[UpperAscii(std::string_view(key).substr(0, key.size() - 5))] != slot) continue;
    if (kept == LodSlots) throw InstallError("Archive " + A + ": directory overflow");
    std::memcpy(directory + kept * LodEntrySize, Slot(slot), LodEntrySize);
    ++kept;
  }
  std::memset(directory + kept * LodEntrySize, 0, (LodSlots - kept) * LodEntrySize);
  SetEntryCount(static_cast<std::uint32_t>(kept));
  std::memcpy(rebuilt_.get(), header_.data(), LodHeaderSize);

  // The appended data reaches the disk before the directory points at it: a crash up to here
  // leaves the old directory, and the new data is dead space.
  work.CurrentStep = "Write File";
  archive.Flush();
  const std::uint64_t length = archive.Size();
  const std::string J = LodJournalPath(A);
  const std::string current = work.CurrentFile;
  work.CurrentFile = J;
  WriteLodJournal(work, archive, A, rebuilt_.get(), length);
  work.CurrentFile = current;
  work.CurrentStep = "Seek file";
  archive.Seek(0);
  work.CurrentStep = "Write to file";
  // Header and directory in one write: a count never goes out without the records it counts.
  WriteAll(archive, rebuilt_.get(), LodDataStart, A);
  archive.Flush();
  work.CurrentFile = J;
  work.CurrentStep = "Delete File";
  work.fs.DeleteFile(J);
  work.CurrentFile = current;
  work.CurrentStep = "Free file pointer";
  archive.Close();
  file_.reset();
}
