// Profile: a compact table held in C++, with read(), generate(), write() and samples().
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <tavu_io/profile_reader.hpp>
#include <tavu_io/profile_writer.hpp>
#include <tavu_package/synthetic_profile.hpp>
#include <tavu_profile/timeline.hpp>

#include "arguments.hpp"
#include "bindings.hpp"
#include "columns.hpp"
#include "profile_error.hpp"
#include "typed_argument.hpp"

namespace py = pybind11;

namespace tavu_python {

// Takes over the table and puts it behind a shared pointer to const, so it can be shared but not
// changed through it. Both timeline lengths are worked out here, once, which costs a pass at
// construction and lets them be kept as plain numbers.
ProfileData::ProfileData(tavu_package::ProfileTable table, std::string source)
    : table_(std::make_shared<const tavu_package::ProfileTable>(std::move(table))),
      source_(std::move(source)) {
  // The initialiser list has already moved the table into table_, so the body must use *table_ and
  // not the parameter. Passing false asks for the cropped timeline.
  const auto cropped = tavu_profile::normalised_timeline(*table_, false);
  span_cycles_ = tavu_profile::profile_span(*table_, cropped.shared_base, cropped.crop);
  // The same base with a crop of 0 gives the length that includes the initial entry span, so one
  // normalisation serves both figures.
  shared_clock_span_cycles_ = tavu_profile::profile_span(*table_, cropped.shared_base, 0);
}

namespace {

// Upper limit for arguments that are then cast to 32 bits: 4294967295 is accepted, and a larger
// number is refused by parse_unsigned instead of being cut off by the cast.
constexpr std::uint64_t max_u32 = std::numeric_limits<std::uint32_t>::max();

// Body of read(): checks the arguments with the GIL held, reads and builds the profile without it,
// and raises afterwards if that failed. It returns a profile or throws, and does not hand back a
// null handle.
ProfileHandle read_profile(PathArg path_argument, IntArg max_document_size) {
  const std::filesystem::path path = parse_path(path_argument, "path");
  tavu_io::ReadOptions options;
  options.max_document_bytes = parse_unsigned(max_document_size, "max_document_size",
                                              std::numeric_limits<std::uint64_t>::max());
  // Exactly one of profile and error is filled by the block below.
  ProfileHandle profile;
  std::optional<tavu_io::ProfileError> error;
  {
    py::gil_scoped_release release;
    auto table = tavu_io::read_profile_table(path, options);
    if (table) {
      // Constructed inside the block, so that the timeline work in ProfileData's constructor runs
      // without the GIL as well. The path becomes the source, which summary() and report() use as
      // the default name.
      profile = std::make_shared<ProfileData>(std::move(*table), path.string());
    } else {
      // The hint carries the Python spelling of the limit, so that a caller of read() learns which
      // argument to raise.
      error = tavu_io::with_limit_hint(std::move(table.error()), "read(max_document_size=) or ");
    }
  }
  if (error) raise_profile_error(*error);
  return profile;
}

// Being noreturn, it can end a branch in a function that returns a value. Python makes its own
// string from the message, so passing a temporary is fine. The GIL must be held.
[[noreturn]] void raise_error(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

// A number as a double: int or float (not bool), or TypeError naming the argument.
double parse_number(py::handle value, const std::string& argument) {
  // bool is a subclass of int in Python, so without its own test True would count as 1.0. Objects
  // that offer a numeric conversion, such as numpy scalars, pass this check.
  if (py::isinstance<py::bool_>(value) || PyNumber_Check(value.ptr()) == 0 ||
      py::isinstance<py::str>(value)) {
    raise_error(PyExc_TypeError,
                argument + ": expected a number, got " +
                    std::string(py::str(py::type::handle_of(value).attr("__name__"))));
  }
  const double number = PyFloat_AsDouble(value.ptr());  // OverflowError for a huge int
  // -1.0 is both a valid result and the error value of PyFloat_AsDouble, so only a pending Python
  // exception marks a failure. A complex number gets past the check above and ends here with
  // Python's TypeError.
  if (number == -1.0 && PyErr_Occurred() != nullptr) throw py::error_already_set();
  return number;
}

// The kernels to slow down: None, a mapping KERNEL -> FACTOR, or an iterable of (KERNEL, FACTOR)
// pairs.
std::vector<tavu_package::KernelSlowdown> parse_slowdowns(py::handle value) {
  // Gathers the pairs in the order given. A kernel named twice in an iterable of pairs is kept
  // twice, and whether kernels and factors are acceptable is left to the check in
  // generate_profile.
  std::vector<tavu_package::KernelSlowdown> slowdowns;
  if (value.is_none()) return slowdowns;
  const char* expected = "slow: expected a mapping KERNEL -> FACTOR such as {\"gemm\": 1.25}";
  // Text and bytes are iterable too, so they are refused by name; otherwise slow="gemm" would be
  // walked letter by letter. The message is the same as for a bad pair.
  if (py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value) ||
      !py::isinstance<py::iterable>(value)) {
    raise_error(PyExc_TypeError, expected);
  }
  // A mapping would iterate over its keys alone, so its items() are taken instead. Anything else
  // is iterated as it is, with a new reference held for the length of the loop.
  const py::object items = py::hasattr(value, "items") ? value.attr("items")()
                                                       : py::reinterpret_borrow<py::object>(value);
  for (const py::handle item : py::reinterpret_borrow<py::iterable>(items)) {
    // The length alone is not enough: a two-letter string such as "ab" also has length 2 and would
    // split into a kernel "a" and a factor "b".
    if (!(py::isinstance<py::tuple>(item) || py::isinstance<py::list>(item)) ||
        py::len(item) != 2) {
      raise_error(PyExc_TypeError, expected);
    }
    const py::sequence pair = py::reinterpret_borrow<py::sequence>(item);
    // The kernel is read before its factor so that an error can say which one is wrong, as in:
    // slow: the factor of "gemm": expected a number, got str.
    std::string kernel = parse_text(pair[0], "slow");
    const double factor = parse_number(pair[1], "slow: the factor of \"" + kernel + "\"");
    // kernel is moved only now, after the message text above has been built from it.
    slowdowns.push_back({.kernel = std::move(kernel), .factor = factor});
  }
  return slowdowns;
}

// Body of generate(): converts the arguments, lets the generator's own check judge their values,
// and builds the table without the GIL.
ProfileHandle generate_profile(IntArg tiles, IntArg steps, IntArg seed, SlowdownsArg slow,
                               FractionArg noise) {
  // Braced initialisers are evaluated from left to right, so with several bad arguments the first
  // in this order is the one reported. The fields must stay in the order of the struct's
  // declaration, as C++ demands of designated initialisers.
  const tavu_package::SyntheticProfileOptions options{
      .tiles = static_cast<std::uint32_t>(parse_unsigned(tiles, "tiles", max_u32)),
      .steps = static_cast<std::uint32_t>(parse_unsigned(steps, "steps", max_u32)),
      .seed = parse_unsigned(seed, "seed", std::numeric_limits<std::uint64_t>::max()),
      .slow = parse_slowdowns(slow),
      .noise = parse_number(noise, "noise")};
  // The parsers above settle types and integer width only. Limits such as noise below 1 are
  // checked here, where an empty message means that the options are acceptable. This must come
  // before generation.
  if (const std::string error = tavu_package::synthetic_options_error(options); !error.empty()) {
    raise_error(PyExc_ValueError, error);
  }
  // Lasts until the function returns, so it covers both the generation and the constructor's
  // timeline work. Nothing after this line may touch a Python object.
  py::gil_scoped_release release;
  return std::make_shared<ProfileData>(tavu_package::generate_synthetic_table(options));
}

void write_profile(const ProfileData& profile, PathArg path_argument) {
  const std::filesystem::path path = parse_path(path_argument, "path");
  // A default-constructed expected<void> holds success; the block below replaces it with the real
  // outcome, which is examined once the GIL is back.
  std::expected<void, tavu_io::ProfileError> written;
  {
    py::gil_scoped_release release;
    // The file's form is chosen from the path, so the same path must go to both calls.
    written = tavu_io::write_profile(profile.table(), path, tavu_io::write_options_for(path));
  }
  if (!written) raise_profile_error(written.error());
}

// Given a pointer without an owner, array_t copies the numbers. The array therefore stays valid
// after the profile is gone, and writing to it does not alter the profile.
py::array_t<std::uint32_t> physical_tiles(const ProfileData& profile) {
  const auto numbers = profile.table().physical_tiles();
  return py::array_t<std::uint32_t>(static_cast<py::ssize_t>(numbers.size()), numbers.data());
}

// The frame's own columns, which a metadata column may not take the name of.
constexpr std::array<std::string_view, 12> sample_columns = {
    "physical_tile", "tile_index", "sample_index", "start",     "end",   "offset",
    "duration",      "kind",       "kernel",       "operation", "phase", "epoch"};

// The metadata names of samples(metadata=...): one str or an iterable of them.
std::vector<std::string> parse_metadata_names(py::handle value) {
  // An empty iterable, which is the default, gives an empty list and so no metadata columns.
  std::vector<std::string> names;
  // Shared by the single-name and the iterable case, so both refuse a value that is not a str with
  // the same message.
  const auto add = [&names](py::handle item) {
    if (!py::isinstance<py::str>(item)) {
      PyErr_SetString(PyExc_TypeError,
                      ("metadata: expected metadata names (str), got " +
                       std::string(py::str(py::type::handle_of(item).attr("__name__"))))
                          .c_str());
      throw py::error_already_set();
    }
    names.push_back(parse_text(item, "metadata"));
  };
  // A str must be caught before the iterable case, or "block" would be read as five names of one
  // letter. A value that cannot be iterated, such as 3, also goes to add, which raises the
  // TypeError.
  if (py::isinstance<py::str>(value) || !py::isinstance<py::iterable>(value)) {
    add(value);
  } else {
    for (const py::handle item : py::reinterpret_borrow<py::iterable>(value))
      add(item);
  }
  return names;
}

// Works in stages: check the column names, create the columns with the GIL held, fill them without
// it, then finish them and build the frame with it again. The rows follow the table's flat sample
// order, so one row index addresses the same sample in every column.
py::object samples_frame(const ProfileData& profile, bool shared_clock, MetadataNamesArg metadata,
                         StrArg metadata_prefix) {
  const std::vector<std::string> metadata_names = parse_metadata_names(metadata);
  const std::string prefix = parse_text(metadata_prefix, "metadata_prefix");
  std::vector<std::string> metadata_columns;
  for (const std::string& name : metadata_names) {
    // The comparison uses the prefixed name. "phase" with no prefix clashes with the frame's own
    // column, while the prefix "metadata." makes it "metadata.phase", which passes. The second
    // name in ["block", "block"] is caught by the search in metadata_columns.
    std::string column = prefix + name;
    if (std::ranges::find(sample_columns, column) != sample_columns.end() ||
        std::ranges::find(metadata_columns, column) != metadata_columns.end()) {
      PyErr_SetString(PyExc_ValueError,
                      ("metadata: the column " + std::string(py::repr(python_text(column))) +
                       " would appear twice; give each name once, and a metadata_prefix (such as "
                       "\"metadata.\") for names that the frame's own columns have")
                          .c_str());
      throw py::error_already_set();
    }
    // Appended only after the check, so that a name is not compared with itself. The order matches
    // metadata_names, and later loops rely on the shared index.
    metadata_columns.push_back(std::move(column));
  }

  const tavu_package::ProfileTable& table = profile.table();
  // Each column gets one slot per sample, and the pointers below are written by row index up to
  // that count. The names added here must also stand in sample_columns, or a metadata column could
  // repeat one of them unnoticed.
  FrameBuilder frame(table.sample_count());
  auto* physical_tile = frame.add<std::uint32_t>("physical_tile");
  auto* tile_index = frame.add<std::uint32_t>("tile_index");
  auto* sample_index = frame.add<std::uint32_t>("sample_index");
  auto* start = frame.add<std::uint32_t>("start");
  auto* end = frame.add<std::uint32_t>("end");
  // Offsets and lengths are signed, so that arithmetic on them does not wrap; both fit.
  auto* offset = frame.add<std::int64_t>("offset");
  auto* duration = frame.add<std::int64_t>("duration");
  KindColumn kind(frame, "kind");
  PooledTextColumn kernel(frame, "kernel");
  PooledTextColumn operation(frame, "operation");
  auto* phase = frame.add<std::uint32_t>("phase");
  auto* epoch = frame.add<std::uint32_t>("epoch");
  std::vector<PooledTextColumn> metadata_values;
  // Reserving the full size keeps the text columns in place while they are appended.
  // metadata_columns is not changed after this, so the name pointers passed on stay valid.
  metadata_values.reserve(metadata_columns.size());
  for (const std::string& column : metadata_columns)
    metadata_values.emplace_back(frame, column.c_str());
  // The value ids of the metadata columns, by row; they must outlive the columns' finish().
  std::vector<std::vector<tavu_package::TextId>> metadata_ids(metadata_names.size());
  {
    // Only C++ memory is touched in this block: the raw column pointers, the table and the id
    // lists. Code that needs a Python object belongs before or after it.
    py::gil_scoped_release release;
    const auto timeline = tavu_profile::normalised_timeline(table, shared_clock);
    const auto starts = table.start_cycles();
    const auto ends = table.end_cycles();
    const auto kinds = table.kinds();
    // Each tile owns a half-open range of rows. Ranges 0 to 3 and 3 to 5 give tile_index 0, 0, 0,
    // 1, 1 and sample_index 0, 1, 2, 0, 1. A tile without samples writes nothing.
    for (std::size_t t = 0; t < table.tile_count(); ++t) {
      const auto samples = table.tile_samples(t);
      // Two tiles may carry the same physical number, so it cannot identify a tile on its own;
      // tile_index can.
      const std::uint32_t number = table.physical_tiles()[t];
      for (std::size_t row = samples.begin; row < samples.end; ++row) {
        physical_tile[row] = number;
        tile_index[row] = static_cast<std::uint32_t>(t);
        sample_index[row] = static_cast<std::uint32_t>(row - samples.begin);
      }
    }
    for (std::size_t row = 0; row < table.sample_count(); ++row) {
      // The raw counters wrap at 32 bits, so the position on the timeline comes from the
      // normalisation and not from a plain subtraction of start from end.
      const auto placement = timeline.place(starts[row], ends[row]);
      offset[row] = static_cast<std::int64_t>(placement.offset);
      duration[row] = placement.sample_duration;
      kind.set(row, kinds[row]);
    }
    // The raw values are copied unchanged, so a caller can still see the counters beside the
    // normalised figures.
    std::ranges::copy(starts, start);
    std::ranges::copy(ends, end);
    std::ranges::copy(table.phases(), phase);
    std::ranges::copy(table.epochs(), epoch);
    kernel.collect(table.kernels(), table.texts());
    operation.collect(table.operations(), table.texts());
    for (std::size_t m = 0; m < metadata_names.size(); ++m) {
      // The first entry of the name counts, as when a query groups by metadata. A name that no
      // sample uses is not in the pool: every value is missing.
      std::vector<tavu_package::TextId>& ids = metadata_ids[m];
      // Sizes the list to every row and marks each value as missing, so the search below has to
      // write only the rows that have an entry.
      ids.assign(table.sample_count(), missing_text);
      // Looks the name up once and then compares ids instead of text for each sample. This works
      // because the table stores each distinct text once.
      if (const auto name = table.texts().find(metadata_names[m])) {
        for (std::size_t row = 0; row < table.sample_count(); ++row) {
          const auto entries = table.metadata(row);
          // Compares the name member of each entry. A sample with the entries block=a and block=b
          // yields a, since the search stops at the first match.
          const auto entry = std::ranges::find(entries, *name, &tavu_package::MetadataIds::name);
          if (entry != entries.end()) ids[row] = entry->value;
        }
      }
      metadata_values[m].collect(ids, table.texts());
    }
  }
  // Back under the GIL, the columns that hold kinds and texts are completed before build() hands
  // over the frame; the plain numeric columns need no such step.
  kind.finish(frame);
  kernel.finish(frame);
  operation.finish(frame);
  for (auto& column : metadata_values)
    column.finish(frame);
  return frame.build();
}

// The milliseconds are the cropped span divided by the clock: 2,000,000 cycles at 1,000,000,000 Hz
// print as 2 ms. Six significant digits keep the line short for long profiles.
std::string profile_repr(const ProfileData& profile) {
  return fmt::format(
      "<tavu_profile.Profile: {} tiles, {} samples, clock {} Hz, span {} cycles "
      "({:.6g} ms)>",
      profile.tile_count(), profile.sample_count(), profile.table().clock_hz(),
      profile.span_cycles(),
      tavu_profile::cycles_to_ms(profile.span_cycles(), profile.table().clock_hz()));
}

}  // namespace

// Defines the class together with read() and generate(), and returns the class object so that
// other binders can add methods such as phases and summary to it.
ProfileClass bind_profile(py::module_& module) {
  ProfileClass profile(module, "Profile", R"doc(
A profile held in C++ as a compact table: the clock and, for every tile, its samples, each
distinct text stored once. Made by read() or generate(); immutable, so any number of threads may
use one at once. Queries, frames and plots read it in place; no Python copy of it is made.

Example:
    >>> profile = tavu_profile.generate(tiles=4, steps=20)
    >>> profile.tile_count, profile.sample_count
    (4, 80)
)doc");

  profile
      .def_property_readonly(
          "clock_hz", [](const ProfileData& p) { return p.table().clock_hz(); },
          "Frequency in hertz of the clock that drives the tiles' cycle counters.")
      .def_property_readonly(
          "tile_count", &ProfileData::tile_count,
          "Number of tiles in the file (tiles with the same physical number count separately).")
      .def_property_readonly("sample_count", &ProfileData::sample_count,
                             "Number of samples over all tiles.")
      .def_property_readonly("span_cycles", &ProfileData::span_cycles,
                             "Length of the normalised timeline in cycles: the largest sample end "
                             "after the initial entry span is cropped (as a default query sees "
                             "it).")
      .def_property_readonly(
          "span_ms",
          [](const ProfileData& p) {
            // Converted on each access from the stored span, so it agrees with span_cycles and
            // with the figure in the repr.
            return tavu_profile::cycles_to_ms(p.span_cycles(), p.table().clock_hz());
          },
          "span_cycles in milliseconds (0.0 when clock_hz is 0).")
      .def_property_readonly("physical_tiles", &physical_tiles, R"doc(
The physical tile numbers in file order, as a numpy uint32 array.

Example:
    >>> tavu_profile.generate(tiles=3, steps=1).physical_tiles.dtype
    dtype('uint32')
)doc")
      .def("samples", &samples_frame, py::arg("shared_clock") = false,
           py::arg("metadata") = py::tuple(), py::arg("metadata_prefix") = "", R"doc(
Every sample as one row of a pandas DataFrame, in file order.

Columns: physical_tile, tile_index, sample_index (0-based positions in the file), start and end
(the raw 32-bit counter values), offset and duration (the sample on the normalised timeline, after
the crop of the initial entry span unless shared_clock is true; a duration of 0 means the sample
has no cycles there), kind, kernel and operation (pandas Categorical; kernel and operation
categories in byte order), phase and epoch. offset and duration are int64, so that arithmetic
on them does not wrap; the tile numbers, positions, phase and epoch are uint32, and start and
end too: the tiles' own wrapping 32-bit counters, whose difference modulo 2^32 is the raw length.
No Python object is made per row.

metadata: metadata names (one str or an iterable of them); each adds a Categorical column of
    that name (after metadata_prefix) with the value of the sample's first entry of the name, or
    a missing value (NaN) where the sample has none. A name that would repeat a column raises
    ValueError: give a metadata_prefix such as "metadata." for names like "phase".

Example:
    >>> frame = tavu_profile.generate(tiles=2, steps=10).samples(metadata=["block"])
    >>> len(frame), str(frame["offset"].dtype), str(frame["block"].dtype)
    (20, 'int64', 'category')
)doc")
      .def("write", &write_profile, py::arg("path"), R"doc(
Writes the profile to a file that reads back into the identical profile, in the form its name
chooses: the columnar form (Apache Parquet, zstd-compressed pages) when it ends in ".parquet";
otherwise JSON, or JSON Lines when the name (less ".zst") ends in ".jsonl", zstd-compressed when it
ends in ".zst". A regular file
appears complete or not at all, keeps the mode of the file it replaces, and is reached through
symbolic links (which stay); a FIFO or a device is written in place. Raises ProfileError, with
the reason, when it cannot be written.

Example:
    >>> tavu_profile.generate(tiles=2, steps=10).write("small.json.zst")  # doctest: +SKIP
    >>> tavu_profile.generate(tiles=2, steps=10).write("small.parquet")  # doctest: +SKIP
)doc")
      .def("__repr__", &profile_repr);

  // max_document_size is keyword-only, and its default comes from the reader's own constant, so
  // the library and Python share one limit.
  module.def("read", &read_profile, py::arg("path"), py::kw_only(),
             py::arg("max_document_size") = tavu_io::kDefaultMaxDocumentBytes, R"doc(
Reads a profile file in any form: one JSON document or JSON Lines, plain or zstd-compressed, or the
columnar form (Apache Parquet), told from the content, not the name. The profile stays in C++; the
GIL is released while reading.

`max_document_size` is the most text, in bytes, of one JSON document or of one line of the line
form (2 GiB by default); a larger one raises ProfileError naming this limit.

Raises ProfileError (a ValueError) for a file that cannot be read, with the reader's message
"FILE:LINE:COLUMN: path: what" ("FILE: row N: path: what" for the columnar form).

Example:
    >>> profile = tavu_profile.read("examples/profiles/example.json")  # doctest: +SKIP
)doc");

  // Only tiles, steps and seed may be given by position. The defaults make 1472 times 1000, that
  // is 1,472,000 samples, and with slow=None and noise=0.0 no kernel is slowed and no noise is
  // asked for.
  module.def("generate", &generate_profile, py::arg("tiles") = 1472, py::arg("steps") = 1000,
             py::arg("seed") = 1, py::kw_only(), py::arg("slow") = py::none(),
             py::arg("noise") = 0.0, R"doc(
A realistic synthetic profile of `tiles` tiles with `steps` samples each, the same for the same
arguments on every machine (as `tavu-prof generate`). The defaults make 1.47 million samples.

The seed chooses the program. `slow` and `noise` make another run of the same program, for
trying diff() and CalibrationDatabase.check(): slow={"gemm": 1.25} makes every step of kernel
"gemm" take 1.25 times as long (factors above 0, at most 100), and noise=0.02 moves every compute
step's length by up to 2% either way (0 to below 1). The steps, kernels, metadata and phases stay
those of the seed. Raises ValueError for a kernel the generator does not have.

Example:
    >>> tavu_profile.generate(tiles=16, steps=100, seed=7).sample_count
    1600
    >>> after = tavu_profile.generate(tiles=16, steps=100, seed=7, slow={"gemm": 1.25}, noise=0.02)
)doc");
  return profile;
}

}  // namespace tavu_python
