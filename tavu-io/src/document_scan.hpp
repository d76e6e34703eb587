// Finds the tiles of a one-document profile by a light structural scan of its text, window by
// window, so that each tile can be parsed on its own: strings and escapes are skipped, brackets
// counted, and nothing is decoded or checked beyond what finding the tiles needs.
//
// The scan accepts only the plain shape: an object whose keys are written without escapes, whose
// "tiles" member (given once) is an array of objects, with nothing but JSON whitespace between
// tokens and after the object; any spelling of that shape (one line or many, any whitespace, the
// members in any order). Anything else is Unsupported, with the reason, and the caller reads the
// document whole instead. The members other than "tiles" are kept, as written, in the outline:
// the document with an empty tiles array, which the caller parses to check them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavu_io::detail {

// Where one tile element lies in the scanned text: [begin, end), from its '{' to its '}'.
struct TileSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

inline constexpr std::size_t kNotComplete = static_cast<std::size_t>(-1);

// The offset just past the object or array that starts at `at`, found by counting brackets
// outside strings (which brackets they are is left to the parse), or kNotComplete when the text
// ends first.
std::size_t compound_end(std::string_view text, std::size_t at) noexcept;

class DocumentScan {
 public:
  enum class Status : std::uint8_t { NeedText, Finished, Unsupported };

  // Scans `text`, which continues the text scanned before from where the last call stopped.
  // Appends the place of every complete tile met to `tiles` and sets `stop` to the offset of the
  // first byte not scanned: the start of a token or tile that `text` holds only in part (the end
  // of `text` when it holds none). With `ended`, nothing follows `text`, and only a document
  // closed there, followed by whitespace only, is Finished. Linear in the bytes scanned.
  Status scan(std::string_view text, bool ended, std::vector<TileSpan>& tiles, std::size_t& stop);

  // The document without its tiles: its members in their order, "tiles" holding "[]".
  const std::string& outline() const noexcept { return outline_; }
  // Why the scan returned Unsupported, e.g. "a key is written with escapes at byte 12".
  const std::string& reason() const noexcept { return reason_; }
  // Whether a key "tiles", and a key "lines" before it, were met at the top level.
  bool tiles_seen() const noexcept { return tiles_seen_; }
  bool lines_before_tiles() const noexcept { return lines_before_tiles_; }

 private:
  enum class Where : std::uint8_t {
    BeforeRoot,
    FirstKey,
    Key,
    Colon,
    Value,
    AfterMember,
    FirstTile,
    Tile,
    AfterTile,
    AfterRoot
  };

  // Returns Unsupported with the reason `what`, at byte `at` of the text scanned by this call.
  Status unsupported(std::string_view what, std::size_t at);

  Where where_ = Where::BeforeRoot;
  bool tiles_key_ = false;   // the member being read is "tiles"
  bool tiles_seen_ = false;  // a "tiles" member was read
  bool lines_before_tiles_ = false;
  std::uint64_t base_ = 0;  // the offset in the whole text of the text given to this call
  std::string outline_;
  std::string reason_;
};

}  // namespace tavu_io::detail
