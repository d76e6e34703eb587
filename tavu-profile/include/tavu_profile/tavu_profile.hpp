// The one header a caller includes: the profile records, the profile table and its builder, and
// every operation of the library.
#pragma once

#include <tavu_package/profile.hpp>
#include <tavu_package/profile_table.hpp>
#include <tavu_package/profile_table_builder.hpp>
#include <tavu_profile/calibration.hpp>
#include <tavu_profile/calibration_check.hpp>
#include <tavu_profile/calibration_state.hpp>
#include <tavu_profile/calibration_tolerance.hpp>
#include <tavu_profile/exchange.hpp>
#include <tavu_profile/exchange_report.hpp>
#include <tavu_profile/findings.hpp>
#include <tavu_profile/group_diff.hpp>
#include <tavu_profile/name_suggestion.hpp>
#include <tavu_profile/natural_order.hpp>
#include <tavu_profile/phase_efficiency.hpp>
#include <tavu_profile/profile_overview.hpp>
#include <tavu_profile/profile_summary.hpp>
#include <tavu_profile/query.hpp>
#include <tavu_profile/request_fields.hpp>
#include <tavu_profile/request_text.hpp>
#include <tavu_profile/tile_heatmap.hpp>
#include <tavu_profile/result_fields.hpp>
#include <tavu_profile/selection_check.hpp>
#include <tavu_profile/timeline.hpp>
#include <tavu_profile/time_point.hpp>
#include <tavu_profile/vocabulary.hpp>
