// The one header for profile files: reading, writing and their errors. The calibration database's
// file is apart, in <tavu_io/calibration_file.hpp> (target tavu::io_calibration).
#pragma once

#include <tavu_io/json_text.hpp>
#include <tavu_io/output_file.hpp>
#include <tavu_io/profile_error.hpp>
#include <tavu_io/profile_reader.hpp>
#include <tavu_io/profile_writer.hpp>
