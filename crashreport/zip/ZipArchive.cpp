/*
 * Builds ZIP archives into a named file, an open descriptor or a caller's buffer, and hands
 * callers numeric handles instead of pointers. Each Add writes a local header and streams the data
 * through the CRC and, when chosen, the Deflater. On a seekable target it then rewrites the header
 * with the final sizes; otherwise it appends a data descriptor. Close writes the central directory
 * and end record from the entries kept in memory. A failed entry is rolled back by seeking to its
 * start where possible, otherwise the whole archive is marked failed, and each create, add and
 * close call stores its result per thread for LastZipResult.
 */
#include "crashreport/zip/ZipArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "crashreport/zip/Crc32.h"
#include "crashreport/zip/Deflate.h"

namespace tarvex {
namespace {

// Per thread, so LastZipResult reports the calling thread's last create, add or close result even
// when other threads use other archives.
thread_local uint32_t tLastResult = 0;

uint32_t Result(uint32_t code) {
  tLastResult = code;
  return code;
}

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kDescriptorSignature = 0x08074b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint16_t kVersionNeeded = 20;
constexpr uint16_t kVersionMadeBy = 0x0B17;
constexpr uint16_t kFlagDescriptor = 1 << 3;
constexpr uint16_t kFlagUtf8Name = 1 << 11;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kExtraTimestamp = 0x5455;  // "UT"
constexpr size_t kLocalExtraBytes = 17;
constexpr size_t kCentralExtraBytes = 9;
constexpr uint32_t kMaxEntries = 65535;
// Classic ZIP fields hold 32-bit offsets and sizes, so an entry, offset or directory beyond this
// fails rather than being truncated.
constexpr uint64_t kMax32 = 0xFFFFFFFFu;
// Read and copy unit, and the size of the archive's reusable read buffer.
constexpr size_t kChunk = 16384;

constexpr uint32_t kAttrMemory = 0x80000000u;
constexpr uint32_t kAttrFolder = 0x41C00010u;  // 040700 and the DOS folder bit

// Names whose data is compressed already.
constexpr const char* kStoredExtensions[] = {".Z",   ".zip", ".zoo", ".arc",
                                             ".lzh", ".arj", ".gz",  ".tgz"};

// ---- Little-endian fields -------------------------------------------------------

struct Fields {
  // Values are stored low byte first, so U32(0x04034b50) appends 50 4B 03 04.
  std::vector<uint8_t> bytes;
  void U16(uint32_t v) {
    bytes.push_back(uint8_t(v));
    bytes.push_back(uint8_t(v >> 8));
  }
  void U32(uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  void Text(const std::string& s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
};

// ---- Targets ------------------------------------------------------------------

class Target {
 public:
  virtual ~Target() = default;
  // 0 or a result code.
  virtual uint32_t Write(const uint8_t* data, size_t size) = 0;
  // Only seekable targets are expected to succeed; Undo and EndEntry test `seekable` before
  // relying on it.
  virtual uint32_t SeekTo(uint64_t position) = 0;
  // Called once after the end record: cuts what lies past `end` (bytes of an
  // entry that failed) and lets go of the target.
  virtual uint32_t Finish(uint64_t end) = 0;
  // Stays false unless the constructor proves the target can be rewritten in place; EndEntry and
  // Undo choose their path from it.
  bool seekable = false;
  uint64_t position = 0;  // where the next byte goes (offsets in the archive)
  uint64_t start = 0;     // the position of the archive's first byte
  uint64_t highest = 0;   // the furthest position written to
};

class DescriptorTarget : public Target {
 public:
  // A descriptor whose offset cannot be read (a pipe, for instance) is not seekable and keeps
  // start and position at 0.
  DescriptorTarget(int fd, bool owned) : fd_(fd), owned_(owned) {
    const int flags = fcntl(fd, F_GETFL);
    const off_t at = lseek(fd, 0, SEEK_CUR);
    // A descriptor that appends cannot rewrite a header in place.
    seekable = at >= 0 && flags >= 0 && !(flags & O_APPEND);
    if (at >= 0) start = position = highest = static_cast<uint64_t>(at);
    // With O_APPEND every write lands at the end of the file, so offsets are counted from there
    // rather than from the current offset.
    if (at >= 0 && flags >= 0 && (flags & O_APPEND)) {
      const off_t end = lseek(fd, 0, SEEK_END);
      if (end >= 0) start = position = highest = static_cast<uint64_t>(end);
    }
  }
  ~DescriptorTarget() override {
    if (owned_ && fd_ >= 0) close(fd_);
  }
  // Loops over partial writes and retries EINTR; a write that returns 0 is treated as a failure so
  // the loop cannot spin.
  uint32_t Write(const uint8_t* data, size_t size) override {
    while (size > 0) {
      const ssize_t n = write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return kZipWriteFailed;
      data += n;
      size -= static_cast<size_t>(n);
      position += static_cast<uint64_t>(n);
    }
    // `highest` survives a later SeekTo backwards, letting Finish know that bytes of a rolled-back
    // entry lie past the end record.
    highest = std::max(highest, position);
    return 0;
  }
  uint32_t SeekTo(uint64_t to) override {
    if (!seekable || lseek(fd_, static_cast<off_t>(to), SEEK_SET) != static_cast<off_t>(to))
      return kZipSeekFailed;
    position = to;
    return 0;
  }
  uint32_t Finish(uint64_t end) override {
    uint32_t rc = 0;
    struct stat st;
    // Truncation is tried only on a seekable regular file and only when something was written past
    // `end`; otherwise the file is left at its length.
    if (seekable && highest > end && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) &&
        ftruncate(fd_, static_cast<off_t>(end)) != 0)
      rc = kZipWriteFailed;
    if (owned_) {
      // A close failure is reported only when nothing failed earlier, so the first error wins.
      if (close(fd_) != 0 && rc == 0) rc = kZipWriteFailed;
      fd_ = -1;
    }
    return rc;
  }

 private:
  int fd_;
  bool owned_;
};

class MemoryTarget : public Target {
 public:
  MemoryTarget(void* buffer, size_t size) : buffer_(static_cast<uint8_t*>(buffer)), size_(size) {
    seekable = true;
  }
  uint32_t Write(const uint8_t* data, size_t size) override {
    // SeekTo never lets position pass size_, so `size_ - position` cannot wrap below zero.
    if (size > size_ - position) return kZipMemoryFull;
    std::memcpy(buffer_ + position, data, size);
    position += size;
    highest = std::max(highest, position);
    return 0;
  }
  uint32_t SeekTo(uint64_t to) override {
    if (to > size_) return kZipSeekFailed;
    position = to;
    return 0;
  }
  // The caller owns the buffer; the archive's length comes back through Close's `length`.
  uint32_t Finish(uint64_t) override { return 0; }

 private:
  uint8_t* buffer_;
  size_t size_;
};

// ---- Sources ------------------------------------------------------------------

struct Times {
  int64_t modified = 0, accessed = 0, created = 0;
};

struct Source {
  int fd = -1;
  bool ownsFd = false;
  // When set, reads copy from this block at the offset already read; otherwise the descriptor is
  // read from its own current offset.
  const uint8_t* memory = nullptr;
  bool folder = false;
  // The bytes the source holds when known before reading (memory, a declared
  // length); `exact` means fewer or more is an error.
  bool sizeKnown = false;
  uint64_t size = 0;
  bool exact = false;
  Times times;
  // DescribeFile replaces this for file sources when fstat succeeds, and ZipAddFolder replaces it
  // with kAttrFolder.
  uint32_t attributes = kAttrMemory;

  ~Source() {
    if (ownsFd && fd >= 0) close(fd);
  }
  // Up to `n` bytes into buf; 0 at the end, -1 on an error.
  ssize_t Read(uint8_t* buf, size_t n, uint64_t done) {
    if (memory) {
      // For memory, `size` is the block's length; WriteData never asks past it because memory
      // sources are exact.
      const size_t k = static_cast<size_t>(std::min<uint64_t>(n, size - done));
      std::memcpy(buf, memory + done, k);
      return static_cast<ssize_t>(k);
    }
    // A source with neither memory nor a descriptor reads as empty.
    if (fd < 0) return 0;
    for (;;) {
      const ssize_t r = read(fd, buf, n);
      if (r < 0 && errno == EINTR) continue;
      return r;
    }
  }
};

Times NowTimes() {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  return {now, now, now};
}

// Times and attributes of an open file.
void DescribeFile(int fd, Source& source) {
  struct stat st;
  // If fstat fails the times fall back to now and the attributes keep their default.
  if (fstat(fd, &st) != 0) {
    source.times = NowTimes();
    return;
  }
  source.times.modified = st.st_mtim.tv_sec;
  source.times.accessed = st.st_atim.tv_sec;
  // Creation time starts as the modification time and is replaced only when statx reports a birth
  // time.
  source.times.created = st.st_mtim.tv_sec;
#ifdef STATX_BTIME
  struct statx sx;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
    source.times.created = sx.stx_btime.tv_sec;
#endif
  // Read-only means the owner's write permission bit is clear.
  const bool readOnly = !(st.st_mode & S_IWUSR);
  const uint32_t dos = readOnly ? 0x01 : 0x00;
  source.attributes = (dos & 0x37) | 0x80000000u | (readOnly ? 0x01000000u : 0x01800000u);
}

// Negative times become 0 and times past 2^32-1 seconds become 2^32-1.
uint32_t Unix32(int64_t t) { return static_cast<uint32_t>(std::clamp<int64_t>(t, 0, kMax32)); }

// DOS time and date of `t` in local time, within the years DOS can hold.
void DosTime(int64_t t, uint16_t& time, uint16_t& date) {
  std::tm tm{};
  const time_t tt = static_cast<time_t>(t);
  // A time localtime_r cannot convert, or one before 1980, is written as 1980-01-01 00:00:00; one
  // after 2107 becomes 2107-12-31 23:59:58.
  if (!localtime_r(&tt, &tm)) tm = std::tm{0, 0, 0, 1, 0, 80, 0, 0, 0, 0, nullptr};
  if (tm.tm_year < 80) tm = std::tm{0, 0, 0, 1, 0, 80, 0, 0, 0, 0, nullptr};
  if (tm.tm_year > 207) tm = std::tm{58, 59, 23, 31, 11, 207, 0, 0, 0, 0, nullptr};
  // Seconds are kept in two-second steps; e.g. 14:30:46 gives (14<<11)|(30<<5)|23 = 29655, and
  // 2024-03-05 gives (44<<9)|(3<<5)|5 = 22629.
  time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

// The name as the archive keeps it, or empty when it cannot be one.
std::string EntryName(const std::string& given, bool folder) {
  std::string name = given;
  // "logs\\a.txt" is kept as "logs/a.txt".
  std::replace(name.begin(), name.end(), '\\', '/');
  // Empty and absolute names are refused, so no entry can point at the root.
  if (name.empty() || name.front() == '/') return {};
  if (folder && name.back() != '/') name += '/';
  // A file name ending in '/' would read as a folder, so it is refused.
  if (!folder && name.back() == '/') return {};
  size_t at = 0;
  // Walks every '/'-separated segment, including the empty one after a trailing '/'; only a
  // segment exactly ".." is refused, so "a/../b" fails while "a/..x" passes.
  while (at <= name.size()) {
    size_t end = name.find('/', at);
    if (end == std::string::npos) end = name.size();
    if (name.compare(at, end - at, "..") == 0 && end - at == 2) return {};
    at = end + 1;
  }
  if (name.size() > kZipMaxNameBytes) return {};
  return name;
}

bool IsStoredExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  // Only the last extension counts: "logs.tar.gz" is matched by ".gz", case-insensitively.
  const std::string ext = name.substr(dot);
  for (const char* stored : kStoredExtensions)
    if (strcasecmp(ext.c_str(), stored) == 0) return true;
  return false;
}

// ---- The archive ----------------------------------------------------------------

struct Entry {
  std::string name;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t time = 0, date = 0;
  uint32_t crc = 0;
  uint64_t compressed = 0, size = 0;
  uint32_t attributes = 0;
  // Where the local header starts; the central record points here and Undo seeks back to it.
  uint64_t offset = 0;
  uint32_t modified = 0;
};

// The fields a local header and a central record share, from the version
// needed to the name's length.
void PutSharedFields(Fields& f, const Entry& e, uint16_t flags) {
  f.U16(kVersionNeeded);
  f.U16(flags);
  f.U16(e.method);
  f.U16(e.time);
  f.U16(e.date);
  f.U32(e.crc);
  f.U32(static_cast<uint32_t>(e.compressed));
  f.U32(static_cast<uint32_t>(e.size));
  // The 32-bit casts cannot truncate: WriteData fails an entry once either size passes kMax32.
  f.U16(static_cast<uint32_t>(e.name.size()));
}

class ZipArchive {
 public:
  ZipArchive(std::unique_ptr<Target> target, std::string finalPath = {}, std::string tempPath = {})
      : target_(std::move(target)),
        finalPath_(std::move(finalPath)),
        tempPath_(std::move(tempPath)),
        buffer_(kChunk) {}
  ~ZipArchive() {
    // Set only for path archives and cleared after a successful rename, so an archive never closed
    // or closed with an error leaves no temporary file.
    if (!tempPath_.empty()) unlink(tempPath_.c_str());
  }

  uint32_t Add(const std::string& given, Source& source) {
    // After a failure the archive's bytes can no longer be trusted, so every later Add is refused
    // and Close reports kZipFailedBefore.
    if (failed_) return kZipFailedBefore;
    Entry e;
    e.name = EntryName(given, source.folder);
    // Also caps the count so the end record's 16-bit entry counts hold it.
    if (e.name.empty() || entries_.size() >= kMaxEntries) return kZipBadArguments;
    // Folders and declared-empty sources are stored because there is nothing to compress.
    const bool empty = source.folder || (source.sizeKnown && source.size == 0);
    e.method = empty || IsStoredExtension(e.name) ? kMethodStored : kMethodDeflate;
    // The descriptor flag starts set; EndEntry clears it when the header can be rewritten, and the
    // central record copies whichever value remains.
    e.flags = kFlagDescriptor;
    // Any byte with the high bit set marks the name as UTF-8.
    if (std::any_of(e.name.begin(), e.name.end(), [](char c) { return (c & 0x80) != 0; }))
      e.flags |= kFlagUtf8Name;
    DosTime(source.times.modified, e.time, e.date);
    e.attributes = source.attributes;
    e.modified = Unix32(source.times.modified);
    e.offset = target_->position;
    // The central record's offset field is 32 bits, so an entry beginning past 4 GiB fails the
    // archive.
    if (e.offset > kMax32) return Fail(kZipWriteFailed);

    uint32_t rc = WriteLocalHeader(e, source.times);
    if (rc == 0) rc = WriteData(e, source);
    // An exact source that ended early fails here: WriteData stops at end of input without an
    // error, leaving e.size short.
    if (rc == 0 && source.exact && e.size != source.size) rc = kZipLengthMismatch;
    if (rc == 0) rc = EndEntry(e);
    if (rc != 0) return Undo(e, rc);
    // Only entries written completely reach the central directory.
    entries_.push_back(std::move(e));
    return 0;
  }

  // The central directory and the end record; then the target is let go.
  uint32_t Close(uint64_t* length) {
    uint32_t rc = 0;
    // The directory goes right after the last complete entry, since Undo has left position there.
    const uint64_t directoryStart = target_->position;
    Fields f;
    for (const Entry& e : entries_) {
      f.U32(kCentralSignature);
      f.U16(kVersionMadeBy);
      PutSharedFields(f, e, e.flags);
      // Nine bytes of extra field: a 2-byte id, a 2-byte length of 5, a flags byte of 7 and the
      // 4-byte modification time only.
      f.U16(kCentralExtraBytes);
      f.U16(0);  // comment
      f.U16(0);  // disk
      f.U16(0);  // internal attributes
      f.U32(e.attributes);
      f.U32(static_cast<uint32_t>(e.offset));
      f.Text(e.name);
      f.U16(kExtraTimestamp);
      f.U16(5);
      f.bytes.push_back(7);
      f.U32(e.modified);
    }
    const uint64_t directorySize = f.bytes.size();
    // A directory that cannot be described in 32 bits is not written, but Finish still runs so the
    // descriptor is truncated and closed.
    if (directoryStart > kMax32 || directorySize > kMax32) rc = kZipWriteFailed;
    f.U32(kEndSignature);
    f.U16(0);
    f.U16(0);
    // Add keeps the count at 65535 or below, so the 16-bit casts are exact.
    f.U16(static_cast<uint32_t>(entries_.size()));
    f.U16(static_cast<uint32_t>(entries_.size()));
    f.U32(static_cast<uint32_t>(directorySize));
    f.U32(static_cast<uint32_t>(directoryStart));
    f.U16(0);
    if (rc == 0) rc = target_->Write(f.bytes.data(), f.bytes.size());
    const uint64_t end = target_->position;
    // Finish runs on every path, so an owned descriptor is always closed and bytes of a
    // rolled-back entry past `end` are cut.
    const uint32_t finish = target_->Finish(end);
    if (rc == 0) rc = finish;
    // Even with a sound directory, an archive failed by an earlier entry is reported as failed and
    // not renamed into place.
    if (rc == 0 && failed_) rc = kZipFailedBefore;
    if (rc == 0 && !tempPath_.empty()) {
      if (rename(tempPath_.c_str(), finalPath_.c_str()) != 0)
        rc = kZipOpenFailed;
      else
        tempPath_.clear();
    }
    // The archive's length counts from its first byte, excluding whatever the descriptor held
    // before it.
    if (length) *length = end - target_->start;
    return rc;
  }

 private:
  uint32_t Fail(uint32_t rc) {
    failed_ = true;
    return rc;
  }

  // After a failed entry: a seekable target goes back to where the entry
  // began (what follows overwrites it, the rest is cut at the end); bytes
  // already sent down a stream cannot be taken back, so that archive fails.
  uint32_t Undo(const Entry& e, uint32_t rc) {
    if (target_->seekable && target_->SeekTo(e.offset) == 0) {
      // A seekable target recovers from source errors such as a length mismatch or an unreadable
      // file, but write, memory or compressor failures still fail the whole archive.
      if (rc == kZipWriteFailed || rc == kZipMemoryFull || rc == kZipCompressorFailed)
        failed_ = true;
      return rc;
    }
    failed_ = true;
    return rc;
  }

  // Always 30 bytes before the name, so EndEntry can overwrite it in place without moving the name
  // or data.
  void PutLocalFixed(Fields& f, const Entry& e, uint16_t flags) {
    f.U32(kLocalSignature);
    PutSharedFields(f, e, flags);
    f.U16(kLocalExtraBytes);
  }

  uint32_t WriteLocalHeader(const Entry& e, const Times& times) {
    Fields f;
    PutLocalFixed(f, e, e.flags);
    f.Text(e.name);
    f.U16(kExtraTimestamp);
    // Thirteen bytes of data: the flags byte 7 and three 4-byte times, which with the id and
    // length makes kLocalExtraBytes.
    f.U16(13);
    f.bytes.push_back(7);
    f.U32(Unix32(times.modified));
    f.U32(Unix32(times.accessed));
    f.U32(Unix32(times.created));
    return target_->Write(f.bytes.data(), f.bytes.size());
  }

  uint32_t WriteData(Entry& e, Source& source) {
    if (source.folder) return 0;
    uint32_t targetRc = 0;
    // Every compressed or stored byte passes through here; `targetRc` tells a write or size
    // failure apart from a Deflater failure.
    Deflater::Sink sink = [&](const uint8_t* p, size_t n) {
      e.compressed += n;
      if (e.compressed > kMax32) {
        targetRc = kZipWriteFailed;
        return false;
      }
      targetRc = target_->Write(p, n);
      return targetRc == 0;
    };
    if (e.method == kMethodDeflate) {
      // One Deflater is created on first need and reused, reset before each deflated entry.
      if (!deflater_) deflater_ = std::make_unique<Deflater>();
      deflater_->Reset();
    }
    for (;;) {
      size_t want = kChunk;
      // Exact sources are read no further than their declared size, so extra bytes in a descriptor
      // are left unread.
      if (source.exact) {
        const uint64_t left = source.size - e.size;
        if (left == 0) break;
        want = static_cast<size_t>(std::min<uint64_t>(want, left));
      }
      // `e.size` doubles as the offset already read, which memory sources need.
      const ssize_t n = source.Read(buffer_.data(), want, e.size);
      if (n < 0) return kZipOpenFailed;
      if (n == 0) break;
      // The CRC and uncompressed size cover the source bytes, not what the sink receives.
      e.crc = Crc32(e.crc, buffer_.data(), static_cast<size_t>(n));
      e.size += static_cast<uint64_t>(n);
      if (e.size > kMax32) return kZipWriteFailed;
      if (e.method == kMethodDeflate) {
        if (!deflater_->Write(buffer_.data(), static_cast<size_t>(n), sink))
          return targetRc ? targetRc : kZipCompressorFailed;
      } else if (!sink(buffer_.data(), static_cast<size_t>(n))) {
        return targetRc;
      }
    }
    // Finish flushes whatever the Deflater still holds, through the same sink and size limit.
    if (e.method == kMethodDeflate && !deflater_->Finish(sink))
      return targetRc ? targetRc : kZipCompressorFailed;
    return 0;
  }

  // Sizes and CRC into the header when it can be rewritten, else after the
  // data in a descriptor.
  uint32_t EndEntry(Entry& e) {
    if (target_->seekable) {
      const uint64_t end = target_->position;
      // With sizes in the header a descriptor is not needed, so the flag is cleared before the
      // header and later the central record are written.
      e.flags &= static_cast<uint16_t>(~kFlagDescriptor);
      Fields f;
      PutLocalFixed(f, e, e.flags);
      uint32_t rc = target_->SeekTo(e.offset);
      if (rc == 0) rc = target_->Write(f.bytes.data(), f.bytes.size());
      if (rc == 0) rc = target_->SeekTo(end);
      // After a failed seek the position is unknown, so no later entry can be placed safely.
      if (rc == kZipSeekFailed) failed_ = true;
      return rc;
    }
    // Stream case: the header went out with zero sizes and the descriptor flag, so the CRC and
    // sizes follow the data, after a signature.
    Fields f;
    f.U32(kDescriptorSignature);
    f.U32(e.crc);
    f.U32(static_cast<uint32_t>(e.compressed));
    f.U32(static_cast<uint32_t>(e.size));
    return target_->Write(f.bytes.data(), f.bytes.size());
  }

  std::unique_ptr<Target> target_;
  std::string finalPath_, tempPath_;
  // Sized to kChunk, shared by all entries of this archive.
  std::vector<uint8_t> buffer_;
  std::unique_ptr<Deflater> deflater_;
  std::vector<Entry> entries_;
  bool failed_ = false;
};

// ---- Handles ------------------------------------------------------------------
// A handle is a number (never a pointer to the archive): a closed one is
// known as closed, and a pointer to anything else is known as no handle.

constexpr uintptr_t kHandleTag = 2;

std::mutex gHandlesMutex;
// Allocated and never destroyed, so the map stays usable while other statics are torn down at
// exit.
std::unordered_map<uintptr_t, std::unique_ptr<ZipArchive>>& Live() {
  static auto* live = new std::unordered_map<uintptr_t, std::unique_ptr<ZipArchive>>;
  return *live;
}
// Guarded by gHandlesMutex; ids are never reused, so a closed handle is reported as closed rather
// than reaching a newer archive.
uintptr_t gNextId = 1;

ZipHandle* Register(std::unique_ptr<ZipArchive> archive) {
  std::lock_guard lock(gHandlesMutex);
  const uintptr_t id = gNextId++;
  Live().emplace(id, std::move(archive));
  Result(0);
  // Id 1 becomes (1<<2)|2 = 6; the low two bits mark a handle.
  return reinterpret_cast<ZipHandle*>((id << 2) | kHandleTag);
}

// The archive of `handle`, or null with the result code set.
ZipArchive* Find(ZipHandle* handle, uint32_t& rc) {
  const auto value = reinterpret_cast<uintptr_t>(handle);
  rc = kZipBadArguments;
  if (value == 0) return nullptr;
  // A value whose low two bits are not the tag is reported as not an archive.
  if ((value & 3) != kHandleTag) {
    rc = kZipNotAnArchive;
    return nullptr;
  }
  const uintptr_t id = value >> 2;
  std::lock_guard lock(gHandlesMutex);
  // An id never issued counts as a bad argument, not as closed.
  if (id == 0 || id >= gNextId) return nullptr;
  auto it = Live().find(id);
  if (it == Live().end()) {
    rc = kZipClosed;
    return nullptr;
  }
  rc = 0;
  return it->second.get();
}

ZipHandle* Create(std::unique_ptr<Target> target, const std::string& password,
                  std::string finalPath = {}, std::string tempPath = {}) {
  // Passwords are not supported; a temporary file made for this archive is removed because no
  // archive will own it.
  if (!password.empty()) {
    if (!tempPath.empty()) unlink(tempPath.c_str());
    Result(kZipBadArguments);
    return nullptr;
  }
  return Register(
      std::make_unique<ZipArchive>(std::move(target), std::move(finalPath), std::move(tempPath)));
}

uint32_t AddSource(ZipHandle* zip, const std::string& entryName, Source& source) {
  uint32_t rc;
  ZipArchive* archive = Find(zip, rc);
  if (!archive) return Result(rc);
  return Result(archive->Add(entryName, source));
}

}  // namespace

ZipHandle* CreateZip(const std::string& path, const std::string& password) {
  if (!password.empty() || path.empty()) {
    Result(kZipBadArguments);
    return nullptr;
  }
  // Written beside the archive and renamed over it when whole, so a failed
  // archive leaves what was there.
  std::string temp = path + ".XXXXXX";
  // mkostemp replaces the six X's, so the file sits beside the final path, and the rename in Close
  // stays on one file system.
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    Result(kZipOpenFailed);
    return nullptr;
  }
  return Create(std::make_unique<DescriptorTarget>(fd, true), password, path, temp);
}

ZipHandle* CreateZipOnDescriptor(int fd, const std::string& password) {
  // fcntl checks that the descriptor is open; it is not owned, so closing the archive leaves it
  // open.
  if (fd < 0 || fcntl(fd, F_GETFL) < 0) {
    Result(kZipBadArguments);
    return nullptr;
  }
  return Create(std::make_unique<DescriptorTarget>(fd, false), password);
}

ZipHandle* CreateZipInMemory(void* buffer, size_t size, const std::string& password) {
  if (!buffer && size != 0) {
    Result(kZipBadArguments);
    return nullptr;
  }
  // A zero-sized buffer can never hold an end record, so it is refused as full whatever the
  // pointer.
  if (size == 0) {
    Result(kZipMemoryFull);
    return nullptr;
  }
  return Create(std::make_unique<MemoryTarget>(buffer, size), password);
}

uint32_t ZipAdd(ZipHandle* zip, const std::string& entryName, const std::string& sourcePath) {
  uint32_t rc;
  // The handle is checked first so a bad one never opens the source file.
  if (!Find(zip, rc)) return Result(rc);
  Source source;
  source.fd = open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  source.ownsFd = true;
  struct stat st;
  // Only regular files are added; the descriptor is closed by the Source on every return.
  if (source.fd < 0 || fstat(source.fd, &st) != 0 || !S_ISREG(st.st_mode))
    return Result(kZipOpenFailed);
  // The file is read to its end, even when it grew since it was opened.
  source.sizeKnown = true;
  source.size = static_cast<uint64_t>(st.st_size);
  DescribeFile(source.fd, source);
  return AddSource(zip, entryName, source);
}

uint32_t ZipAddDescriptor(ZipHandle* zip, const std::string& entryName, int fd, uint64_t length) {
  uint32_t rc;
  if (!Find(zip, rc)) return Result(rc);
  // A descriptor not owned by the archive: it is read from its current offset and left open.
  if (fd < 0 || fcntl(fd, F_GETFL) < 0) return Result(kZipBadArguments);
  Source source;
  source.fd = fd;
  // Length 0 means read to end of input; any other length must be met exactly or the entry fails
  // with a length mismatch.
  source.sizeKnown = source.exact = length != 0;
  source.size = length;
  DescribeFile(fd, source);
  return AddSource(zip, entryName, source);
}

uint32_t ZipAddMemory(ZipHandle* zip, const std::string& entryName, const void* data,
                      size_t length) {
  uint32_t rc;
  if (!Find(zip, rc)) return Result(rc);
  // A null pointer is accepted only with length 0, which adds an empty entry.
  if (!data && length != 0) return Result(kZipBadArguments);
  Source source;
  source.memory = static_cast<const uint8_t*>(data);
  source.sizeKnown = source.exact = true;
  source.size = length;
  // Memory has no file times, so all three are now.
  source.times = NowTimes();
  return AddSource(zip, entryName, source);
}

uint32_t ZipAddFolder(ZipHandle* zip, const std::string& entryName) {
  // No data is read; AddSource still checks the handle.
  Source source;
  source.folder = true;
  source.sizeKnown = true;
  source.times = NowTimes();
  source.attributes = kAttrFolder;
  return AddSource(zip, entryName, source);
}

uint32_t CloseZip(ZipHandle* zip) { return CloseZip(zip, nullptr); }

uint32_t CloseZip(ZipHandle* zip, uint64_t* length) {
  uint32_t rc;
  if (!Find(zip, rc)) return Result(rc);
  std::unique_ptr<ZipArchive> archive;
  {
    std::lock_guard lock(gHandlesMutex);
    // Looked up again under the lock because another thread may close the handle after Find; the
    // archive is moved out so Close runs without holding the mutex.
    auto it = Live().find(reinterpret_cast<uintptr_t>(zip) >> 2);
    if (it == Live().end()) return Result(kZipClosed);
    archive = std::move(it->second);
    Live().erase(it);
  }
  return Result(archive->Close(length));
}

// Result of the calling thread's last create, add or close call.
uint32_t LastZipResult() { return tLastResult; }

}  // namespace tarvex
