/*
 * Reads raw bytes from a file, a stream or memory, tells from the first four whether they are
 * zstd, and appends the text to a TextBuffer with zeroed padding behind its content. The first
 * read_into() or read_rest() runs start(), which leaves those first bytes in a read-ahead; reads
 * drain that, then go on to the input, directly or through the decompressor. read_raw() counts the
 * bytes taken in and read_into() the text given out, and estimated_size() works from both counts.
 */
#include "text_input.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <istream>
#include <system_error>
#include <utility>

#include <simdjson.h>
#include <unistd.h>

namespace tavu_io::detail {
namespace {

constexpr std::size_t kMagicSize = 4;
constexpr std::uint64_t kMinimumRead = std::uint64_t{64} << 10U;
constexpr std::size_t kReadBlock = std::size_t{4} << 20U;
// The most a compressed input is trusted to expand by when it declares its size.
constexpr std::uint64_t kPlausibleRatio = 64;
constexpr unsigned char kZstdMagic[kMagicSize] = {0x28, 0xB5, 0x2F, 0xFD};

std::string system_message(int error) {
  return std::generic_category().message(error);
}

// Owns the FILE and closes it, hence no copies: a second owner would close it twice. read() uses
// the stdio position, while read_at() gives the descriptor an offset of its own.
class FileInput final : public ByteInput {
 public:
  FileInput(std::FILE* file, std::uint64_t total, bool regular)
      : file_(file), total_(total), regular_(regular) {}
  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;
  ~FileInput() override { std::fclose(file_); }

  std::expected<std::size_t, std::string> read(char* into, std::size_t capacity) override {
    const std::size_t got = std::fread(into, 1, capacity, file_);
    // An error is reported only when no byte came: bytes read before it are given out first. At
    // the plain end ferror() is not set and the result is 0.
    if (got == 0 && std::ferror(file_) != 0) {
      return std::unexpected("cannot read: " + system_message(errno));
    }
    return got;
  }
  std::uint64_t total() const noexcept override { return total_; }
  bool can_rewind() const noexcept override { return regular_; }
  bool rewind() override {
    if (!regular_) return false;
    // fseek() clears the end-of-file mark but not the error mark; an old error left set would turn
    // the next empty read into a failure.
    std::clearerr(file_);
    return std::fseek(file_, 0, SEEK_SET) == 0;
  }
  bool can_read_at() const noexcept override { return regular_; }
  std::expected<std::size_t, std::string> read_at(std::uint64_t offset, char* into,
                                                  std::size_t capacity) const override {
    std::size_t done = 0;
    while (done < capacity) {
      const ssize_t got =
          ::pread(fileno(file_), into + done, capacity - done, static_cast<off_t>(offset + done));
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::unexpected("cannot read: " + system_message(errno));
      }
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  }

 private:
  std::FILE* file_;
  std::uint64_t total_;
  bool regular_;  // a regular file, which can be read again (a pipe or a device cannot)
};

// Holds only a reference, so the stream must outlive it. Its size counts as unknown.
class StreamInput final : public ByteInput {
 public:
  explicit StreamInput(std::istream& in) : in_(in), start_(in.tellg()) {}
  std::expected<std::size_t, std::string> read(char* into, std::size_t capacity) override {
    if (in_.eof()) return 0;
    in_.read(into, static_cast<std::streamsize>(capacity));
    if (in_.bad()) return std::unexpected(std::string("cannot read the stream"));
    return static_cast<std::size_t>(in_.gcount());
  }
  bool can_rewind() const noexcept override { return start_ != std::streampos(-1); }
  bool rewind() override {
    if (!can_rewind()) return false;
    // Reading to the end left the fail bit set, and seekg() does nothing on a failed stream, so
    // the state is cleared first.
    in_.clear();
    in_.seekg(start_);
    return !in_.fail();
  }

 private:
  std::istream& in_;
  std::streampos start_;  // where the stream was when reading began; -1 when it cannot seek
};

// Only views the bytes: whoever made the input keeps them alive. position_ never passes
// bytes_.size(), which keeps the subtraction in read() from wrapping.
class MemoryInput final : public ByteInput {
 public:
  explicit MemoryInput(std::string_view bytes) : bytes_(bytes) {}
  std::expected<std::size_t, std::string> read(char* into, std::size_t capacity) override {
    const std::size_t count = std::min(capacity, bytes_.size() - position_);
    if (count > 0) std::memcpy(into, bytes_.data() + position_, count);
    position_ += count;
    return count;
  }
  std::uint64_t total() const noexcept override { return bytes_.size(); }
  bool can_read_at() const noexcept override { return true; }
  std::expected<std::size_t, std::string> read_at(std::uint64_t offset, char* into,
                                                  std::size_t capacity) const override {
    if (offset >= bytes_.size()) return 0;
    const std::size_t count =
        std::min<std::uint64_t>(capacity, bytes_.size() - static_cast<std::size_t>(offset));
    if (count > 0) std::memcpy(into, bytes_.data() + offset, count);
    return count;
  }
  bool can_rewind() const noexcept override { return true; }
  bool rewind() override {
    position_ = 0;
    return true;
  }

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
};

}  // namespace

std::expected<std::size_t, std::string> ByteInput::read_at(std::uint64_t, char*,
                                                           std::size_t) const {
  return std::unexpected(std::string("cannot read at an offset"));
}

std::size_t TextBuffer::readable_from(const char* position) const noexcept {
  return static_cast<std::size_t>(data_.get() + capacity_ - position) + simdjson::SIMDJSON_PADDING;
}

// Example: from a capacity of 100, asking for 101 gives 150, or 120 under a ceiling of 120; asking
// for 130 under that ceiling gives 130. Growth moves the content, so pointers into the buffer must
// be taken anew.
void TextBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  const std::size_t grown = std::max(capacity, std::min(capacity_ + capacity_ / 2, ceiling_));
  std::unique_ptr<char[]> data(new char[grown + simdjson::SIMDJSON_PADDING]);
  if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
  std::memset(data.get() + grown, 0, simdjson::SIMDJSON_PADDING);
  data_ = std::move(data);
  capacity_ = grown;
  clear_after_content();
}

// The caller must have reserved the room: size_ may not exceed capacity_, or the zeroing runs off
// the allocation.
void TextBuffer::grow(std::size_t count) noexcept {
  size_ += count;
  clear_after_content();
}

void TextBuffer::drop_front(std::size_t count) noexcept {
  if (count >= size_) {
    size_ = 0;
  } else {
    std::memmove(data_.get(), data_.get() + count, size_ - count);
    size_ -= count;
  }
  clear_after_content();
}

void TextBuffer::clear_after_content() noexcept {
  if (!data_) return;
  // The allocation holds capacity_ + SIMDJSON_PADDING bytes, and size_ <= capacity_.
  std::memset(data_.get() + size_, 0, simdjson::SIMDJSON_PADDING);
}

std::expected<std::unique_ptr<ByteInput>, std::string> open_file_input(
    const std::filesystem::path& path) {
  std::error_code error;
  // Tested first because fopen() in read mode can succeed on a directory, and only the reads would
  // then fail.
  if (std::filesystem::is_directory(path, error)) {
    return std::unexpected(std::string("cannot read: is a directory"));
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::unexpected("cannot open: " + system_message(errno));
  const bool regular = std::filesystem::is_regular_file(path, error);
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return std::make_unique<FileInput>(file, error ? 0 : static_cast<std::uint64_t>(size),
                                     regular);
}

std::unique_ptr<ByteInput> stream_input(std::istream& in) {
  return std::make_unique<StreamInput>(in);
}

std::unique_ptr<ByteInput> memory_input(std::string_view bytes) {
  return std::make_unique<MemoryInput>(bytes);
}

TextInput::TextInput(std::unique_ptr<ByteInput> input) : input_(std::move(input)) {}

TextInput::~TextInput() {
  ZSTD_freeDCtx(decompressor_);
}

bool TextInput::rewind() {
  // The input goes first: if it cannot start again, the state here is left as it was. With
  // started_ false the next read looks for the magic anew, and a null decompressor_ makes
  // compressed() false until then.
  if (!input_->rewind()) return false;
  ZSTD_freeDCtx(decompressor_);
  decompressor_ = nullptr;
  started_ = false;
  consumed_ = 0;
  declared_size_ = 0;
  produced_ = 0;
  pending_.reset();
  pending_capacity_ = 0;
  pending_view_ = ZSTD_inBuffer{nullptr, 0, 0};
  input_ended_ = false;
  frame_state_ = 0;
  return true;
}

std::uint64_t TextInput::estimated_size() const noexcept {
  const std::uint64_t total = input_->total();
  if (!compressed()) return total;
  // The input decompressed so far: what was read less what waits in the read-ahead.
  const std::uint64_t used = consumed_ - (pending_view_.size - pending_view_.pos);
  if (used == 0 || total == 0) return 0;
  // Example: 1,000 bytes of input, 250 of them used for 1,000 of text, scale to 4,000. A declared
  // 7,000 is believed, as half of it is within 4,000; a declared 9,000 is not, and 4,000 is the
  // answer.
  const auto scaled = static_cast<std::uint64_t>(
      static_cast<double>(produced_) / static_cast<double>(used) * static_cast<double>(total));
  // A frame's declared size is exact when it is honest; a claim far above the ratio is not.
  if (declared_size_ != 0 && declared_size_ / 2 <= scaled) return declared_size_;
  return scaled;
}

std::expected<std::size_t, std::string> TextInput::read_raw(char* into, std::size_t capacity) {
  auto got = input_->read(into, capacity);
  if (got) consumed_ += *got;
  return got;
}

// Runs before any text is given out. It reads on until it has four bytes, since a pipe may hand
// them over piecemeal; an input that ends sooner is plain text.
std::expected<void, std::string> TextInput::start() {
  started_ = true;
  pending_capacity_ = std::max<std::size_t>(ZSTD_DStreamInSize(), kMagicSize);
  pending_.reset(new char[pending_capacity_]);
  std::size_t have = 0;
  while (have < kMagicSize) {
    auto got = read_raw(pending_.get() + have, pending_capacity_ - have);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) {
      input_ended_ = true;
      break;
    }
    have += *got;
  }
  pending_view_ = ZSTD_inBuffer{pending_.get(), have, 0};
  if (have >= kMagicSize && std::memcmp(pending_.get(), kZstdMagic, kMagicSize) == 0) {
    decompressor_ = ZSTD_createDCtx();
    if (decompressor_ == nullptr) throw std::bad_alloc();
    const unsigned long long content = ZSTD_getFrameContentSize(pending_.get(), have);
    if (content != ZSTD_CONTENTSIZE_UNKNOWN && content != ZSTD_CONTENTSIZE_ERROR) {
      declared_size_ = content;
    }
  } else {
    declared_size_ = input_->total();
  }
  return {};
}

// Fills `into` across input blocks and frame ends, so several frames in a row give one text.
// Returns less than `capacity` only at the end of the input.
std::expected<std::size_t, std::string> TextInput::decompress(char* into, std::size_t capacity) {
  std::size_t produced = 0;
  while (produced < capacity) {
    // Once the input has ended, the loop still calls the decompressor with an empty block, to draw
    // out text it holds back.
    if (pending_view_.pos == pending_view_.size && !input_ended_) {
      auto got = read_raw(pending_.get(), pending_capacity_);
      if (!got) return std::unexpected(std::move(got.error()));
      if (*got == 0) input_ended_ = true;
      pending_view_ = ZSTD_inBuffer{pending_.get(), *got, 0};
    }
    ZSTD_outBuffer out{into + produced, capacity - produced, 0};
    const std::size_t consumed_before = pending_view_.pos;
    const std::size_t result = ZSTD_decompressStream(decompressor_, &out, &pending_view_);
    if (ZSTD_isError(result) != 0U) {
      return std::unexpected(std::string("not a valid zstd stream: ") + ZSTD_getErrorName(result));
    }
    const bool progressed = out.pos != 0 || pending_view_.pos != consumed_before;
    // Called without input after a frame ends, the decompressor asks for the next frame's header;
    // only a call that moved keeps the state of the frame.
    if (progressed) frame_state_ = result;
    produced += out.pos;
    if (!progressed && input_ended_) break;
  }
  // Reported only by a call that gives no text, so what could be decompressed from a cut stream is
  // given out first. A state other than 0 means the input ended within a frame.
  if (produced == 0 && frame_state_ != 0) {
    return std::unexpected(std::string("the compressed stream is truncated"));
  }
  return produced;
}

// `count` must be above 0, since a result of 0 stands for the end. On failure the buffer's size
// and produced_ stay as they were.
std::expected<std::size_t, std::string> TextInput::read_into(TextBuffer& buffer,
                                                             std::size_t count) {
  if (!started_) {
    if (auto started = start(); !started) return std::unexpected(std::move(started.error()));
  }
  // Ask for no more room than the declared rest of the text (a hint, so at least a block), so
  // that a small input never gets a large buffer.
  if (declared_size_ != 0) {
    const std::uint64_t rest = declared_size_ > produced_ ? declared_size_ - produced_ : 0;
    count = static_cast<std::size_t>(
        std::min<std::uint64_t>(count, std::max<std::uint64_t>(rest + 1, kMinimumRead)));
  }
  buffer.reserve(buffer.size() + count);
  char* into = buffer.data() + buffer.size();
  std::expected<std::size_t, std::string> got = 0;
  if (decompressor_ != nullptr) {
    got = decompress(into, count);
  } else if (pending_view_.pos < pending_view_.size) {
    // The bytes read ahead to look for the magic come first.
    const std::size_t ahead = std::min(count, pending_view_.size - pending_view_.pos);
    std::memcpy(into, pending_.get() + pending_view_.pos, ahead);
    pending_view_.pos += ahead;
    got = ahead;
  } else if (!input_ended_) {
    got = read_raw(into, count);
  }
  if (got) {
    buffer.grow(*got);
    produced_ += *got;
  }
  return got;
}

std::expected<bool, std::string> TextInput::read_rest(TextBuffer& buffer, std::uint64_t limit,
                                                      const std::function<void()>& on_chunk) {
  if (!started_) {
    if (auto started = start(); !started) return std::unexpected(std::move(started.error()));
  }
  // A plain input whose known size is over the limit is refused before its text is given out; a
  // compressed one's claim is not trusted for that.
  if (!compressed() && declared_size_ > limit) return false;
  if (declared_size_ > buffer.size() && declared_size_ <= limit) {
    // Example: a compressed input of 1 MiB may reserve up to 64 MiB, and one of 10 KiB or of
    // unknown size up to 4 MiB. A text that turns out larger grows the buffer as it comes.
    const std::uint64_t plausible =
        compressed() ? std::max<std::uint64_t>(input_->total(), kMinimumRead) * kPlausibleRatio
                     : declared_size_;
    buffer.reserve(static_cast<std::size_t>(std::min(declared_size_, plausible)));
  }
  while (true) {
    auto got = read_into(buffer, kReadBlock);
    if (!got) return std::unexpected(std::move(got.error()));
    if (on_chunk) on_chunk();
    // The limit covers what the buffer held on entry too, and is tested before the end, so a text
    // over it never counts as complete.
    if (buffer.size() > limit) return false;
    if (*got == 0) return true;
  }
}

}  // namespace tavu_io::detail
