// Where the text of a profile or database file comes from: a file, a stream or bytes in memory,
// decompressed on the way when it starts with the zstd frame magic; and the padded buffer that
// simdjson parses it in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include <zstd.h>

namespace tavu_io::detail {

// A growable byte buffer whose allocation always extends simdjson's padding past its capacity, so
// that any text in it may be parsed in place. Bytes past size() are not initialised.
class TextBuffer {
 public:
  char* data() noexcept { return data_.get(); }
  const char* data() const noexcept { return data_.get(); }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  std::string_view view() const noexcept { return {data_.get(), size_}; }
  // Bytes readable from `position` to the end of the allocation, padding included.
  std::size_t readable_from(const char* position) const noexcept;

  // Makes room for at least `capacity` bytes, keeping the content. Grows geometrically, but not
  // past the ceiling (unless `capacity` itself is larger).
  void reserve(std::size_t capacity);
  // The most that reserve() grows to on its own: a reader that refuses text past a limit sets it
  // just above, so that the buffer never holds much more than the limit.
  void set_ceiling(std::size_t ceiling) noexcept { ceiling_ = ceiling; }
  // Marks `count` more bytes, written at data() + size(), as content.
  void grow(std::size_t count) noexcept;
  // Drops the first `count` bytes, moving the rest to the front.
  void drop_front(std::size_t count) noexcept;

 private:
  // Zeroes the padding's worth of bytes after the content. The JSON parser may look past the end
  // of a cut text (a number's last digit, say): it must find zeros there, not stale bytes of an
  // earlier read or of whatever the allocation held before.
  void clear_after_content() noexcept;

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t ceiling_ = static_cast<std::size_t>(-1);
};

// Raw bytes from a file, a stream or memory.
class ByteInput {
 public:
  virtual ~ByteInput() = default;
  // Reads up to `capacity` bytes into `into`; 0 at the end; an error text when reading fails.
  virtual std::expected<std::size_t, std::string> read(char* into, std::size_t capacity) = 0;
  // The total number of bytes when known in advance, else 0.
  virtual std::uint64_t total() const noexcept { return 0; }
  // True when rewind() can start the bytes again (a regular file, memory, a seekable stream).
  virtual bool can_rewind() const noexcept { return false; }
  // Starts the bytes again from where they started; false when that cannot be done.
  virtual bool rewind() { return false; }
  // True when read_at() works (a regular file, memory).
  virtual bool can_read_at() const noexcept { return false; }
  // Reads up to `capacity` bytes from `offset` (counted from the start) into `into`, leaving
  // read()'s position alone; fewer only at the end. Any number of threads may call it at once.
  virtual std::expected<std::size_t, std::string> read_at(std::uint64_t offset, char* into,
                                                          std::size_t capacity) const;
};

// Opens the file at `path`; the error says why it cannot be read (missing, a directory, ...).
std::expected<std::unique_ptr<ByteInput>, std::string> open_file_input(
    const std::filesystem::path& path);
std::unique_ptr<ByteInput> stream_input(std::istream& in);
std::unique_ptr<ByteInput> memory_input(std::string_view bytes);

// The text of a ByteInput: the bytes themselves, or their decompression when they start with the
// zstd frame magic.
class TextInput {
 public:
  explicit TextInput(std::unique_ptr<ByteInput> input);
  TextInput(const TextInput&) = delete;
  TextInput& operator=(const TextInput&) = delete;
  ~TextInput();

  // Appends up to `count` bytes of text to `buffer` (reserving room for them); 0 at the end of
  // the text. An error text for a read failure, a damaged or truncated compressed stream.
  std::expected<std::size_t, std::string> read_into(TextBuffer& buffer, std::size_t count);

  // Reads the rest of the text into `buffer`, calling `on_chunk` after each block. Gives false
  // (and stops) as soon as the buffer holds more than `limit` bytes. A declared size reserves the
  // buffer at once, but only as far as the input could plausibly hold it, so that a damaged
  // header cannot ask for a giant buffer before the text is there.
  std::expected<bool, std::string> read_rest(TextBuffer& buffer, std::uint64_t limit,
                                             const std::function<void()>& on_chunk);

  // Whether rewind() can start the text again, and doing so: the next read gives the text from its
  // start, as if nothing had been read.
  bool can_rewind() const noexcept { return input_->can_rewind(); }
  bool rewind();

  bool compressed() const noexcept { return decompressor_ != nullptr; }
  // The raw bytes under the text.
  const ByteInput& bytes() const noexcept { return *input_; }
  // Raw bytes consumed so far and their total (0 when unknown), for progress reports.
  std::uint64_t consumed() const noexcept { return consumed_; }
  std::uint64_t total() const noexcept { return input_->total(); }
  // The size of the whole text when the input declares it (a plain file's size, a compressed
  // frame's content size), else 0. Only a hint: a damaged input may claim anything.
  std::uint64_t declared_size() const noexcept { return declared_size_; }
  // An estimate of the whole text's size from what was read so far: a plain input's size; for a
  // compressed input, the size its frame declares, unless that is more than twice its size times
  // the ratio of text given out to input decompressed so far, which is the estimate then. 0 when
  // the input's size is not known (a pipe) or nothing was decompressed yet.
  std::uint64_t estimated_size() const noexcept;
  // True when the input was empty: no bytes at all, compressed or not.
  bool input_was_empty() const noexcept { return consumed_ == 0; }

 private:
  std::expected<std::size_t, std::string> read_raw(char* into, std::size_t capacity);
  std::expected<std::size_t, std::string> decompress(char* into, std::size_t capacity);
  std::expected<void, std::string> start();

  std::unique_ptr<ByteInput> input_;
  bool started_ = false;
  std::uint64_t consumed_ = 0;
  std::uint64_t declared_size_ = 0;
  std::uint64_t produced_ = 0;  // text given out so far
  // The compressed bytes read ahead (for the zstd magic, then for decompression).
  std::unique_ptr<char[]> pending_;
  std::size_t pending_capacity_ = 0;
  ZSTD_inBuffer pending_view_{nullptr, 0, 0};
  bool input_ended_ = false;
  ZSTD_DCtx* decompressor_ = nullptr;
  std::size_t frame_state_ = 0;  // the last result of the decompressor: 0 between frames
};

}  // namespace tavu_io::detail
