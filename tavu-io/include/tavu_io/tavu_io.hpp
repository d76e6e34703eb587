// The one header for profile files: reading, writing and their errors. The files of the analysis'
// results are apart (target tavu::io_results): <tavu_io/calibration_file.hpp>,
// <tavu_io/baseline_file.hpp>, <tavu_io/field_json.hpp>, <tavu_io/json_writer.hpp> and
// <tavu_io/report_page.hpp>.
#pragma once

#include <tavu_io/json_text.hpp>
#include <tavu_io/output_file.hpp>
#include <tavu_io/profile_error.hpp>
#include <tavu_io/profile_reader.hpp>
#include <tavu_io/profile_writer.hpp>
