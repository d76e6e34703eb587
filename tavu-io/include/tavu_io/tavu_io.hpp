// The one header for profile files: reading, writing and their errors; results as JSON.
#pragma once

#include <tavu_io/baseline_file.hpp>
#include <tavu_io/calibration_file.hpp>
#include <tavu_io/field_json.hpp>
#include <tavu_io/json_text.hpp>
#include <tavu_io/json_writer.hpp>
#include <tavu_io/output_file.hpp>
#include <tavu_io/profile_error.hpp>
#include <tavu_io/profile_reader.hpp>
#include <tavu_io/profile_writer.hpp>
#include <tavu_io/report_page.hpp>
