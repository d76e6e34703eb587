/*
 * Checks the values a Python caller passes, converts them to C++ values, and converts library
 * texts back to Python strings. A refused value sets a Python exception and leaves by throwing
 * py::error_already_set. The parsers of sets, phases and metadata filters are built on
 * parse_unsigned and parse_text, so the range and encoding rules sit below those two. Nothing is
 * remembered between calls. The functions use the Python C API, directly or when they report an
 * error, so the caller must hold the GIL.
 */
#include "arguments.hpp"

#include <tavu_profile/time_point.hpp>

#include <expected>
#include <limits>

namespace py = pybind11;

namespace tavu_python {
namespace {

// The error must be set before the throw, because py::error_already_set takes over the pending
// Python error when it is constructed. Being noreturn, it lets parse_name end on a call to it
// without a return statement.
[[noreturn]] void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

std::string type_name(py::handle value) {
  return py::str(py::type::handle_of(value).attr("__name__"));
}

// str and bytes are iterable too, so the parsers that accept iterables test for them first.
// Otherwise b"12" would be read as the numbers 49 and 50.
bool is_text(py::handle value) {
  return py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value);
}

// A str as UTF-8, or bytes as they are. A str with a lone surrogate (as os.fsdecode and the
// "surrogateescape" handler make) has no UTF-8 form: ValueError naming the argument.
std::string text_bytes(py::handle value, const char* argument) {
  if (py::isinstance<py::bytes>(value)) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    // Asking for the size keeps NUL bytes inside the data. The buffer belongs to the bytes object,
    // so the result is a copy.
    if (PyBytes_AsStringAndSize(value.ptr(), &data, &size) != 0) throw py::error_already_set();
    return std::string(data, static_cast<std::size_t>(size));
  }
  Py_ssize_t size = 0;
  // The value must be a str here, which the callers have tested: another type would also give null
  // and be reported as a lone surrogate. The buffer belongs to the str and must not be freed.
  const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  if (data == nullptr) {
    // The encoding error is cleared first because py::repr calls back into Python, which must not
    // run with an exception pending.
    PyErr_Clear();
    raise(PyExc_ValueError, std::string(argument) + ": " + std::string(py::repr(value)) +
                                " is not valid Unicode (it holds a lone surrogate)");
  }
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

std::size_t parse_name(py::handle value, const char* argument,
                       std::span<const std::string_view> names) {
  if (!py::isinstance<py::str>(value)) {
    raise(PyExc_TypeError, std::string(argument) + ": expected a str, got " + type_name(value));
  }
  const std::string text = text_bytes(value, argument);
  // The match is exact, including case, and the result is a position: for names a, b, c the text
  // "b" gives 1. Reordering the names therefore changes what a caller gets for the same text.
  for (std::size_t index = 0; index < names.size(); ++index) {
    if (names[index] == text) return index;
  }
  std::string accepted;
  for (const std::string_view name : names) {
    if (!accepted.empty()) accepted += ", ";
    accepted += name;
  }
  raise(PyExc_ValueError,
        std::string(argument) + ": " + std::string(py::repr(value)) + " is not one of " + accepted);
}

std::uint64_t parse_unsigned(py::handle value, const char* argument, std::uint64_t maximum) {
  // Floats have no __index__ and are refused here rather than truncated. A bool is an int in
  // Python, so True passes and gives 1.
  PyObject* index = PyNumber_Index(value.ptr());
  if (index == nullptr) {
    PyErr_Clear();
    raise(PyExc_TypeError,
          std::string(argument) + ": expected an integer, got " + type_name(value));
  }
  const py::object number = py::reinterpret_steal<py::object>(index);
  const auto out_of_range = [&]() {
    raise(PyExc_ValueError, std::string(argument) + ": " + std::string(py::str(number)) +
                                " is out of range (0 to " + std::to_string(maximum) + ")");
  };
  int overflow = 0;
  // overflow is -1 below the range of long long, 1 above it and 0 within it. -5 gives overflow 0
  // and a negative value, so it is refused; 2^63 gives overflow 1 and goes on, since it may still
  // fit the unsigned type.
  const long long signed_value = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  if (overflow < 0 || (overflow == 0 && signed_value < 0)) out_of_range();
  const unsigned long long result = PyLong_AsUnsignedLongLong(number.ptr());
  // A failed conversion returns 2^64 - 1, which is also a valid value, so only the error indicator
  // tells the two apart. 2^64 itself ends here.
  if (PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    out_of_range();
  }
  // This check is what lets callers passing the 32-bit maximum cast the result without loss:
  // 4294967295 is accepted and 4294967296 refused.
  if (result > maximum) out_of_range();
  return result;
}

std::optional<std::uint64_t> parse_optional_unsigned(py::handle value, const char* argument,
                                                     std::uint64_t maximum) {
  if (value.is_none()) return std::nullopt;
  return parse_unsigned(value, argument, maximum);
}

std::uint64_t text_time_cycles(const std::string& text, const char* argument,
                               std::uint64_t clock_hz, bool round_up) {
  const auto point = tavu_profile::TimePoint::parse(text);
  if (!point) raise(PyExc_ValueError, std::string(argument) + ": " + point.error());
  // At 1 GHz a time of 2.5 ns falls inside cycle 2: Down gives 2, and Up gives 3, the first cycle
  // starting after it.
  const auto cycles = point->cycles(clock_hz, round_up ? tavu_profile::TimePoint::Rounding::Up
                                                       : tavu_profile::TimePoint::Rounding::Down);
  if (!cycles) {
    raise(PyExc_ValueError, std::string(argument) + "=" + std::string(py::repr(py::str(text))) +
                                ": " + cycles.error().message);
  }
  return *cycles;
}

std::optional<std::uint64_t> parse_time_point(py::handle value, const char* argument,
                                              std::uint64_t clock_hz, bool round_up) {
  if (value.is_none()) return std::nullopt;
  constexpr std::uint64_t maximum = std::numeric_limits<std::uint64_t>::max();
  // A bool passes PyIndex_Check, so without the second test True would be taken as cycle 1 here.
  // It falls through to to_cycles instead.
  if (PyIndex_Check(value.ptr()) != 0 && !py::isinstance<py::bool_>(value)) {
    return parse_unsigned(value, argument, maximum);
  }
  if (py::isinstance<py::str>(value)) {
    return text_time_cycles(value.cast<std::string>(), argument, clock_hz, round_up);
  }
  // Other numbers (floats) are cycles, rounded as the package's plots round them.
  const py::object cycles = py::module_::import("tavu_profile._times")
                                .attr("to_cycles")(value, clock_hz, argument, round_up);
  // What to_cycles returns is checked like a direct argument: it must be an integer, and a
  // negative or too large one is refused.
  return parse_unsigned(cycles, argument, maximum);
}

std::set<std::uint32_t> parse_number_set(py::handle value, const char* argument) {
  constexpr std::uint64_t maximum = std::numeric_limits<std::uint32_t>::max();
  std::set<std::uint32_t> numbers;
  if (value.is_none()) return numbers;
  if (is_text(value)) {
    raise(PyExc_TypeError, std::string(argument) +
                               ": expected an integer or an iterable of integers, got " +
                               type_name(value));
  }
  // The type of a NumPy array offers __index__ however many elements it holds, so being an integer
  // is not enough. Anything iterable goes to the loop below, and only a value that cannot be
  // iterated is read as one number.
  if (PyIndex_Check(value.ptr()) != 0 && !py::isinstance<py::iterable>(value)) {
    numbers.insert(static_cast<std::uint32_t>(parse_unsigned(value, argument, maximum)));
    return numbers;
  }
  if (!py::isinstance<py::iterable>(value)) {
    raise(PyExc_TypeError, std::string(argument) +
                               ": expected an integer or an iterable of integers, got " +
                               type_name(value));
  }
  // The set sorts and drops duplicates: [3, 1, 3] gives {1, 3}. One bad item fails the whole
  // argument.
  for (const py::handle item : py::reinterpret_borrow<py::iterable>(value)) {
    numbers.insert(static_cast<std::uint32_t>(parse_unsigned(item, argument, maximum)));
  }
  return numbers;
}

tavu_profile::PhaseSelection parse_phase_selection(py::handle value, const char* argument) {
  constexpr std::uint64_t maximum = std::numeric_limits<std::uint32_t>::max();
  tavu_profile::PhaseSelection selection;
  if (value.is_none()) return selection;
  const std::string expected = std::string(argument) +
                               ": expected a phase number, a (phase, epoch) pair or an iterable "
                               "of them, got ";
  if (is_text(value)) raise(PyExc_TypeError, expected + type_name(value));
  if (PyIndex_Check(value.ptr()) != 0 && !py::isinstance<py::iterable>(value)) {
    selection.phases.insert(static_cast<std::uint32_t>(parse_unsigned(value, argument, maximum)));
    return selection;
  }
  if (!py::isinstance<py::iterable>(value)) raise(PyExc_TypeError, expected + type_name(value));
  // [4, (2, 7)] gives the phases {4} and the instances {(2, 7)}. The two sets are not compared, so
  // [2, (2, 7)] keeps both entries.
  for (const py::handle item : py::reinterpret_borrow<py::iterable>(value)) {
    if (PyIndex_Check(item.ptr()) != 0) {
      selection.phases.insert(static_cast<std::uint32_t>(parse_unsigned(item, argument, maximum)));
    } else if ((py::isinstance<py::tuple>(item) || py::isinstance<py::list>(item)) &&
               py::len(item) == 2) {
      const py::sequence pair = py::reinterpret_borrow<py::sequence>(item);
      selection.instances.insert(
          {.phase = static_cast<std::uint32_t>(parse_unsigned(pair[0], argument, maximum)),
           .epoch = static_cast<std::uint32_t>(parse_unsigned(pair[1], argument, maximum))});
    } else {
      raise(PyExc_TypeError, expected + "an item of type " + type_name(item));
    }
  }
  return selection;
}

std::string parse_text(py::handle value, const char* argument) {
  if (!is_text(value)) {
    raise(PyExc_TypeError, std::string(argument) + ": expected a str, got " + type_name(value));
  }
  return text_bytes(value, argument);
}

std::optional<std::string> parse_optional_text(py::handle value, const char* argument) {
  if (value.is_none()) return std::nullopt;
  return parse_text(value, argument);
}

std::vector<tavu_profile::MetadataFilter> parse_metadata_filters(py::handle value,
                                                                 const char* argument) {
  std::vector<tavu_profile::MetadataFilter> filters;
  if (value.is_none()) return filters;
  const std::string expected =
      std::string(argument) +
      ": expected \"NAME\", \"NAME=VALUE\", a (NAME, VALUE) pair or a mapping";
  // Iterating a bare text would give its characters: "ab" would turn into the two filters "a" and
  // "b".
  if (is_text(value)) {
    raise(PyExc_TypeError, expected + " inside an iterable, got a bare " + type_name(value));
  }
  // A (NAME, VALUE) pair: a tuple or list of two items.
  const auto is_pair = [](py::handle item) {
    return (py::isinstance<py::tuple>(item) || py::isinstance<py::list>(item)) &&
           py::len(item) == 2;
  };
  // Mappings must be handled before the general loop, because iterating a dict gives only its keys
  // and the values would be lost.
  if (py::isinstance<py::dict>(value) || py::hasattr(value, "items")) {
    // items() of a mapping look-alike may give anything: each must be a pair.
    for (const py::handle item : value.attr("items")()) {
      if (!is_pair(item)) {
        raise(PyExc_TypeError,
              expected + ": items() gave " + type_name(item) + ", not a (NAME, VALUE) pair");
      }
      const py::sequence pair = py::reinterpret_borrow<py::sequence>(item);
      filters.push_back({parse_text(pair[0], argument), parse_optional_text(pair[1], argument)});
    }
    return filters;
  }
  if (!py::isinstance<py::iterable>(value)) {
    raise(PyExc_TypeError, expected + ", got " + type_name(value));
  }
  // Filters keep their order and duplicates. A bare ("a", "b") arrives here as an iterable of two
  // names, not as one pair; [("a", "b")] is the filter with a value.
  for (const py::handle item : py::reinterpret_borrow<py::iterable>(value)) {
    if (is_text(item)) {
      const std::string text = parse_text(item, argument);
      // "a=b=c" gives the name "a" and the value "b=c". "a=" gives an empty value, which differs
      // from the missing value of "a". A name that itself contains "=" can only be given as a pair
      // or in a mapping.
      const std::size_t equals = text.find('=');
      if (equals == std::string::npos) {
        filters.push_back({text, std::nullopt});
      } else {
        filters.push_back({text.substr(0, equals), text.substr(equals + 1)});
      }
    } else if (is_pair(item)) {
      const py::sequence pair = py::reinterpret_borrow<py::sequence>(item);
      filters.push_back({parse_text(pair[0], argument), parse_optional_text(pair[1], argument)});
    } else {
      raise(PyExc_TypeError, expected + ", got " + type_name(item));
    }
  }
  return filters;
}

std::filesystem::path parse_path(py::handle value, const char* argument) {
  PyObject* fspath = PyOS_FSPath(value.ptr());
  if (fspath == nullptr) {
    PyErr_Clear();
    raise(PyExc_TypeError, std::string(argument) +
                               ": expected a path (str, bytes or os.PathLike), got " +
                               type_name(value));
  }
  const py::object text = py::reinterpret_steal<py::object>(fspath);
  // Encode a str as the file system does, so that names os.fsdecode produced round-trip.
  const py::object encoded =
      py::isinstance<py::bytes>(text)
          ? text
          : py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(text.ptr()));
  // A failed encoding leaves a null object, so this must come before text_bytes looks at it.
  // Python's own encoding error is passed on.
  if (!encoded) throw py::error_already_set();
  std::string name = text_bytes(encoded, argument);
  // The system ends a name at its first NUL: "a\0b" would open "a". Refused as Python's own
  // open() does.
  if (name.find('\0') != std::string::npos) {
    raise(PyExc_ValueError, std::string(argument) + ": embedded null byte");
  }
  return std::filesystem::path(std::move(name));
}

py::str python_text(std::string_view text) {
  PyObject* decoded =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace");
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

py::dict python_dict(const std::map<std::string, std::string>& map) {
  py::dict result;
  for (const auto& [name, value] : map)
    result[python_text(name)] = python_text(value);
  return result;
}

// Decodes with the encoding and error handler that parse_path encodes with, so a name can go to
// Python and back unchanged. The backslash escapes of python_text would not survive that trip.
py::str path_text(std::string_view text) {
  PyObject* decoded =
      PyUnicode_DecodeFSDefaultAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

tavu_profile::CalibrationTolerance parse_tolerance(py::handle value) {
  std::expected<tavu_profile::CalibrationTolerance, std::string> tolerance;
  if (py::isinstance<py::str>(value)) {
    tolerance = tavu_profile::CalibrationTolerance::parse(parse_text(value, "tolerance"));
  } else if (PyNumber_Check(value.ptr()) != 0 && !py::isinstance<py::bool_>(value)) {
    const double fraction = PyFloat_AsDouble(value.ptr());  // OverflowError for a huge int
    // -1.0 is both the error result and a possible input, so the error indicator decides. A real
    // -1.0 goes on to from_fraction.
    if (fraction == -1.0 && PyErr_Occurred() != nullptr) throw py::error_already_set();
    tolerance = tavu_profile::CalibrationTolerance::from_fraction(fraction);
  } else {
    raise(PyExc_TypeError,
          "tolerance: expected a str such as \"5%\" or a fraction such as 0.05, got " +
              type_name(value));
  }
  if (!tolerance) raise(PyExc_ValueError, "tolerance: " + tolerance.error());
  return *tolerance;
}

}  // namespace tavu_python
